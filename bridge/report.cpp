#include "report.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
// RequestRecord gives this memory to free(), so a replacement must return null or a block that
// free() accepts.
void* (*ZelAllocateRecord)(size_t size) = malloc;
}

VectorAccess::VectorAccess(JNIEnv* env, jobject vector)
    : env_(env), class_(env->FindClass("java/util/Vector")), addElement_(nullptr), vector_(vector),
      broken_(false) {
    // Only a missing class (pending error) keeps us from asking for the method.
    if (class_ != nullptr)
        addElement_ = env->GetMethodID(class_, "addElement", "(Ljava/lang/Object;)V");
}

VectorAccess::~VectorAccess() {
    if (vector_ != nullptr) env_->DeleteLocalRef(vector_);
    if (class_ != nullptr) env_->DeleteLocalRef(class_);
}

bool VectorAccess::Append(const char* text) {
    if (broken_ || addElement_ == nullptr) return false;
    if (vector_ == nullptr) return true;
    jstring s = NewJavaString(env_, text);
    if (s == nullptr) {
        broken_ = true;
        return false;
    }
    env_->CallVoidMethod(vector_, addElement_, s);
    broken_ = env_->ExceptionCheck() == JNI_TRUE;
    env_->DeleteLocalRef(s);
    return !broken_;
}

namespace {

TakeResult TakeString(JNIEnv* env, jstring arg, char* buffer) {
    LocalRef ref(env, arg);
    UtfChars chars(env, arg);
    if (chars.get() == nullptr) return CopyErrorPending(env) ? kNoChars : kNotCopied;
    return CopyWhole(buffer, kTextBufferSize, chars.get()) ? kTaken : kTooLong;
}

}  // namespace

TakeResult TakeStrings(JNIEnv* env, const jstring* args, char* const* buffers, int count) {
    TakeResult result = kTaken;
    for (int i = 0; i < count; ++i) {
        TakeResult taken = TakeString(env, args[i], buffers[i]);
        if (taken == kNoChars || taken == kNotCopied) return taken;
        if (taken == kTooLong) result = kTooLong;
    }
    return result;
}

bool CopyErrorPending(JNIEnv* env) { return env->ExceptionCheck() == JNI_TRUE; }

bool CopyWhole(char* dest, size_t destSize, const char* src) {
    size_t length = strlen(src);
    // With 1024 bytes, a text of 1023 fits and one of 1024 is refused, since the zero needs a
    // byte.
    if (length >= destSize) return false;
    memcpy(dest, src, length + 1);
    return true;
}

void CopyCut(char* dest, size_t destSize, const char* src) {
    strncpy(dest, src, destSize);
    dest[destSize - 1] = '\0';
}

namespace {

// Appends text, at most its buffer's 1023 bytes, behind what report holds.
void Put(char* report, size_t* used, const char* text) {
    size_t length = strnlen(text, kTextBufferSize - 1);
    memcpy(report + *used, text, length);
    *used += length;
}

// One report on standard output: the label, the message and a line end,
// written with one call and flushed before the native goes on. Three prints
// could interleave with another thread's report, and a buffered report is
// lost when the JVM is ended by force (as the service ends a hung monitor).
void PrintReport(const char* label, const char* message) {
    char report[2 * (kTextBufferSize - 1) + 1];
    size_t used = 0;
    Put(report, &used, label);
    Put(report, &used, message);
    report[used++] = '\n';
    fwrite(report, 1, used, stdout);
    fflush(stdout);
}

}  // namespace

void ReportClientError(const char* label, Sqlca* ca, int32_t lineWidth, VectorAccess* errors) {
    if (errors != nullptr && errors->Broken()) return;
    char message[kTextBufferSize];
    char copy[kTextBufferSize];
    memset(message, 0, sizeof message);
    memset(copy, 0, sizeof copy);
    qorGetErrorMessage(message, sizeof message, lineWidth, kMessageFile, ca);
    // A library that fills the buffer may leave no zero in it.
    message[sizeof message - 1] = '\0';
    PrintReport(label, message);
    if (errors != nullptr) {
        CopyCut(copy, sizeof copy, message);
        errors->Append(copy);
    }
}

void ReportRefusal(const char* label, const char* message, VectorAccess* errors) {
    PrintReport(label, message);
    if (errors != nullptr) errors->Append(message);
}
