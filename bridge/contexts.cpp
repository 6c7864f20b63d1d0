// The four context natives: one client-library context for the whole process.
#include <jni.h>

#include "qorapp.h"
#include "progress.h"
#include "report.h"
#include "texts.h"

// Written only by the client library (begin, get current, end); never tested
// or interpreted here. No lock: serializing context calls is the caller's job.
void* SharedContext = nullptr;

// Each native runs all its steps and reports every failed one; only the last
// step decides the result. A lookup the JVM fails ends a native before any
// step. A report the JVM fails ends the reports: a detach or end still runs,
// so that the context is given back as asked, and the result is -1.

extern "C" JNIEXPORT jint JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_createContextNative(JNIEnv* env, jobject, jint, jobject errorVector) {
    ProgressMark progress;
    VectorAccess errors(env, errorVector);
    if (!errors.Found()) return -1;
    Sqlca ca = {};
    qorSetContextType(0);   // never judged
    qorBeginContext(&SharedContext, 0, nullptr, &ca);
    if (ca.sqlcode < 0) {
        ReportClientError(kLabelCreateBegin, &ca, kLineWidth, &errors);
        return -1;
    }
    return 0;
}

extern "C" JNIEXPORT jint JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_attachToContextNative(JNIEnv* env, jobject, jint, jobject errorVector) {
    ProgressMark progress;
    VectorAccess errors(env, errorVector);
    if (!errors.Found()) return -1;
    Sqlca ca = {};
    qorGetCurrentContext(&SharedContext, nullptr, &ca);
    if (ca.sqlcode < 0) ReportClientError(kLabelAttachCtxGetCurrent, &ca, kLineWidth, &errors);
    if (errors.Broken()) return -1;
    qorAttachToContext(SharedContext, nullptr, &ca);
    if (ca.sqlcode < 0) {
        ReportClientError(kLabelAttachCtxAttach, &ca, kLineWidth, &errors);
        return -1;
    }
    return 0;
}

extern "C" JNIEXPORT jint JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_detachFromContextNative(JNIEnv* env, jobject, jint, jobject errorVector) {
    ProgressMark progress;
    VectorAccess errors(env, errorVector);
    if (!errors.Found()) return -1;
    Sqlca ca = {};
    qorGetCurrentContext(&SharedContext, nullptr, &ca);
    if (ca.sqlcode < 0) ReportClientError(kLabelDetachCtxGetCurrent, &ca, kLineWidth, &errors);
    qorDetachFromContext(SharedContext, nullptr, &ca);
    if (ca.sqlcode < 0) ReportClientError(kLabelDetachCtxDetach, &ca, kLineWidth, &errors);
    return (ca.sqlcode < 0 || errors.Broken()) ? -1 : 0;
}

extern "C" JNIEXPORT jint JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_deleteContextNative(JNIEnv* env, jobject, jint, jobject errorVector) {
    ProgressMark progress;
    VectorAccess errors(env, errorVector);
    if (!errors.Found()) return -1;
    Sqlca ca = {};
    qorGetCurrentContext(&SharedContext, nullptr, &ca);
    if (ca.sqlcode < 0) ReportClientError(kLabelDeleteGetCurrent, &ca, kLineWidth, &errors);
    qorDetachFromContext(SharedContext, nullptr, &ca);
    if (ca.sqlcode < 0) ReportClientError(kLabelDeleteDetach, &ca, kLineWidth, &errors);
    qorEndContext(&SharedContext, 0, nullptr, &ca);
    if (ca.sqlcode < 0) ReportClientError(kLabelDeleteEnd, &ca, kLineWidth, &errors);
    return (ca.sqlcode < 0 || errors.Broken()) ? -1 : 0;
}
