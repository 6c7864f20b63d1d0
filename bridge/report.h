// What every native shares: the Vector access, the holders that give Java
// references back, the copy helpers and the failure reports.
#pragma once
#include <jni.h>
#include <stddef.h>
#include "qorapp.h"
#include "text.h"

const int32_t kLineWidth = 200;      // line width for qorGetErrorMessage
const char kMessageFile[] = "qorsql.mo";

// Deletes one local reference, once, when the scope ends. A null reference
// is never handed to DeleteLocalRef.
class LocalRef {
public:
    LocalRef(JNIEnv* env, jobject ref) : env_(env), ref_(ref) {}
    ~LocalRef() { Reset(); }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    jobject get() const { return ref_; }
    void Reset() {
        if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
        ref_ = nullptr;
    }
private:
    JNIEnv* env_;
    jobject ref_;
};

// The characters of a Java string, given back when the scope ends.
class UtfChars {
public:
    UtfChars(JNIEnv* env, jstring s)
        : env_(env), string_(s), chars_(s ? env->GetStringUTFChars(s, nullptr) : nullptr) {}
    ~UtfChars() { Reset(); }
    UtfChars(const UtfChars&) = delete;
    UtfChars& operator=(const UtfChars&) = delete;
    const char* get() const { return chars_; }
    void Reset() {
        if (chars_ != nullptr) env_->ReleaseStringUTFChars(string_, chars_);
        chars_ = nullptr;
    }
private:
    JNIEnv* env_;
    jstring string_;
    const char* chars_;
};

// The elements of a Java byte array, released with mode 0 (copied back into
// the array, then freed) when the scope ends.
class ByteElements {
public:
    ByteElements(JNIEnv* env, jbyteArray a)
        : env_(env), array_(a), elements_(a ? env->GetByteArrayElements(a, nullptr) : nullptr) {}
    ~ByteElements() { Reset(); }
    ByteElements(const ByteElements&) = delete;
    ByteElements& operator=(const ByteElements&) = delete;
    jbyte* get() const { return elements_; }
    void Reset() {
        if (elements_ != nullptr) env_->ReleaseByteArrayElements(array_, elements_, 0);
        elements_ = nullptr;
    }
private:
    JNIEnv* env_;
    jbyteArray array_;
    jbyte* elements_;
};

// The elements of a Java int array, released with mode 0.
class IntElements {
public:
    IntElements(JNIEnv* env, jintArray a)
        : env_(env), array_(a), elements_(a ? env->GetIntArrayElements(a, nullptr) : nullptr) {}
    ~IntElements() { Reset(); }
    IntElements(const IntElements&) = delete;
    IntElements& operator=(const IntElements&) = delete;
    jint* get() const { return elements_; }
    void Reset() {
        if (elements_ != nullptr) env_->ReleaseIntArrayElements(array_, elements_, 0);
        elements_ = nullptr;
    }
private:
    JNIEnv* env_;
    jintArray array_;
    jint* elements_;
};

// A native's Vector parameter (error vector or result list) with the Vector
// class and its addElement method, looked up when constructed. At the end of
// the scope the Vector parameter and then the class reference are deleted.
//
// When the JVM fails a lookup or an append, its exception stays pending and
// is thrown at the Java call; the native then makes no JNI call but those
// allowed with an exception pending (releases and DeleteLocalRef).
class VectorAccess {
public:
    VectorAccess(JNIEnv* env, jobject vector);
    ~VectorAccess();
    VectorAccess(const VectorAccess&) = delete;
    VectorAccess& operator=(const VectorAccess&) = delete;
    JNIEnv* env() const { return env_; }
    // False when the Vector class or addElement could not be looked up.
    bool Found() const { return addElement_ != nullptr; }
    // True once an append has failed; every later Append does nothing.
    bool Broken() const { return broken_; }
    // Appends one Java string made of text, and deletes its local reference
    // at once. Does nothing when the caller passed no Vector. False when the
    // JVM could not make the string or addElement threw.
    bool Append(const char* text);
private:
    JNIEnv* env_;
    jclass class_;
    jmethodID addElement_;
    jobject vector_;
    bool broken_;
};

// How a string argument went into a native's buffer.
enum TakeResult {
    kTaken,
    kTooLong,    // refused: more than size - 1 bytes
    kNoChars,    // the JVM gave no characters; its exception is pending
    kNotCopied   // the JVM gave no characters and left no exception
};

// Takes string arguments in order, each whole with its zero into its
// 1024-byte buffer, and gives each Java string back at once (its characters,
// then its local reference). All are taken even when an earlier one does not
// fit (kTooLong); one that the JVM cannot give ends the taking (kNoChars or
// kNotCopied).
TakeResult TakeStrings(JNIEnv* env, const jstring* args, char* const* buffers, int count);

// After a copy call (GetStringUTFChars, Get<Type>ArrayElements) gave null:
// true when the JVM left an exception pending, which the Java call then
// throws. HotSpot leaves none when it cannot allocate the copy, so the
// native must report that failure itself rather than return a silent -1.
bool CopyErrorPending(JNIEnv* env);

// Copies src with its terminating zero into dest when it fits, and returns
// true; returns false and leaves dest untouched when it does not.
bool CopyWhole(char* dest, size_t destSize, const char* src);

// Copies at most destSize - 1 bytes of src into dest, zero-fills the rest:
// a longer text is cut at that byte. For texts that are not Java strings; a
// Java string is cut with CopyCutText (text.h).
void CopyCut(char* dest, size_t destSize, const char* src);

// Reports a failed client-library call: the label, the library's message for
// the SQLCA and a line end on standard output, written whole and flushed; the
// message also goes into the error vector when there is one (errors may be
// null: standard output only).
// Once an append to the error vector has failed, reports nothing at all.
void ReportClientError(const char* label, Sqlca* ca, int32_t lineWidth, VectorAccess* errors);

// Reports an argument refused before any client-library call, in the same
// shape: the label, the message and a line end on standard output, the
// message into the error vector when there is one.
void ReportRefusal(const char* label, const char* message, VectorAccess* errors);

// How the snapshot natives allocate their request record; a test may replace
// it to make the allocation fail.
extern "C" void* (*ZelAllocateRecord)(size_t size);
