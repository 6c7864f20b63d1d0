// Attaching to a database manager instance.
#include <jni.h>
#include <string.h>

#include "qorapp.h"
#include "report.h"
#include "texts.h"

namespace {

// Takes one string argument into its buffer and gives the Java string back.
// False when it does not fit (more than 1023 bytes of modified UTF-8).
bool TakeString(JNIEnv* env, jstring arg, char* buffer) {
    LocalRef ref(env, arg);
    UtfChars chars(env, arg);
    return CopyWhole(buffer, kTextBufferSize, chars.get());
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_instanceAttachNative(JNIEnv* env, jobject, jstring nodeName,
                                                            jstring userName, jstring password,
                                                            jobject errorVector) {
    char node[kTextBufferSize];
    char user[kTextBufferSize];
    char secret[kTextBufferSize];
    memset(node, 0, sizeof node);
    memset(user, 0, sizeof user);
    memset(secret, 0, sizeof secret);
    VectorAccess errors(env, errorVector);

    if (nodeName == nullptr || userName == nullptr || password == nullptr) {
        ReportRefusal(kLabelAttachParameters, kMessageNullArgument, &errors);
        return -1;
    }
    // All three are taken (and given back) even when an earlier one is refused.
    bool fits = TakeString(env, nodeName, node);
    fits = TakeString(env, userName, user) && fits;
    fits = TakeString(env, password, secret) && fits;
    if (!fits) {
        ReportRefusal(kLabelAttachParameters, kMessageTooLong, &errors);
        return -1;
    }

    Sqlca ca = {};
    qorAttach(node, user, secret, &ca);
    if (ca.sqlcode >= 0) return 0;
    ReportClientError(kLabelAttach, &ca, kLineWidth, &errors);
    return -1;
}
