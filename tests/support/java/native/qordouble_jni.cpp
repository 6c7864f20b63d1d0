// Binds the double's scripting interface and a standard-output capture to
// the Java tests (class zeltest.QorDouble). Host only.
#include <dlfcn.h>
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "qordouble.h"

namespace {

// Copies the characters out and gives them back before returning, so no caller holds anything that
// needs releasing. A null reference becomes an empty string; a caller that must tell the two apart
// tests the reference itself.
std::string Text(JNIEnv* env, jstring s) {
    if (s == nullptr) return std::string();
    const char* chars = env->GetStringUTFChars(s, nullptr);
    std::string text(chars);
    env->ReleaseStringUTFChars(s, chars);
    return text;
}

jbyteArray Bytes(JNIEnv* env, const void* data, size_t size) {
    jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(size), static_cast<const jbyte*>(data));
    return array;
}

// A symbol of zellib, which is already loaded (QorDouble's class
// initializer loads it); the test process ends when there is none.
void* ZellibSymbol(const char* name) {
    void* zellib = dlopen("libzellib.so", RTLD_NOW | RTLD_NOLOAD);
    if (zellib == nullptr) abort();
    void* symbol = dlsym(zellib, name);
    if (symbol == nullptr) abort();
    return symbol;
}

// Address of zellib's pointer variable, not of an allocator; null until the first
// failNextAllocation fills it in.
void* (**allocatorSlot)(size_t) = nullptr;
void* (*realAllocator)(size_t) = nullptr;

// The clears of zellib's secret buffers: where, how many bytes, and what the
// buffer held just before and just after.
struct SecretClear {
    jlong address;
    std::string before;
    std::string after;
};
void (**clearSlot)(void*, size_t) = nullptr;
void (*realClear)(void*, size_t) = nullptr;
std::mutex clearsLock;
std::vector<SecretClear> clears;

void RecordingClear(void* buffer, size_t size) {
    SecretClear clear;
    clear.address = static_cast<jlong>(reinterpret_cast<intptr_t>(buffer));
    clear.before.assign(static_cast<const char*>(buffer), size);
    realClear(buffer, size);
    clear.after.assign(static_cast<const char*>(buffer), size);
    std::lock_guard<std::mutex> guard(clearsLock);
    clears.push_back(clear);
}

// Puts the real allocator back before returning null, so one allocation fails and the next
// succeeds.
void* FailOnce(size_t) {
    *allocatorSlot = realAllocator;
    return nullptr;
}

int savedStdout = -1;
FILE* captureFile = nullptr;

struct rlimit savedAddressSpace;

// The process's address space now, in bytes (/proc/self/statm's first field).
long long AddressSpaceInUse() {
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr) abort();
    long long pages = 0;
    if (fscanf(statm, "%lld", &pages) != 1) abort();
    fclose(statm);
    return pages * sysconf(_SC_PAGESIZE);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_zeltest_QorDouble_reset(JNIEnv*, jclass) { QorReset(); }

JNIEXPORT void JNICALL Java_zeltest_QorDouble_script(JNIEnv* env, jclass, jstring op, jint sqlcode,
                                                     jint returnValue, jstring message) {
    std::string text = Text(env, message);
    // A null message is passed on as a null pointer, not as "". The named string text keeps the
    // characters alive during the call.
    QorScript(Text(env, op).c_str(), sqlcode, returnValue, message ? text.c_str() : nullptr);
}

// The message as raw bytes (in a code page of the test's choosing).
JNIEXPORT void JNICALL Java_zeltest_QorDouble_scriptBytes(JNIEnv* env, jclass, jstring op, jint sqlcode,
                                                          jint returnValue, jbyteArray message) {
    jsize size = env->GetArrayLength(message);
    std::string bytes(static_cast<size_t>(size), '\0');
    env->GetByteArrayRegion(message, 0, size, reinterpret_cast<jbyte*>(&bytes[0]));
    QorScript(Text(env, op).c_str(), sqlcode, returnValue, bytes.c_str());
}

JNIEXPORT void JNICALL Java_zeltest_QorDouble_scriptNoEntry(JNIEnv* env, jclass, jstring op) {
    QorScriptNoEntry(Text(env, op).c_str());
}

JNIEXPORT void JNICALL Java_zeltest_QorDouble_scriptFullMessage(JNIEnv* env, jclass, jstring op) {
    QorScriptFullMessage(Text(env, op).c_str());
}

JNIEXPORT void JNICALL Java_zeltest_QorDouble_threadContexts(JNIEnv*, jclass, jboolean on) {
    QorThreadContexts(on ? 1 : 0);
}

JNIEXPORT jint JNICALL Java_zeltest_QorDouble_foreignContexts(JNIEnv*, jclass) { return QorForeignContexts(); }

JNIEXPORT void JNICALL Java_zeltest_QorDouble_scriptValue(JNIEnv* env, jclass, jstring op, jlong value) {
    QorScriptValue(Text(env, op).c_str(), value);
}

JNIEXPORT void JNICALL Java_zeltest_QorDouble_scriptData(JNIEnv* env, jclass, jstring op, jbyteArray data) {
    jsize size = env->GetArrayLength(data);
    std::string bytes(static_cast<size_t>(size), '\0');
    // The length travels with the data, so zero bytes inside it survive.
    env->GetByteArrayRegion(data, 0, size, reinterpret_cast<jbyte*>(&bytes[0]));
    QorScriptData(Text(env, op).c_str(), bytes.data(), bytes.size());
}

JNIEXPORT jint JNICALL Java_zeltest_QorDouble_callCount(JNIEnv*, jclass) { return QorCallCount(); }

JNIEXPORT jstring JNICALL Java_zeltest_QorDouble_callOp(JNIEnv* env, jclass, jint call) {
    const char* op = QorCallOp(call);
    return op ? env->NewStringUTF(op) : nullptr;
}

JNIEXPORT jlong JNICALL Java_zeltest_QorDouble_callArg(JNIEnv*, jclass, jint call, jint index) {
    return QorCallArg(call, index);
}

JNIEXPORT jbyteArray JNICALL Java_zeltest_QorDouble_callBlob(JNIEnv* env, jclass, jint call, jstring name) {
    size_t size = 0;
    const void* data = QorCallBlob(call, Text(env, name).c_str(), &size);
    // Null means the double returned no data; a blob of size 0 with a non-null pointer becomes an
    // empty array.
    return data ? Bytes(env, data, size) : nullptr;
}

// zellib allocates its records through a replaceable function pointer.
JNIEXPORT void JNICALL Java_zeltest_QorDouble_failNextAllocation(JNIEnv*, jclass) {
    if (allocatorSlot == nullptr) {
        allocatorSlot = reinterpret_cast<void* (**)(size_t)>(ZellibSymbol("ZelAllocateRecord"));
        realAllocator = *allocatorSlot;
    }
    *allocatorSlot = FailOnce;
}

// The address space is limited to what is in use plus headroom, so that the
// JVM cannot allocate a larger copy of an argument, until unlimited again.
JNIEXPORT void JNICALL Java_zeltest_QorDouble_limitAddressSpace(JNIEnv*, jclass, jlong headroom) {
    if (getrlimit(RLIMIT_AS, &savedAddressSpace) != 0) abort();
    struct rlimit limit = savedAddressSpace;
    limit.rlim_cur = static_cast<rlim_t>(AddressSpaceInUse() + headroom);
    if (setrlimit(RLIMIT_AS, &limit) != 0) abort();
}

JNIEXPORT void JNICALL Java_zeltest_QorDouble_unlimitAddressSpace(JNIEnv*, jclass) {
    if (setrlimit(RLIMIT_AS, &savedAddressSpace) != 0) abort();
}

// zellib clears its secret buffers through a replaceable function pointer:
// from now on each clear is recorded (the earlier records are forgotten).
JNIEXPORT void JNICALL Java_zeltest_QorDouble_watchSecretClears(JNIEnv*, jclass) {
    if (clearSlot == nullptr) {
        clearSlot = reinterpret_cast<void (**)(void*, size_t)>(ZellibSymbol("ZelClearSecret"));
        realClear = *clearSlot;
        *clearSlot = RecordingClear;
    }
    std::lock_guard<std::mutex> guard(clearsLock);
    clears.clear();
}

JNIEXPORT jint JNICALL Java_zeltest_QorDouble_secretClearCount(JNIEnv*, jclass) {
    std::lock_guard<std::mutex> guard(clearsLock);
    return static_cast<jint>(clears.size());
}

JNIEXPORT jlong JNICALL Java_zeltest_QorDouble_secretClearAddress(JNIEnv*, jclass, jint i) {
    std::lock_guard<std::mutex> guard(clearsLock);
    return clears.at(i).address;
}

JNIEXPORT jbyteArray JNICALL Java_zeltest_QorDouble_secretClearBytes(JNIEnv* env, jclass, jint i, jboolean after) {
    std::string bytes;
    {
        std::lock_guard<std::mutex> guard(clearsLock);
        bytes = after ? clears.at(i).after : clears.at(i).before;
    }
    return Bytes(env, bytes.data(), bytes.size());
}

JNIEXPORT void JNICALL Java_zeltest_QorDouble_captureBegin(JNIEnv*, jclass) {
    // Output buffered earlier must go to the old destination, not into the capture.
    fflush(stdout);
    captureFile = tmpfile();
    savedStdout = dup(1);
    dup2(fileno(captureFile), 1);
}

JNIEXPORT jbyteArray JNICALL Java_zeltest_QorDouble_captureEnd(JNIEnv* env, jclass) {
    // Must come before descriptor 1 is switched back, or the buffered tail would miss the capture
    // file.
    fflush(stdout);
    dup2(savedStdout, 1);
    close(savedStdout);
    std::string bytes;
    rewind(captureFile);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, captureFile)) > 0) bytes.append(chunk, n);
    fclose(captureFile);
    return Bytes(env, bytes.data(), bytes.size());
}

}  // extern "C"
