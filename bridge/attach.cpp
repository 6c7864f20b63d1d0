// Attaching to a database manager instance.
#include <jni.h>
#include <string.h>

#include "qorapp.h"
#include "progress.h"
#include "report.h"
#include "texts.h"

extern "C" JNIEXPORT jint JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_instanceAttachNative(JNIEnv* env, jobject, jstring nodeName,
                                                            jstring userName, jstring password,
                                                            jobject errorVector) {
    ProgressMark progress;
    char node[kTextBufferSize];
    char user[kTextBufferSize];
    char secret[kTextBufferSize];
    memset(node, 0, sizeof node);
    memset(user, 0, sizeof user);
    memset(secret, 0, sizeof secret);
    VectorAccess errors(env, errorVector);
    if (!errors.Found()) return -1;   // the JVM's error is thrown at the call

    if (nodeName == nullptr || userName == nullptr || password == nullptr) {
        ReportRefusal(kLabelAttachParameters, kMessageNullArgument, &errors);
        return -1;
    }
    const jstring args[] = {nodeName, userName, password};
    char* const buffers[] = {node, user, secret};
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
    qorAttach(node, user, secret, &ca);
    if (ca.sqlcode >= 0) return 0;
    ReportClientError(kLabelAttach, &ca, kLineWidth, &errors);
    return -1;
}
