// Cataloguing a remote database with its TCP/IP node (and, in DCS mode, its
// DCS entry), and removing them again. Failures go to standard output only:
// these natives have no error vector, the caller sees the result alone.
#include <jni.h>
#include <string.h>

#include "qorapp.h"
#include "progress.h"
#include "report.h"
#include "texts.h"

namespace {

const char kComment[] = "Created by Qor Hv agent";
const char kDcsParameters[] = ",,INTERRUPT_ENABLED,,,,,";
// The one refusal of the database entry that the caller tells apart (-2).
const int32_t kSqlcodeCatalogRefused = -1005;

// Only the one-character "Y" turns DCS mode on; "y", "YES" and "" do not.
bool IsDcsMode(const char* flag) { return strcmp(flag, "Y") == 0; }

// The DCS names are copied whole into their fields, so a longer one is
// refused rather than run into the next field. Null when both fit.
const char* DcsNameRefusal(const char* localName, const char* targetName) {
    if (strlen(localName) >= sizeof(DcsEntry::localName)) return kMessageDcsLocalNameTooLong;
    if (targetName != nullptr && strlen(targetName) >= sizeof(DcsEntry::targetName))
        return kMessageDcsTargetNameTooLong;
    return nullptr;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_catalogDBNative(JNIEnv* env, jobject, jstring hostName,
                                                       jstring serviceName, jstring databaseName,
                                                       jstring alias, jstring nodeName,
                                                       jstring dcsFlag) {
    ProgressMark progress;
    char host[kTextBufferSize];
    char service[kTextBufferSize];
    char database[kTextBufferSize];
    char aliasName[kTextBufferSize];
    char node[kTextBufferSize];
    char flag[kTextBufferSize];
    memset(host, 0, sizeof host);
    memset(service, 0, sizeof service);
    memset(database, 0, sizeof database);
    memset(aliasName, 0, sizeof aliasName);
    memset(node, 0, sizeof node);
    memset(flag, 0, sizeof flag);

    // Before any characters are taken, so that a refused call holds nothing.
    if (hostName == nullptr || serviceName == nullptr || databaseName == nullptr ||
        alias == nullptr || nodeName == nullptr || dcsFlag == nullptr) {
        ReportRefusal(kLabelCatalogParameters, kMessageNullValue, nullptr);
        return -1;
    }
    const jstring args[] = {hostName, serviceName, databaseName, alias, nodeName, dcsFlag};
    char* const buffers[] = {host, service, database, aliasName, node, flag};
    const TakeResult taken = TakeStrings(env, args, buffers, 6);
    if (taken == kNoChars) return -1;   // the JVM's error is thrown at the call
    if (taken == kNotCopied) {
        ReportRefusal(kLabelCatalogParameters, kMessageArgumentNotCopied, nullptr);
        return -1;
    }
    if (taken == kTooLong) {
        ReportRefusal(kLabelCatalogParameters, kMessageArgumentTooLong, nullptr);
        return -1;
    }
    const bool dcs = IsDcsMode(flag);
    // Checked before the first entry is written, so that a refused name
    // leaves no entry behind. A node name cut to its field would leave the
    // database entry naming a node that does not exist.
    if (strlen(node) >= sizeof(NodeEntry::nodeName)) {
        ReportRefusal(kLabelCatalogParameters, kMessageNodeNameTooLong, nullptr);
        return -1;
    }
    if (dcs) {
        const char* refusal = DcsNameRefusal(aliasName, database);
        if (refusal != nullptr) {
            ReportRefusal(kLabelCatalogParameters, refusal, nullptr);
            return -1;
        }
    }

    Sqlca ca = {};
    // In DCS mode the database entry is named by the alias, which is also the
    // DCS entry's local name, and carries the real database name as its alias.
    qorCatalogDatabase(dcs ? aliasName : database, dcs ? database : aliasName, kEntryTypeRemote,
                       node, nullptr, kComment, dcs ? kAuthenticationDcs : kAuthenticationServer,
                       nullptr, &ca);
    if (ca.sqlcode < 0) {
        const int32_t sqlcode = ca.sqlcode;
        ReportClientError(kLabelCatalogDatabase, &ca, kLineWidth, nullptr);
        return sqlcode == kSqlcodeCatalogRefused ? -2 : -1;
    }

    NodeEntry nodeEntry;
    TcpipNode tcpip;
    memset(&nodeEntry, 0, sizeof nodeEntry);
    memset(&tcpip, 0, sizeof tcpip);
    nodeEntry.structId = kNodeEntryStructId;
    CopyCut(nodeEntry.comment, sizeof nodeEntry.comment, kComment);
    CopyWhole(nodeEntry.nodeName, sizeof nodeEntry.nodeName, node);
    nodeEntry.protocol = kProtocolTcpip;
    CopyCutText(tcpip.hostName, sizeof tcpip.hostName, host);
    CopyCutText(tcpip.serviceName, sizeof tcpip.serviceName, service);
    qorCatalogNode(&nodeEntry, &tcpip, &ca);
    if (ca.sqlcode < 0) {
        ReportClientError(kLabelCatalogNode, &ca, kLineWidth, nullptr);
        return -1;
    }
    if (!dcs) return 0;

    DcsEntry dcsEntry;
    memset(&dcsEntry, 0, sizeof dcsEntry);
    dcsEntry.structId = kDcsEntryStructId;
    CopyWhole(dcsEntry.comment, sizeof dcsEntry.comment, kComment);
    CopyWhole(dcsEntry.localName, sizeof dcsEntry.localName, aliasName);
    CopyWhole(dcsEntry.targetName, sizeof dcsEntry.targetName, database);
    dcsEntry.furtherName[0] = '\0';
    CopyWhole(dcsEntry.parameters, sizeof dcsEntry.parameters, kDcsParameters);
    qorCatalogDcsDatabase(&dcsEntry, &ca);
    if (ca.sqlcode < 0) {
        ReportClientError(kLabelCatalogDcs, &ca, kLineWidth, nullptr);
        return -1;
    }
    return 0;
}

extern "C" JNIEXPORT jint JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_uncatalogDBNative(JNIEnv* env, jobject, jstring alias,
                                                         jstring dcsName, jstring nodeName,
                                                         jstring dcsFlag) {
    ProgressMark progress;
    char aliasName[kTextBufferSize];
    char dcsLocalName[kTextBufferSize];
    char node[kTextBufferSize];
    char flag[kTextBufferSize];
    memset(aliasName, 0, sizeof aliasName);
    memset(dcsLocalName, 0, sizeof dcsLocalName);
    memset(node, 0, sizeof node);
    memset(flag, 0, sizeof flag);

    if (alias == nullptr || dcsName == nullptr || nodeName == nullptr || dcsFlag == nullptr) {
        ReportRefusal(kLabelUncatalogParameters, kMessageNullValue, nullptr);
        return -1;
    }
    const jstring args[] = {alias, dcsName, nodeName, dcsFlag};
    char* const buffers[] = {aliasName, dcsLocalName, node, flag};
    const TakeResult taken = TakeStrings(env, args, buffers, 4);
    if (taken == kNoChars) return -1;
    if (taken == kNotCopied) {
        ReportRefusal(kLabelUncatalogParameters, kMessageArgumentNotCopied, nullptr);
        return -1;
    }
    if (taken == kTooLong) {
        ReportRefusal(kLabelUncatalogParameters, kMessageArgumentTooLong, nullptr);
        return -1;
    }
    const bool dcs = IsDcsMode(flag);
    if (dcs) {
        const char* refusal = DcsNameRefusal(dcsLocalName, nullptr);
        if (refusal != nullptr) {
            ReportRefusal(kLabelUncatalogParameters, refusal, nullptr);
            return -1;
        }
    }

    // Every step runs whatever the steps before it gave: one call removes as
    // much as it can.
    jint result = 0;
    Sqlca ca = {};
    if (dcs) {
        DcsEntry dcsEntry;
        memset(&dcsEntry, 0, sizeof dcsEntry);
        dcsEntry.structId = kDcsEntryStructId;
        CopyWhole(dcsEntry.localName, sizeof dcsEntry.localName, dcsLocalName);
        qorUncatalogDcsDatabase(&dcsEntry, &ca);
        if (ca.sqlcode < 0) {
            ReportClientError(kLabelUncatalogDcs, &ca, kLineWidth, nullptr);
            result = -1;
        }
    }
    qorUncatalogDatabase(aliasName, &ca);
    if (ca.sqlcode < 0) {
        ReportClientError(kLabelUncatalogDatabase, &ca, kLineWidth, nullptr);
        result = -1;
    }
    qorUncatalogNode(node, &ca);
    if (ca.sqlcode < 0) {
        ReportClientError(kLabelUncatalogNode, &ca, kLineWidth, nullptr);
        result = -1;
    }
    return result;
}
