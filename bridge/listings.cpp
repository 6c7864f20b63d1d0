// Listing the node and database directories into the caller's Vector, a
// fixed group of strings per entry (five per node, four per database).
#include <jni.h>
#include <string.h>

#include "qorapp.h"
#include "progress.h"
#include "report.h"
#include "texts.h"

namespace {

// Open answers after which the node directory is listed as empty.
const int32_t kSqlcodeNoNodes = 1037;
const int32_t kSqlcodeNoNodeDirectory = -1027;
const int32_t kSqlcodeNoDatabaseDirectory = -1031;

// Appends one fixed-width field of a directory entry: at most width
// characters, ending early at a NUL; trailing blanks are kept.
void AppendField(VectorAccess& list, char* text, const char* field, size_t width) {
    size_t length = 0;
    while (length < width && field[length] != '\0') ++length;
    memcpy(text, field, length);
    text[length] = '\0';
    list.Append(text);
}

const char* ProtocolName(uint8_t code) {
    const size_t known = sizeof kProtocolNames / sizeof kProtocolNames[0];
    return code < known ? kProtocolNames[code] : kProtocolOther;
}

const char* AuthenticationName(uint16_t code) {
    const size_t known = sizeof kAuthenticationNames / sizeof kAuthenticationNames[0];
    return code < known ? kAuthenticationNames[code] : kAuthenticationOther;
}

}  // namespace

extern "C" JNIEXPORT void JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_getHostsListNative(JNIEnv* env, jobject, jobject list) {
    ProgressMark progress;
    if (list == nullptr) {
        ReportRefusal(kLabelNodeListParameters, kMessageNullValue, nullptr);
        return;
    }
    VectorAccess nodes(env, list);
    if (!nodes.Found()) return;   // the JVM's error is thrown at the call
    char text[kTextBufferSize];
    memset(text, 0, sizeof text);

    uint16_t handle = 0;
    uint16_t count = 0;
    Sqlca ca = {};
    qorOpenNodeScan(&handle, &count, &ca);
    const int32_t opened = ca.sqlcode;
    if (opened < 0) ReportClientError(kLabelNodeListOpen, &ca, kLineWidth, nullptr);
    if (opened == kSqlcodeNoNodes || opened == kSqlcodeNoNodeDirectory) {
        nodes.Append(kNoNodes);
    } else {
        // Any other failed open still lists whatever count it left. An
        // append the JVM fails ends the listing (later appends of the entry
        // do nothing); the scan is still closed.
        for (uint16_t index = 0; index < count && !nodes.Broken(); ++index) {
            NodeInfo* entry = nullptr;
            qorGetNextNode(handle, &entry, &ca);
            if (ca.sqlcode < 0) {
                // The entry address is not valid after a failed call: this
                // index adds nothing, and the groups of five stay whole.
                ReportClientError(kLabelNodeListNext, &ca, kLineWidth, nullptr);
                continue;
            }
            // A warning may come without an entry (a directory that shrank
            // since the open): the index adds nothing.
            if (entry == nullptr) continue;
            AppendField(nodes, text, entry->nodeName, sizeof entry->nodeName);
            AppendField(nodes, text, entry->comment, sizeof entry->comment);
            AppendField(nodes, text, entry->hostName, sizeof entry->hostName);
            AppendField(nodes, text, entry->serviceName, sizeof entry->serviceName);
            nodes.Append(ProtocolName(entry->protocol));
        }
    }
    qorCloseNodeScan(handle, &ca);
    if (ca.sqlcode < 0 && !nodes.Broken()) ReportClientError(kLabelNodeListClose, &ca, kLineWidth, nullptr);
}

extern "C" JNIEXPORT void JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_getDatabaseAliasNative(JNIEnv* env, jobject, jobject list) {
    ProgressMark progress;
    if (list == nullptr) {
        ReportRefusal(kLabelDatabaseListParameters, kMessageNullValue, nullptr);
        return;
    }
    VectorAccess databases(env, list);
    if (!databases.Found()) return;
    char text[kTextBufferSize];
    memset(text, 0, sizeof text);

    uint16_t handle = 0;
    uint16_t count = 0;
    Sqlca ca = {};
    // The empty path: the client's own database directory.
    qorOpenDatabaseScan("", &handle, &count, &ca);
    // A directory that cannot be opened is reported, as the node scan's open
    // is: its empty list would otherwise look like an empty directory.
    if (ca.sqlcode < 0 && ca.sqlcode != kSqlcodeNoDatabaseDirectory)
        ReportClientError(kLabelDatabaseListOpen, &ca, kLineWidth, nullptr);
    if (ca.sqlcode == kSqlcodeNoDatabaseDirectory) {
        databases.Append(kNoDirectories);
    } else {
        for (uint16_t index = 0; index < count && !databases.Broken(); ++index) {
            DatabaseInfo* entry = nullptr;
            qorGetNextDatabase(handle, &entry, &ca);
            // Only the open is reported; a failed call only keeps its invalid
            // entry from being read, and adds nothing, as does a warning that
            // came without an entry.
            if (ca.sqlcode < 0 || entry == nullptr) continue;
            AppendField(databases, text, entry->alias, sizeof entry->alias);
            AppendField(databases, text, entry->dbName, sizeof entry->dbName);
            AppendField(databases, text, entry->nodeName, sizeof entry->nodeName);
            databases.Append(AuthenticationName(entry->authentication));
        }
    }
    qorCloseDatabaseScan(handle, &ca);
}
