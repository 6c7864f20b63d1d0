// Attaching to a database manager instance.
#include <jni.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "qorapp.h"
#include "progress.h"
#include "report.h"
#include "texts.h"

namespace {

void ClearSecret(void* buffer, size_t size) {
#ifdef _WIN32
    SecureZeroMemory(buffer, size);
#else
    explicit_bzero(buffer, size);
#endif
}

}  // namespace

// How the password's buffer is cleared, with a clear that the compiler keeps
// although nothing reads the buffer again; a test may replace it to see the
// clear.
extern "C" {
void (*ZelClearSecret)(void* buffer, size_t size) = ClearSecret;
}

namespace {

// The password's buffer, zero-filled when made and cleared when the native
// returns, on every path: the password stays in zellib no longer than the
// call that hands it on.
class SecretBuffer {
public:
    SecretBuffer() { memset(text_, 0, sizeof text_); }
    ~SecretBuffer() { ZelClearSecret(text_, sizeof text_); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    char* get() { return text_; }
private:
    char text_[kTextBufferSize];
};

}  // namespace

extern "C" JNIEXPORT jint JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_instanceAttachNative(JNIEnv* env, jobject, jstring nodeName,
                                                            jstring userName, jstring password,
                                                            jobject errorVector) {
    ProgressMark progress;
    char node[kTextBufferSize];
    char user[kTextBufferSize];
    SecretBuffer secret;
    memset(node, 0, sizeof node);
    memset(user, 0, sizeof user);
    VectorAccess errors(env, errorVector);
    if (!errors.Found()) return -1;   // the JVM's error is thrown at the call

    if (nodeName == nullptr || userName == nullptr || password == nullptr) {
        ReportRefusal(kLabelAttachParameters, kMessageNullArgument, &errors);
        return -1;
    }
    const jstring args[] = {nodeName, userName, password};
    char* const buffers[] = {node, user, secret.get()};
    const TakeResult taken = TakeStrings(env, args, buffers, 3);
    if (taken == kNoChars) return -1;   // the JVM's error is thrown at the call
    if (taken == kNotCopied) {
        ReportRefusal(kLabelAttachParameters, kMessageNotCopied, &errors);
        return -1;
    }
    if (taken == kTooLong) {
        ReportRefusal(kLabelAttachParameters, kMessageTooLong, &errors);
        return -1;
    }

    Sqlca ca = {};
    qorAttach(node, user, secret.get(), &ca);
    if (ca.sqlcode >= 0) return 0;
    ReportClientError(kLabelAttach, &ca, kLineWidth, &errors);
    return -1;
}
