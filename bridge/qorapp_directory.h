// Client-library directory operations: cataloguing a remote database with its
// TCP/IP node and DCS entry, removing them again, and scanning the node and
// database directories. Included by qorapp.h, which defines the SQLCA and
// the calling convention first; include qorapp.h, not this file.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Node directory entry handed to qorCatalogNode.
struct NodeEntry {
    uint16_t structId;        // kNodeEntryStructId
    uint16_t reserved;        // not used by the bridge; zero
    char comment[31];         // up to 30 characters, NUL-filled
    char nodeName[9];         // up to 8 characters, NUL-filled
    uint8_t protocol;         // kProtocolTcpip
};

// TCP/IP protocol record handed beside NodeEntry.
struct TcpipNode {
    char hostName[256];       // up to 255 characters, NUL-filled
    char serviceName[15];     // service name or port, up to 14 characters
};

// DCS directory entry handed to qorCatalogDcsDatabase and qorUncatalogDcsDatabase.
struct DcsEntry {
    uint16_t structId;        // kDcsEntryStructId
    uint16_t reserved1;       // not used by the bridge; zero
    uint16_t reserved2;       // not used by the bridge; zero
    char comment[31];
    char localName[9];        // up to 8 characters
    char targetName[19];      // up to 18 characters
    char furtherName[9];      // always empty from the bridge
    char parameters[514];     // parameter string, to the end of the record
};

// Node directory entry as qorGetNextNode delivers it, in the client library's
// memory. Text fields are fixed-width and need not end with a NUL. Only the
// named fields are read; the fillers keep their offsets.
struct NodeInfo {
    char nodeName[8];
    char filler1[24];
    char comment[30];
    char filler2[12];
    uint8_t protocol;
    char filler3[11];
    char hostName[255];
    char serviceName[14];
};

// Database directory entry as qorGetNextDatabase delivers it.
struct DatabaseInfo {
    char alias[8];
    char dbName[8];
    char filler1[20];
    char nodeName[8];
    char filler2[54];
    uint16_t authentication;
};

// None of these records holds an address, so the offsets are the same for
// 32-bit and 64-bit pointers.
static_assert(offsetof(NodeEntry, comment) == 4, "NodeEntry layout");
static_assert(offsetof(NodeEntry, nodeName) == 35, "NodeEntry layout");
static_assert(offsetof(NodeEntry, protocol) == 44, "NodeEntry layout");
static_assert(offsetof(TcpipNode, serviceName) == 256, "TcpipNode layout");
static_assert(sizeof(TcpipNode) == 271, "TcpipNode layout");
static_assert(offsetof(DcsEntry, comment) == 6, "DcsEntry layout");
static_assert(offsetof(DcsEntry, localName) == 37, "DcsEntry layout");
static_assert(offsetof(DcsEntry, targetName) == 46, "DcsEntry layout");
static_assert(offsetof(DcsEntry, furtherName) == 65, "DcsEntry layout");
static_assert(offsetof(DcsEntry, parameters) == 74, "DcsEntry layout");
static_assert(sizeof(DcsEntry) == 588, "DcsEntry layout");
static_assert(offsetof(NodeInfo, comment) == 32, "NodeInfo layout");
static_assert(offsetof(NodeInfo, protocol) == 74, "NodeInfo layout");
static_assert(offsetof(NodeInfo, hostName) == 86, "NodeInfo layout");
static_assert(offsetof(NodeInfo, serviceName) == 341, "NodeInfo layout");
static_assert(offsetof(DatabaseInfo, dbName) == 8, "DatabaseInfo layout");
static_assert(offsetof(DatabaseInfo, nodeName) == 36, "DatabaseInfo layout");
static_assert(offsetof(DatabaseInfo, authentication) == 98, "DatabaseInfo layout");

const uint16_t kNodeEntryStructId = 512;
const uint16_t kDcsEntryStructId = 256;
const uint8_t kProtocolTcpip = 3;
const char kEntryTypeRemote = 0x31;   // the character '1'
const uint16_t kAuthenticationServer = 0;
const uint16_t kAuthenticationDcs = 2;

// Cataloguing. Return values are not looked at: the SQLCODE decides.
int32_t QOR_API qorCatalogDatabase(const char* dbName, const char* alias, char entryType,
                                   const char* nodeName, const char* path, const char* comment,
                                   uint16_t authentication, const char* optionalName, Sqlca* ca);
int32_t QOR_API qorCatalogNode(NodeEntry* entry, TcpipNode* protocol, Sqlca* ca);
int32_t QOR_API qorCatalogDcsDatabase(DcsEntry* entry, Sqlca* ca);
int32_t QOR_API qorUncatalogDcsDatabase(DcsEntry* entry, Sqlca* ca);
int32_t QOR_API qorUncatalogDatabase(const char* alias, Sqlca* ca);
int32_t QOR_API qorUncatalogNode(const char* nodeName, Sqlca* ca);

// Directory scans. The open calls fill the handle and the entry count; each
// get-next call stores the address of the next entry, valid until the next
// call on the same scan.
int32_t QOR_API qorOpenNodeScan(uint16_t* handle, uint16_t* count, Sqlca* ca);
int32_t QOR_API qorGetNextNode(uint16_t handle, NodeInfo** entry, Sqlca* ca);
int32_t QOR_API qorCloseNodeScan(uint16_t handle, Sqlca* ca);
int32_t QOR_API qorOpenDatabaseScan(const char* path, uint16_t* handle, uint16_t* count, Sqlca* ca);
int32_t QOR_API qorGetNextDatabase(uint16_t handle, DatabaseInfo** entry, Sqlca* ca);
int32_t QOR_API qorCloseDatabaseScan(uint16_t handle, Sqlca* ca);

#ifdef __cplusplus
}
#endif
