// The benchmark's own natives. Each baseline makes exactly the JNI calls that
// the zellib native of the same name makes on its success path, in the same
// order, and nothing else: no buffers, no client-library calls. The ratio of
// the two is what zellib adds to the JNI traffic it cannot avoid.
//
// Beside them, the quiet double's controls for the Java side.
#include <jni.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "progress.h"
#include "qordouble.h"

namespace {

// What the listing baselines append per entry: the strings of the directory
// entries that the benchmark scripts into the double.
const char* const kNodeStrings[] = {"NODE0001", "Benchmark node directory entry", "dbhost.example.net",
                                    "50000", "TCPIP"};
const char* const kDatabaseStrings[] = {"SAMPLEDB", "SAMPLE", "NODE0001", "SERVER"};
// Shared by the two listing baselines and set from Java through the directoryEntries native, so it
// must be set before a listing is timed; it keeps its value until the next set.
int directoryEntries = 1;

// Looked up afresh on each call rather than cached, because both lookups are part of the JNI
// traffic being measured. The class comes back as a local reference that the caller hands to
// EndVector.
jclass VectorClass(JNIEnv* env, jmethodID* addElement) {
    jclass vectorClass = env->FindClass("java/util/Vector");
    *addElement = env->GetMethodID(vectorClass, "addElement", "(Ljava/lang/Object;)V");
    return vectorClass;
}

// Deletes the caller's own argument reference as well as the class, so it has to come last:
// neither may be used afterwards.
void EndVector(JNIEnv* env, jobject vector, jclass vectorClass) {
    env->DeleteLocalRef(vector);
    env->DeleteLocalRef(vectorClass);
}

// Characters taken and given back, then the argument's reference deleted.
void TakeString(JNIEnv* env, jstring s) {
    const char* chars = env->GetStringUTFChars(s, nullptr);
    env->ReleaseStringUTFChars(s, chars);
    // The JVM would drop this reference itself on return to Java; the explicit delete is here
    // because it counts as one of the calls. The caller's jstring is dead from here on.
    env->DeleteLocalRef(s);
}

// Three JNI calls per string.
void Append(JNIEnv* env, jobject list, jmethodID addElement, const char* text) {
    jstring s = env->NewStringUTF(text);
    env->CallVoidMethod(list, addElement, s);
    // The list holds its own reference to the string by now. Deleting ours inside the loop keeps
    // the number of live local references constant; 1000 node entries would otherwise pile up 5000
    // of them.
    env->DeleteLocalRef(s);
}

// Shared by the four context natives, which differ only in name. The method ID is looked up and
// left unused, since only the cost of the lookup matters.
jint ContextBaseline(JNIEnv* env, jobject errors) {
    jmethodID addElement;
    jclass vectorClass = VectorClass(env, &addElement);
    EndVector(env, errors, vectorClass);
    return 0;
}

// A null string becomes an empty one, so a caller that must tell the two apart has to test the
// jstring itself. The characters are copied before their release, and unlike TakeString this
// leaves the reference alive.
std::string Text(JNIEnv* env, jstring s) {
    if (s == nullptr) return std::string();
    const char* chars = env->GetStringUTFChars(s, nullptr);
    std::string text(chars);
    env->ReleaseStringUTFChars(s, chars);
    return text;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_zelbench_Baseline_instanceAttachNative(JNIEnv* env, jobject, jstring node,
                                                                   jstring user, jstring password,
                                                                   jobject errors) {
    jmethodID addElement;
    jclass vectorClass = VectorClass(env, &addElement);
    TakeString(env, node);
    TakeString(env, user);
    TakeString(env, password);
    EndVector(env, errors, vectorClass);
    return 0;
}

// Takes no Vector, so there is no class lookup: four strings at three calls each make 12 JNI
// calls.
JNIEXPORT jint JNICALL Java_zelbench_Baseline_uncatalogDBNative(JNIEnv* env, jobject, jstring alias,
                                                                jstring dcsName, jstring node,
                                                                jstring flag) {
    TakeString(env, alias);
    TakeString(env, dcsName);
    TakeString(env, node);
    TakeString(env, flag);
    return 0;
}

JNIEXPORT jint JNICALL Java_zelbench_Baseline_catalogDBNative(JNIEnv* env, jobject, jstring host,
                                                              jstring service, jstring database,
                                                              jstring alias, jstring node, jstring flag) {
    TakeString(env, host);
    TakeString(env, service);
    TakeString(env, database);
    TakeString(env, alias);
    TakeString(env, node);
    TakeString(env, flag);
    return 0;
}

// Two lookups, 15 calls per entry (five strings, three calls each) and two deletes: 19 calls for
// one entry, 154 for ten. A count of zero or less leaves just the four fixed calls.
JNIEXPORT void JNICALL Java_zelbench_Baseline_getHostsListNative(JNIEnv* env, jobject, jobject list) {
    jmethodID addElement;
    jclass vectorClass = VectorClass(env, &addElement);
    for (int i = 0; i < directoryEntries; ++i)
        for (const char* text : kNodeStrings) Append(env, list, addElement, text);
    EndVector(env, list, vectorClass);
}

// Four strings per entry instead of five, so 4 + 12 calls per entry: 16 for one.
JNIEXPORT void JNICALL Java_zelbench_Baseline_getDatabaseAliasNative(JNIEnv* env, jobject, jobject list) {
    jmethodID addElement;
    jclass vectorClass = VectorClass(env, &addElement);
    for (int i = 0; i < directoryEntries; ++i)
        for (const char* text : kDatabaseStrings) Append(env, list, addElement, text);
    EndVector(env, list, vectorClass);
}

JNIEXPORT jint JNICALL Java_zelbench_Baseline_getSnapShotSizeNative(JNIEnv* env, jobject, jint,
                                                                    jstring name, jobject errors) {
    jmethodID addElement;
    jclass vectorClass = VectorClass(env, &addElement);
    TakeString(env, name);
    EndVector(env, errors, vectorClass);
    return 0;
}

JNIEXPORT jint JNICALL Java_zelbench_Baseline_getSnapShotNative(JNIEnv* env, jobject, jint, jstring name,
                                                                jbyteArray buffer, jobject errors) {
    jmethodID addElement;
    jclass vectorClass = VectorClass(env, &addElement);
    // The length is discarded; the call is made for its cost alone.
    env->GetArrayLength(buffer);
    jbyte* elements = env->GetByteArrayElements(buffer, nullptr);
    const char* chars = env->GetStringUTFChars(name, nullptr);
    env->ReleaseStringUTFChars(name, chars);
    // Mode 0 copies the elements back if the JVM handed out a copy, then frees them, so the cost
    // can grow with the array's size although nothing was written. It must precede the delete
    // below, as the release needs the array reference.
    env->ReleaseByteArrayElements(buffer, elements, 0);
    env->DeleteLocalRef(buffer);
    env->DeleteLocalRef(name);
    EndVector(env, errors, vectorClass);
    return 0;
}

JNIEXPORT jint JNICALL Java_zelbench_Baseline_setSwitchNative(JNIEnv* env, jobject, jintArray states,
                                                              jobject errors) {
    jmethodID addElement;
    jclass vectorClass = VectorClass(env, &addElement);
    env->GetArrayLength(states);
    jint* elements = env->GetIntArrayElements(states, nullptr);
    env->ReleaseIntArrayElements(states, elements, 0);
    env->DeleteLocalRef(states);
    EndVector(env, errors, vectorClass);
    return 0;
}

JNIEXPORT jint JNICALL Java_zelbench_Baseline_createContextNative(JNIEnv* env, jobject, jint, jobject errors) {
    return ContextBaseline(env, errors);
}

JNIEXPORT jint JNICALL Java_zelbench_Baseline_deleteContextNative(JNIEnv* env, jobject, jint, jobject errors) {
    return ContextBaseline(env, errors);
}

JNIEXPORT jint JNICALL Java_zelbench_Baseline_attachToContextNative(JNIEnv* env, jobject, jint, jobject errors) {
    return ContextBaseline(env, errors);
}

JNIEXPORT jint JNICALL Java_zelbench_Baseline_detachFromContextNative(JNIEnv* env, jobject, jint,
                                                                      jobject errors) {
    return ContextBaseline(env, errors);
}

// The JVM's own pair on a byte array, as a snapshot into it would need.
JNIEXPORT void JNICALL Java_zelbench_Baseline_elementsPair(JNIEnv* env, jclass, jbyteArray buffer) {
    jbyte* elements = env->GetByteArrayElements(buffer, nullptr);
    // Mode 0 keeps the copy back in the measurement; JNI_ABORT would leave that half out.
    env->ReleaseByteArrayElements(buffer, elements, 0);
}

JNIEXPORT void JNICALL Java_zelbench_Baseline_directoryEntries(JNIEnv*, jclass, jint entries) {
    directoryEntries = entries;
}

JNIEXPORT void JNICALL Java_zelbench_QuietDouble_quiet(JNIEnv*, jclass, jboolean on) { QorQuiet(on); }

JNIEXPORT void JNICALL Java_zelbench_QuietDouble_stick(JNIEnv* env, jclass, jint profile, jstring op,
                                                       jint sqlcode, jint returnValue, jstring message) {
    std::string text = Text(env, message);
    // A null message is passed on as a null pointer, not as the empty string that Text makes of
    // it. Both strings live until the call returns.
    QorStick(profile, Text(env, op).c_str(), sqlcode, returnValue, message ? text.c_str() : nullptr);
}

JNIEXPORT void JNICALL Java_zelbench_QuietDouble_stickValue(JNIEnv* env, jclass, jint profile, jstring op,
                                                            jlong value) {
    QorStickValue(profile, Text(env, op).c_str(), value);
}

JNIEXPORT void JNICALL Java_zelbench_QuietDouble_stickData(JNIEnv* env, jclass, jint profile, jstring op,
                                                           jbyteArray data) {
    jsize size = env->GetArrayLength(data);
    // The string serves as a byte buffer: its size is passed along with it, so zero bytes in the
    // data survive.
    std::string bytes(static_cast<size_t>(size), '\0');
    env->GetByteArrayRegion(data, 0, size, reinterpret_cast<jbyte*>(&bytes[0]));
    QorStickData(profile, Text(env, op).c_str(), bytes.data(), bytes.size());
}

JNIEXPORT void JNICALL Java_zelbench_QuietDouble_useProfile(JNIEnv*, jclass, jint profile) {
    QorUseProfile(profile);
}

// Flushes the C runtime's buffer, which Java's System.out.flush() does not reach.
JNIEXPORT void JNICALL Java_zelbench_QuietDouble_flushStdout(JNIEnv*, jclass) { fflush(stdout); }

// zellib's natives record their progress into a record of the benchmark's
// own, as they would into the section a service hands them; off: no record,
// as in a JVM started without one.
JNIEXPORT void JNICALL Java_zelbench_QuietDouble_recordProgress(JNIEnv*, jclass, jboolean on) {
    // Static because ZelProgress keeps pointing at it after this call returns. It is initialised
    // once, so switching off and on again resumes the same record with whatever it held, not a
    // cleared one.
    static ProgressRecord record = {kProgressMagic, static_cast<uint32_t>(kProgressSlots), 0, 0, {}};
    ZelProgress = on ? &record : nullptr;
}

}  // extern "C"
