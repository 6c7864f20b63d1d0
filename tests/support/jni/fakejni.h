// A minimal JNI environment of the tests' own, enough to drive zellib's
// natives without a virtual machine (under Wine). It holds strings, byte and
// int arrays and Vectors, hands out copies of their contents (as a VM may),
// and records the JNI calls made, the references deleted and what is still
// pinned, so that a test can check the natives give everything back.
//
// It can also fail like a virtual machine short of memory or with a broken
// class path: the k-th fallible call (FindClass, GetMethodID,
// GetStringUTFChars, Get<Byte|Int>ArrayElements, NewStringUTF, NewString, and
// CallVoidMethod, whose addElement then throws) returns null and leaves an
// exception pending, and every call that JNI forbids while an exception is
// pending is recorded.
#pragma once
#include <jni.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fakejni {

class Env {
public:
    // Becomes the environment that the JNI functions act on: on this thread,
    // and on every thread that has made none of its own.
    Env();
    ~Env();
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    JNIEnv* env() { return &env_; }
    jobject receiver() { return receiver_; }

    // A string's text is kept as modified UTF-8 (NewString's units too).
    jstring String(const std::string& modifiedUtf8);
    jbyteArray Bytes(const std::vector<jbyte>& contents);
    jintArray Ints(const std::vector<jint>& contents);
    jobject Vector(const std::vector<std::string>& elements = {});

    // Contents as they are now (after the natives released them).
    const std::vector<jbyte>& BytesOf(jbyteArray array) const;
    const std::vector<std::string>& ElementsOf(jobject vector) const;

    // The JNI functions called, by name, in order.
    std::vector<std::string> calls;
    // References handed to DeleteLocalRef, and any handed twice.
    std::multiset<const void*> deleted;
    int doubleDeletes = 0;
    int deleteNulls = 0;
    // Characters and elements taken and not (yet) given back, and releases
    // of something this environment never handed out.
    int pinned = 0;
    int strayReleases = 0;
    // The pinned contents themselves, so that a release of anything else is seen.
    std::set<const void*> handedOut;

    // Fault injection: the failAt-th fallible call fails (0: none does).
    int failAt = 0;
    // A failed copy (GetStringUTFChars, Get<Byte|Int>ArrayElements) leaves no
    // exception pending, as HotSpot's does when it cannot allocate the copy.
    bool quietCopies = false;
    int fallibleCalls = 0;
    // The failed call's name, and the class of the exception now pending
    // (empty when none is).
    std::string failedCall;
    std::string pendingException;
    // Called when the call fails, so a test can note what had happened by then.
    std::function<void()> onFailure;
    // Calls made while an exception was pending that JNI does not allow then.
    std::vector<std::string> forbidden;
    // ExceptionCheck calls; kept out of calls, which records what acts on
    // objects.
    int exceptionChecks = 0;

    bool WasDeleted(const void* ref) const { return deleted.count(ref) > 0; }

    struct Object;
private:
    friend struct Functions;
    Object* Make();
    JNINativeInterface_ table_;
    JNIEnv env_;
    jobject receiver_;
    std::vector<std::unique_ptr<Object>> objects_;
};

}  // namespace fakejni
