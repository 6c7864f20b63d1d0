/*
 * Provides a JNI function table that works on plain C++ objects instead of a virtual machine. The
 * Env constructor fills the table with the static functions of Functions, and these find their
 * environment through Current(), not through the JNIEnv they are passed. A call is typically
 * logged first, then goes through Enter or Fails, which check for a pending exception and inject
 * the chosen failure, and only then touches an object. The counters, the pending exception and the
 * set of handed-out copies live in Env, where a test reads them. Nothing here clears
 * pendingException once it is set.
 */
#include "fakejni.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace fakejni {

// One struct serves all kinds of reference; only the field that belongs to kind is filled and the
// others stay empty. A JNI reference is simply the address of such an object, which is why Obj()
// can cast it back.
struct Env::Object {
    enum Kind { kPlain, kString, kBytes, kInts, kVector, kClass } kind = kPlain;
    std::string text;
    std::vector<jbyte> bytes;
    std::vector<jint> ints;
    std::vector<std::string> elements;
};

namespace {

// A thread acts on the environment it made, as each Java thread has its own;
// a thread that made none acts on the one made last (a program that hands
// its one environment to another thread).
thread_local Env* own = nullptr;
std::atomic<Env*> latest{nullptr};

// Null when no environment exists. The callers dereference the result unchecked, so an Env must be
// alive during every JNI call.
Env* Current() { return own != nullptr ? own : latest.load(); }
Env::Object* Obj(const void* ref) { return static_cast<Env::Object*>(const_cast<void*>(ref)); }
// Only its address is used, as the method ID that GetMethodID returns and CallVoidMethodV
// compares.
char addElementId;    // the one method this environment knows

// Calls allowed while an exception is pending (JNI's list, as far as the
// natives could use it).
bool AllowedWhilePending(const char* name) {
    static const char* const allowed[] = {"ReleaseStringUTFChars", "ReleaseByteArrayElements",
                                          "ReleaseIntArrayElements", "DeleteLocalRef", "ExceptionCheck"};
    for (const char* a : allowed)
        if (strcmp(a, name) == 0) return true;
    return false;
}

// Notes a call made with an exception pending that JNI does not allow then.
void Enter(const char* name) {
    // The call is only noted, not stopped: it goes on and does its work.
    if (!Current()->pendingException.empty() && !AllowedWhilePending(name))
        Current()->forbidden.push_back(name);
}

// Counts a fallible call; true when this one is to fail, with the exception
// of exceptionClass left pending.
bool Fails(const char* name, const char* exceptionClass) {
    // Must come before the exception is set below, or the failing call would be noted as made with
    // its own exception pending.
    Enter(name);
    // Counting starts at 1: with failAt 3, two calls pass and the third fails, while 0 never
    // matches. The count runs on after the failure, so later calls succeed again.
    if (++Current()->fallibleCalls != Current()->failAt) return false;
    Current()->failedCall = name;
    const bool copy = strcmp(name, "GetStringUTFChars") == 0 || strcmp(name, "GetByteArrayElements") == 0 ||
                      strcmp(name, "GetIntArrayElements") == 0;
    if (!(copy && Current()->quietCopies)) Current()->pendingException = exceptionClass;
    // Runs after failedCall and the exception are set but before the JNI function returns, so the
    // callback sees the state at the moment of failure.
    if (Current()->onFailure) Current()->onFailure();
    return true;
}

const char kOutOfMemory[] = "java/lang/OutOfMemoryError";

// UTF-16 units as modified UTF-8, the form a string's text is kept in here.
std::string ModifiedUtf8(const jchar* units, jsize count) {
    std::string text;
    for (jsize i = 0; i < count; ++i) {
        const unsigned u = units[i];
        // Zero is left to the two-byte branch and becomes C0 80, so the text holds no zero byte
        // and c_str() and strdup keep its full length.
        if (u != 0 && u < 0x80) {
            text += static_cast<char>(u);
        } else if (u < 0x800) {
            // For example, 0xE9 gives C3 A9.
            text += static_cast<char>(0xC0 | u >> 6);
            text += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            // Surrogates are not joined: each half becomes three bytes of its own, as modified
            // UTF-8 wants. For example, 0xD83D gives ED A0 BD.
            text += static_cast<char>(0xE0 | u >> 12);
            text += static_cast<char>(0x80 | (u >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return text;
}

void* Pin(void* p) {
    ++Current()->pinned;
    Current()->handedOut.insert(p);
    return p;
}

// False (and counted) when p was not handed out or was released before.
bool Unpin(const void* p) {
    // erase returns 0 for an unknown pointer. Callers free only on true, so a second release is
    // counted instead of freeing the memory twice.
    if (Current()->handedOut.erase(p) == 0) {
        ++Current()->strayReleases;
        return false;
    }
    --Current()->pinned;
    return true;
}

}  // namespace

struct Functions {
    static jclass JNICALL FindClass(JNIEnv*, const char* name) {
        Current()->calls.push_back("FindClass");
        if (Fails("FindClass", "java/lang/NoClassDefFoundError")) return nullptr;
        if (strcmp(name, "java/util/Vector") != 0) {
            // Another class name fails too, but without setting failedCall, which tells it apart
            // from an injected failure.
            Current()->pendingException = "java/lang/NoClassDefFoundError";
            return nullptr;
        }
        Env::Object* o = Current()->Make();
        o->kind = Env::Object::kClass;
        return reinterpret_cast<jclass>(o);
    }
    static jmethodID JNICALL GetMethodID(JNIEnv*, jclass, const char* name, const char* sig) {
        Current()->calls.push_back("GetMethodID");
        if (Fails("GetMethodID", "java/lang/NoSuchMethodError")) return nullptr;
        if (strcmp(name, "addElement") != 0 || strcmp(sig, "(Ljava/lang/Object;)V") != 0) {
            Current()->pendingException = "java/lang/NoSuchMethodError";
            return nullptr;
        }
        return reinterpret_cast<jmethodID>(&addElementId);
    }
    // addElement: a failure stands for the Vector that cannot grow.
    static void JNICALL CallVoidMethodV(JNIEnv*, jobject obj, jmethodID method, va_list args) {
        // The C++ wrapper JNIEnv::CallVoidMethod arrives here through its va_list form, so the log
        // uses the name the caller wrote.
        Current()->calls.push_back("CallVoidMethod");
        jobject element = va_arg(args, jobject);
        if (method != reinterpret_cast<jmethodID>(&addElementId) || Obj(obj)->kind != Env::Object::kVector)
            abort();
        if (Fails("CallVoidMethod", kOutOfMemory)) return;
        // The text is copied, so the Vector does not depend on the element's reference. An element
        // that is no string adds an empty text.
        Obj(obj)->elements.push_back(Obj(element)->text);
    }
    static jboolean JNICALL ExceptionCheck(JNIEnv*) {
        Enter("ExceptionCheck");
        ++Current()->exceptionChecks;
        return Current()->pendingException.empty() ? JNI_FALSE : JNI_TRUE;
    }
    static jstring JNICALL NewStringUTF(JNIEnv*, const char* utf) {
        Current()->calls.push_back("NewStringUTF");
        if (Fails("NewStringUTF", kOutOfMemory)) return nullptr;
        return Current()->String(utf);
    }
    static jstring JNICALL NewString(JNIEnv*, const jchar* units, jsize count) {
        Current()->calls.push_back("NewString");
        if (Fails("NewString", kOutOfMemory)) return nullptr;
        return Current()->String(ModifiedUtf8(units, count));
    }
    static const char* JNICALL GetStringUTFChars(JNIEnv*, jstring s, jboolean* isCopy) {
        Current()->calls.push_back("GetStringUTFChars");
        if (Fails("GetStringUTFChars", kOutOfMemory)) return nullptr;
        if (isCopy) *isCopy = JNI_TRUE;
        return static_cast<const char*>(Pin(strdup(Obj(s)->text.c_str())));
    }
    static void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring, const char* chars) {
        Current()->calls.push_back("ReleaseStringUTFChars");
        Enter("ReleaseStringUTFChars");
        if (Unpin(chars)) free(const_cast<char*>(chars));
    }
    static void JNICALL DeleteLocalRef(JNIEnv*, jobject ref) {
        Current()->calls.push_back("DeleteLocalRef");
        Enter("DeleteLocalRef");
        if (ref == nullptr) {
            ++Current()->deleteNulls;
            return;
        }
        // Looked up before the insert, or the first delete would already count as a double. The
        // object itself stays allocated, so no later object can get its address and be mistaken
        // for it.
        if (Current()->WasDeleted(ref)) ++Current()->doubleDeletes;
        Current()->deleted.insert(ref);
    }
    static jsize JNICALL GetArrayLength(JNIEnv*, jarray a) {
        Current()->calls.push_back("GetArrayLength");
        Enter("GetArrayLength");
        Env::Object* o = Obj(a);
        return static_cast<jsize>(o->kind == Env::Object::kBytes ? o->bytes.size() : o->ints.size());
    }
    // Arrays are handed out as copies, so only a release with mode 0 (or
    // JNI_COMMIT) brings changes back.
    static jbyte* JNICALL GetByteArrayElements(JNIEnv*, jbyteArray a, jboolean* isCopy) {
        Current()->calls.push_back("GetByteArrayElements");
        if (Fails("GetByteArrayElements", kOutOfMemory)) return nullptr;
        if (isCopy) *isCopy = JNI_TRUE;
        std::vector<jbyte>& v = Obj(a)->bytes;
        // The extra byte gives an empty array a real allocation too, as malloc(0) may return null,
        // which natives would read as failure.
        jbyte* copy = static_cast<jbyte*>(malloc(v.size() + 1));
        if (!v.empty()) memcpy(copy, v.data(), v.size());
        return static_cast<jbyte*>(Pin(copy));
    }
    static void JNICALL ReleaseByteArrayElements(JNIEnv*, jbyteArray a, jbyte* elements, jint mode) {
        // The mode is part of the log entry, as in "ReleaseByteArrayElements:0", but Enter needs
        // the bare name to find it in the allowed list.
        Current()->calls.push_back("ReleaseByteArrayElements:" + std::to_string(mode));
        Enter("ReleaseByteArrayElements");
        // Checked before the copy back, which would otherwise read from an unknown pointer. Unpin
        // cannot do this check, as JNI_COMMIT must leave the elements pinned.
        if (Current()->handedOut.count(elements) == 0) {
            ++Current()->strayReleases;
            return;
        }
        std::vector<jbyte>& v = Obj(a)->bytes;
        // Mode 0 copies back and frees, JNI_COMMIT copies back and keeps the buffer pinned,
        // JNI_ABORT frees without copying. The copy has to come before the free.
        if (mode != JNI_ABORT && !v.empty()) memcpy(v.data(), elements, v.size());
        if (mode != JNI_COMMIT && Unpin(elements)) free(elements);
    }
    static jint* JNICALL GetIntArrayElements(JNIEnv*, jintArray a, jboolean* isCopy) {
        Current()->calls.push_back("GetIntArrayElements");
        if (Fails("GetIntArrayElements", kOutOfMemory)) return nullptr;
        if (isCopy) *isCopy = JNI_TRUE;
        std::vector<jint>& v = Obj(a)->ints;
        jint* copy = static_cast<jint*>(malloc((v.size() + 1) * sizeof(jint)));
        if (!v.empty()) memcpy(copy, v.data(), v.size() * sizeof(jint));
        return static_cast<jint*>(Pin(copy));
    }
    static void JNICALL ReleaseIntArrayElements(JNIEnv*, jintArray a, jint* elements, jint mode) {
        Current()->calls.push_back("ReleaseIntArrayElements:" + std::to_string(mode));
        Enter("ReleaseIntArrayElements");
        if (Current()->handedOut.count(elements) == 0) {
            ++Current()->strayReleases;
            return;
        }
        std::vector<jint>& v = Obj(a)->ints;
        // The buffer has no length of its own: the array's size decides how much is copied, here
        // in bytes, so 3 ints make 12.
        if (mode != JNI_ABORT && !v.empty()) memcpy(v.data(), elements, v.size() * sizeof(jint));
        if (mode != JNI_COMMIT && Unpin(elements)) free(elements);
    }
};

Env::Env() {
    memset(&table_, 0, sizeof table_);   // any other function: a null call, a crash
    table_.FindClass = Functions::FindClass;
    table_.GetMethodID = Functions::GetMethodID;
    table_.CallVoidMethodV = Functions::CallVoidMethodV;
    table_.ExceptionCheck = Functions::ExceptionCheck;
    table_.NewStringUTF = Functions::NewStringUTF;
    table_.NewString = Functions::NewString;
    table_.GetStringUTFChars = Functions::GetStringUTFChars;
    table_.ReleaseStringUTFChars = Functions::ReleaseStringUTFChars;
    table_.DeleteLocalRef = Functions::DeleteLocalRef;
    table_.GetArrayLength = Functions::GetArrayLength;
    table_.GetByteArrayElements = Functions::GetByteArrayElements;
    table_.ReleaseByteArrayElements = Functions::ReleaseByteArrayElements;
    table_.GetIntArrayElements = Functions::GetIntArrayElements;
    table_.ReleaseIntArrayElements = Functions::ReleaseIntArrayElements;
    env_.functions = &table_;
    own = this;
    latest = this;
    receiver_ = reinterpret_cast<jobject>(Make());
}

Env::~Env() {
    // Clears only the calling thread's pointer, so an Env should be destroyed on the thread that
    // made it. An earlier Env of this thread is not restored.
    if (own == this) own = nullptr;
    Env* self = this;
    // Clears latest only if no newer Env has replaced it. The exchange overwrites its first
    // argument on a mismatch, hence the local copy of this.
    latest.compare_exchange_strong(self, nullptr);
}

Env::Object* Env::Make() {
    // Each object has its own allocation, so references stay valid when the vector grows. They
    // live until the Env is destroyed.
    objects_.push_back(std::make_unique<Object>());
    return objects_.back().get();
}

jstring Env::String(const std::string& modifiedUtf8) {
    Object* o = Make();
    o->kind = Object::kString;
    o->text = modifiedUtf8;
    return reinterpret_cast<jstring>(o);
}

jbyteArray Env::Bytes(const std::vector<jbyte>& contents) {
    Object* o = Make();
    o->kind = Object::kBytes;
    o->bytes = contents;
    return reinterpret_cast<jbyteArray>(o);
}

jintArray Env::Ints(const std::vector<jint>& contents) {
    Object* o = Make();
    o->kind = Object::kInts;
    o->ints = contents;
    return reinterpret_cast<jintArray>(o);
}

jobject Env::Vector(const std::vector<std::string>& elements) {
    Object* o = Make();
    o->kind = Object::kVector;
    o->elements = elements;
    return reinterpret_cast<jobject>(o);
}

// Refers to the live contents, so a later release that copies back shows through it.
const std::vector<jbyte>& Env::BytesOf(jbyteArray array) const { return Obj(array)->bytes; }

const std::vector<std::string>& Env::ElementsOf(jobject vector) const { return Obj(vector)->elements; }

}  // namespace fakejni
