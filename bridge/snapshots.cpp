// Monitor snapshots: the buffer size a snapshot needs, and the snapshot itself.
#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include "qorapp.h"
#include "progress.h"
#include "report.h"
#include "texts.h"

namespace {

const int32_t kSizeCallVersion = 7010000;
const int32_t kSnapshotCallVersion = 6010000;
const uint32_t kMonitorDataVersion = 5;
const int32_t kSizeNodeNumber = -1;
const int32_t kSnapshotNodeNumber = -2;
// Must equal the size of MonitorRequest::objectName, because the name is copied there without a
// further length check.
const size_t kNameBufferSize = 36;
const size_t kOutputAreaSize = 240;

// The request record lives on the heap; freed on every path.
class RequestRecord {
public:
    // The allocation may give null, so callers test get() before they fill the record.
    RequestRecord() : record_(static_cast<MonitorRequest*>(ZelAllocateRecord(sizeof(MonitorRequest)))) {}
    ~RequestRecord() { free(record_); }
    RequestRecord(const RequestRecord&) = delete;
    RequestRecord& operator=(const RequestRecord&) = delete;
    MonitorRequest* get() const { return record_; }
private:
    MonitorRequest* record_;
};

// One object entry: the type unchanged, the name at most 35 bytes (cut on a
// character boundary by CopyCutText). Nothing behind the name's zero byte is
// written.
void FillMonitorRequest(MonitorRequest* request, jint objectType, const char* nameBuffer) {
    request->objectCount = 1;
    request->agentId = 0;
    request->objectType = objectType;
    // A 6-byte name copies 7 bytes and leaves the other 29 as allocated; a 35-byte name fills the
    // field exactly.
    memcpy(request->objectName, nameBuffer, strlen(nameBuffer) + 1);
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_getSnapShotSizeNative(JNIEnv* env, jobject, jint objectType,
                                                             jstring objectName, jobject errorVector) {
    ProgressMark progress;
    char name[kNameBufferSize];
    memset(name, 0, sizeof name);
    int32_t size = 0;
    VectorAccess errors(env, errorVector);
    LocalRef nameRef(env, objectName);
    if (!errors.Found()) return -1;   // the JVM's error is thrown at the call
    if (objectName == nullptr) {
        ReportRefusal(kLabelSnapshotSizeParameters, kMessageNullArgument, &errors);
        return -1;
    }
    UtfChars nameChars(env, objectName);
    if (nameChars.get() == nullptr) {
        if (!CopyErrorPending(env)) ReportRefusal(kLabelSnapshotSizeParameters, kMessageNotCopied, &errors);
        return -1;
    }
    RequestRecord request;
    if (request.get() == nullptr) {
        ReportRefusal(kLabelSnapshotSizeAllocate, kMessageNoMemory, &errors);
        return -1;
    }

    CopyCutText(name, sizeof name, nameChars.get());
    FillMonitorRequest(request.get(), objectType, name);
    SnapshotSizeRequest sizeRequest;
    sizeRequest.request = request.get();
    sizeRequest.sizeResult = &size;
    sizeRequest.version = kMonitorDataVersion;
    sizeRequest.nodeNumber = kSizeNodeNumber;

    Sqlca ca = {};
    qorGetSnapshotSize(kSizeCallVersion, &sizeRequest, &ca);
    if (ca.sqlcode < 0) {
        ReportClientError(kLabelSnapshotSize, &ca, kLineWidth, &errors);
        return -1;
    }
    // No buffer has a negative size; passed on, it would read as the
    // failure result or make the caller's new byte[size] throw.
    if (size < 0) return -1;
    return size;
}

extern "C" JNIEXPORT jint JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_getSnapShotNative(JNIEnv* env, jobject, jint objectType,
                                                         jstring objectName, jbyteArray buffer,
                                                         jobject errorVector) {
    ProgressMark progress;
    char name[kNameBufferSize];
    memset(name, 0, sizeof name);
    jint result = 0;
    VectorAccess errors(env, errorVector);
    LocalRef nameRef(env, objectName);
    LocalRef bufferRef(env, buffer);
    if (!errors.Found()) return -1;
    if (objectName == nullptr || buffer == nullptr) {
        ReportRefusal(kLabelSnapshotParameters, kMessageNullArgument, &errors);
        return -1;
    }
    jsize length = env->GetArrayLength(buffer);
    ByteElements elements(env, buffer);   // released with mode 0 on every path
    UtfChars nameChars(env, elements.get() != nullptr ? objectName : nullptr);
    if (elements.get() == nullptr || nameChars.get() == nullptr) {
        if (!CopyErrorPending(env)) ReportRefusal(kLabelSnapshotParameters, kMessageNotCopied, &errors);
        return -1;
    }
    RequestRecord request;
    if (request.get() == nullptr) {
        ReportRefusal(kLabelSnapshotAllocate, kMessageNoMemory, &errors);
        return -1;
    }

    CopyCutText(name, sizeof name, nameChars.get());
    FillMonitorRequest(request.get(), objectType, name);
    unsigned char outputArea[kOutputAreaSize];   // the library's; never cleared or read
    SnapshotRequest snapshotRequest;
    snapshotRequest.request = request.get();
    snapshotRequest.outputArea = outputArea;
    snapshotRequest.buffer = elements.get();
    snapshotRequest.version = kMonitorDataVersion;
    snapshotRequest.bufferSize = length;
    snapshotRequest.storeResult = 0;
    snapshotRequest.nodeNumber = kSnapshotNodeNumber;

    Sqlca ca = {};
    int32_t returned = qorGetSnapshot(kSnapshotCallVersion, &snapshotRequest, &ca);
    if (ca.sqlcode < 0) ReportClientError(kLabelSnapshot, &ca, 0, &errors);
    if (ca.sqlcode < 0 || returned < 0) result = -1;
    return result;
}
