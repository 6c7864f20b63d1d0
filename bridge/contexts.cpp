// The four context natives: one client-library context for the whole process.
#include <jni.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "qorapp.h"
#include "progress.h"
#include "report.h"
#include "texts.h"

// Written by the client library (begin, get current, end), and given the
// begun context back where a get-current leaves it null (below); its value
// is never interpreted beyond that.
void* SharedContext = nullptr;

namespace {

// The context that create last began, until a delete ends it. Each get-current
// writes the calling thread's context into SharedContext; for a thread that
// has none, the begun context takes its place again, so that no thread's
// call loses the handle of the process's context for good.
void* BegunContext = nullptr;

// One lock for every step of the context natives, so that a thread's
// get-current and the attach, detach or end that follows it meet no other
// thread's get-current in between. Statically initialised: nothing runs
// when the library is loaded, and no first use can race with another.
#ifdef _WIN32
SRWLOCK contextLock = SRWLOCK_INIT;
void LockContexts() { AcquireSRWLockExclusive(&contextLock); }
void UnlockContexts() { ReleaseSRWLockExclusive(&contextLock); }
#else
pthread_mutex_t contextLock = PTHREAD_MUTEX_INITIALIZER;
void LockContexts() { pthread_mutex_lock(&contextLock); }
void UnlockContexts() { pthread_mutex_unlock(&contextLock); }
#endif

// The lock held for the rest of a native's scope.
class ContextTurn {
public:
    ContextTurn() { LockContexts(); }
    ~ContextTurn() { UnlockContexts(); }
    ContextTurn(const ContextTurn&) = delete;
    ContextTurn& operator=(const ContextTurn&) = delete;
};

// Get-current as every native but create begins, the begun context put
// back where the library gave the thread none.
void GetCurrentContext(Sqlca* ca) {
    qorGetCurrentContext(&SharedContext, nullptr, ca);
    if (SharedContext == nullptr) SharedContext = BegunContext;
}

}  // namespace

// Each native runs all its steps and reports every failed one; only the last
// step decides the result. A lookup the JVM fails ends a native before any
// step. A report the JVM fails ends the reports: a detach or end still runs,
// so that the context is given back as asked, and the result is -1.

extern "C" JNIEXPORT jint JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_createContextNative(JNIEnv* env, jobject, jint, jobject errorVector) {
    ProgressMark progress;
    VectorAccess errors(env, errorVector);
    if (!errors.Found()) return -1;
    ContextTurn turn;
    Sqlca ca = {};
    qorSetContextType(0);   // never judged
    qorBeginContext(&SharedContext, 0, nullptr, &ca);
    if (ca.sqlcode < 0) {
        ReportClientError(kLabelCreateBegin, &ca, kLineWidth, &errors);
        return -1;
    }
    BegunContext = SharedContext;
    return 0;
}

extern "C" JNIEXPORT jint JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_attachToContextNative(JNIEnv* env, jobject, jint, jobject errorVector) {
    ProgressMark progress;
    VectorAccess errors(env, errorVector);
    if (!errors.Found()) return -1;
    ContextTurn turn;
    Sqlca ca = {};
    GetCurrentContext(&ca);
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
    ContextTurn turn;
    Sqlca ca = {};
    GetCurrentContext(&ca);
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
    ContextTurn turn;
    Sqlca ca = {};
    GetCurrentContext(&ca);
    if (ca.sqlcode < 0) ReportClientError(kLabelDeleteGetCurrent, &ca, kLineWidth, &errors);
    qorDetachFromContext(SharedContext, nullptr, &ca);
    if (ca.sqlcode < 0) ReportClientError(kLabelDeleteDetach, &ca, kLineWidth, &errors);
    void* const ending = SharedContext;
    qorEndContext(&SharedContext, 0, nullptr, &ca);
    if (ca.sqlcode < 0) ReportClientError(kLabelDeleteEnd, &ca, kLineWidth, &errors);
    else if (ending == BegunContext) BegunContext = nullptr;
    return (ca.sqlcode < 0 || errors.Broken()) ? -1 : 0;
}
