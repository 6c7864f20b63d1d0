// The double's directory operations: cataloguing, uncataloguing and the
// node and database scans.
//
// A scan's directory is scripted on its open call: the value is the entry
// count written (with a fixed handle), the data the entries themselves, one
// NodeInfo or DatabaseInfo after the other. The k-th get-next call after the
// open (success or not) stands for entry k, taken from the scripted entries
// in turn and from the first again after the last, so that a short script can
// stand for a directory of 65535 entries.
#include <string.h>

#include <mutex>
#include <string>

#include "double_core.h"

using namespace qordouble;

namespace {

const uint16_t kNodeScanHandle = 0x4E0D;
const uint16_t kDatabaseScanHandle = 0xDB05;

// Where the get-next calls deliver an entry; overwritten by the next call,
// as the library's own memory would be. One scan per thread, so that threads
// listing at once each read their own directory.
struct Scan {
    std::string entries;
    size_t calls = 0;
};

std::mutex scanLock;
thread_local Scan nodeScan;
thread_local Scan databaseScan;
thread_local NodeInfo currentNode;
thread_local DatabaseInfo currentDatabase;
// Handed out by a failed get-next call: any string that a caller adds from it
// is made of '#' and shows the caller read an entry it must not read.
NodeInfo poisonNode;
DatabaseInfo poisonDatabase;

void OpenScan(Scan& scan, const Answer& answer, uint16_t scanHandle, uint16_t* handle,
              uint16_t* count) {
    std::lock_guard<std::mutex> guard(scanLock);
    scan.entries = answer.data;
    scan.calls = 0;
    if (answer.hasValue) {
        if (handle != nullptr) *handle = scanHandle;
        if (count != nullptr) *count = static_cast<uint16_t>(answer.value);
    }
}

// Copies the entry that this call stands for into current (zeros when the
// scan has no scripted entries).
void NextEntry(Scan& scan, void* current, size_t size) {
    std::lock_guard<std::mutex> guard(scanLock);
    memset(current, 0, size);
    size_t n = scan.entries.size() / size;
    if (n > 0) memcpy(current, scan.entries.data() + (scan.calls % n) * size, size);
    ++scan.calls;
}

void SkipEntry(Scan& scan) {
    std::lock_guard<std::mutex> guard(scanLock);
    ++scan.calls;
}

}  // namespace

extern "C" {

// Args: entry type, authentication code, path address, optional name address.
// Blobs: "dbName", "alias", "nodeName", "comment".
QOR_DOUBLE_EXPORT int32_t QOR_API qorCatalogDatabase(const char* dbName, const char* alias,
                                                     char entryType, const char* nodeName,
                                                     const char* path, const char* comment,
                                                     uint16_t authentication,
                                                     const char* optionalName, Sqlca* ca) {
    CallRecord("qorCatalogDatabase").Arg(static_cast<unsigned char>(entryType)).Arg(authentication)
        .Address(path).Address(optionalName).String("dbName", dbName).String("alias", alias)
        .String("nodeName", nodeName).String("comment", comment).Commit();
    return Respond("qorCatalogDatabase", ca).returnValue;
}

// Blobs: "nodeEntry" (the NodeEntry's raw bytes), "tcpipNode" (271 bytes).
QOR_DOUBLE_EXPORT int32_t QOR_API qorCatalogNode(NodeEntry* entry, TcpipNode* protocol, Sqlca* ca) {
    CallRecord("qorCatalogNode").Blob("nodeEntry", entry, sizeof *entry)
        .Blob("tcpipNode", protocol, sizeof *protocol).Commit();
    return Respond("qorCatalogNode", ca).returnValue;
}

// Blob: "dcsEntry" (588 bytes).
QOR_DOUBLE_EXPORT int32_t QOR_API qorCatalogDcsDatabase(DcsEntry* entry, Sqlca* ca) {
    CallRecord("qorCatalogDcsDatabase").Blob("dcsEntry", entry, sizeof *entry).Commit();
    return Respond("qorCatalogDcsDatabase", ca).returnValue;
}

// Blob: "dcsEntry" (588 bytes).
QOR_DOUBLE_EXPORT int32_t QOR_API qorUncatalogDcsDatabase(DcsEntry* entry, Sqlca* ca) {
    CallRecord("qorUncatalogDcsDatabase").Blob("dcsEntry", entry, sizeof *entry).Commit();
    return Respond("qorUncatalogDcsDatabase", ca).returnValue;
}

// Blob: "alias".
QOR_DOUBLE_EXPORT int32_t QOR_API qorUncatalogDatabase(const char* alias, Sqlca* ca) {
    CallRecord("qorUncatalogDatabase").String("alias", alias).Commit();
    return Respond("qorUncatalogDatabase", ca).returnValue;
}

// Blob: "nodeName".
QOR_DOUBLE_EXPORT int32_t QOR_API qorUncatalogNode(const char* nodeName, Sqlca* ca) {
    CallRecord("qorUncatalogNode").String("nodeName", nodeName).Commit();
    return Respond("qorUncatalogNode", ca).returnValue;
}

// Args: the handle and the count as found on entry. Value: the count written,
// with the node scan's handle. Data: the directory's NodeInfo entries.
QOR_DOUBLE_EXPORT int32_t QOR_API qorOpenNodeScan(uint16_t* handle, uint16_t* count, Sqlca* ca) {
    CallRecord("qorOpenNodeScan").Arg(handle ? *handle : -1).Arg(count ? *count : -1).Commit();
    const Answer& answer = Respond("qorOpenNodeScan", ca);
    OpenScan(nodeScan, answer, kNodeScanHandle, handle, count);
    return answer.returnValue;
}

// Args: handle. Writes the address of the next entry; a failed call writes
// the address of an entry made of '#'; an answer marked NoEntry writes none.
QOR_DOUBLE_EXPORT int32_t QOR_API qorGetNextNode(uint16_t handle, NodeInfo** entry, Sqlca* ca) {
    CallRecord("qorGetNextNode").Arg(handle).Commit();
    const Answer& answer = Respond("qorGetNextNode", ca);
    if (answer.noEntry) {
        SkipEntry(nodeScan);
    } else if (answer.sqlcode < 0) {
        SkipEntry(nodeScan);
        memset(&poisonNode, '#', sizeof poisonNode);
        if (entry != nullptr) *entry = &poisonNode;
    } else {
        NextEntry(nodeScan, &currentNode, sizeof currentNode);
        if (entry != nullptr) *entry = &currentNode;
    }
    return answer.returnValue;
}

// Args: handle.
QOR_DOUBLE_EXPORT int32_t QOR_API qorCloseNodeScan(uint16_t handle, Sqlca* ca) {
    CallRecord("qorCloseNodeScan").Arg(handle).Commit();
    return Respond("qorCloseNodeScan", ca).returnValue;
}

// Args: the handle and the count as found on entry. Blob: "path". Value: the
// count written, with the database scan's handle. Data: the DatabaseInfo entries.
QOR_DOUBLE_EXPORT int32_t QOR_API qorOpenDatabaseScan(const char* path, uint16_t* handle,
                                                      uint16_t* count, Sqlca* ca) {
    CallRecord("qorOpenDatabaseScan").Arg(handle ? *handle : -1).Arg(count ? *count : -1)
        .String("path", path).Commit();
    const Answer& answer = Respond("qorOpenDatabaseScan", ca);
    OpenScan(databaseScan, answer, kDatabaseScanHandle, handle, count);
    return answer.returnValue;
}

// Args: handle. As qorGetNextNode.
QOR_DOUBLE_EXPORT int32_t QOR_API qorGetNextDatabase(uint16_t handle, DatabaseInfo** entry,
                                                     Sqlca* ca) {
    CallRecord("qorGetNextDatabase").Arg(handle).Commit();
    const Answer& answer = Respond("qorGetNextDatabase", ca);
    if (answer.noEntry) {
        SkipEntry(databaseScan);
    } else if (answer.sqlcode < 0) {
        SkipEntry(databaseScan);
        memset(&poisonDatabase, '#', sizeof poisonDatabase);
        if (entry != nullptr) *entry = &poisonDatabase;
    } else {
        NextEntry(databaseScan, &currentDatabase, sizeof currentDatabase);
        if (entry != nullptr) *entry = &currentDatabase;
    }
    return answer.returnValue;
}

// Args: handle.
QOR_DOUBLE_EXPORT int32_t QOR_API qorCloseDatabaseScan(uint16_t handle, Sqlca* ca) {
    CallRecord("qorCloseDatabaseScan").Arg(handle).Commit();
    return Respond("qorCloseDatabaseScan", ca).returnValue;
}

}  // extern "C"
