// zellib.dll driven under Wine through the tests' own JNI environment, against
// the QORAPP double: the records as the library receives them, byte for byte,
// and the references the natives give back.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdint.h>
#include <string.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fakejni.h"
#include "qordouble.h"
#include "zellib_under_test.h"

namespace {

// Field offsets of the parameter records: 32-bit (the library's own layout)
// and 64-bit (natural alignment, address fields 8 bytes wide).
#ifdef _WIN64
const size_t kSizeRequest[] = {24, 0, 8, 16, 20};              // size; request, size result, version, node
// Three addresses take bytes 0 to 23 and four 32-bit fields follow, which gives 24 + 16 = 40.
const size_t kSnapRequest[] = {40, 0, 8, 16, 24, 28, 32, 36};  // size; request, area, buffer, version, buffer size, store, node
// The last field is an address again: it starts at 32, already a multiple of 8, so no padding is
// needed and the record ends at 40.
const size_t kSwitchRequest[] = {40, 0, 8, 16, 20, 24, 28, 32}; // size; groups, out buffer, out size, return data, version, node, format
#else
// In each of these tables element 0 is the record's total size and the rest are offsets in the
// order named above. Here each field is 4 bytes wide, so four fields make 16 and seven make 28.
const size_t kSizeRequest[] = {16, 0, 4, 8, 12};
const size_t kSnapRequest[] = {28, 0, 4, 8, 12, 16, 20, 24};
const size_t kSwitchRequest[] = {28, 0, 4, 8, 12, 16, 20, 24};
#endif

// The types must match the natives' parameters exactly, since the pointers are cast without a
// check and under 32-bit JNICALL the callee clears the stack. The number passed to NATIVE is four
// bytes per parameter: the four here give 16.
typedef jint(JNICALL* ContextNative)(JNIEnv*, jobject, jint, jobject);
typedef jint(JNICALL* AttachNative)(JNIEnv*, jobject, jstring, jstring, jstring, jobject);
typedef jint(JNICALL* SizeNative)(JNIEnv*, jobject, jint, jstring, jobject);
typedef jint(JNICALL* SnapshotNative)(JNIEnv*, jobject, jint, jstring, jbyteArray, jobject);
typedef jint(JNICALL* SwitchNative)(JNIEnv*, jobject, jintArray, jobject);

// Copies the bytes out rather than casting, so the offset need not be aligned. The caller must
// have checked that offset + 4 lies within bytes; the tests assert a record's size for that
// reason.
int32_t Int32(const std::string& bytes, size_t offset) {
    int32_t v = 0;
    memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// Reads 4 or 8 bytes according to the word size. Windows is little-endian, so a 32-bit address
// fills the low half of v and the upper half stays zero, which lets both builds compare against
// the same 64-bit type.
uint64_t Address(const std::string& bytes, size_t offset) {
    uint64_t v = 0;
    memcpy(&v, bytes.data() + offset, sizeof(void*));
    return v;
}

// Fixture for the record and reference tests. GoogleTest builds a new object for each test, so env
// starts with empty call and deletion records, while the double lives outside the fixture and has
// to be reset in SetUp.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override { QorReset(); }
    // Every reference the native received is deleted exactly once, nothing
    // stays pinned.
    void ExpectAllGivenBack(const std::vector<const void*>& refs) {
        EXPECT_EQ(0, env.pinned);
        EXPECT_EQ(0, env.doubleDeletes);
        for (const void* ref : refs) EXPECT_EQ(1u, env.deleted.count(ref));
    }
    fakejni::Env env;
};

TEST_F(Bridge, AllTwelveNativesAreExportedUnderTheirNames) {
    // The numbers are the parameter bytes of the 32-bit calling convention, the JNIEnv pointer and
    // the receiver included: 12 stands for three parameters, 32 for eight.
    const char* names[] = {
        NATIVE("instanceAttachNative", 24), NATIVE("uncatalogDBNative", 24),
        NATIVE("catalogDBNative", 32), NATIVE("getHostsListNative", 12),
        NATIVE("getDatabaseAliasNative", 12), NATIVE("getSnapShotSizeNative", 20),
        NATIVE("getSnapShotNative", 24), NATIVE("setSwitchNative", 16),
        NATIVE("createContextNative", 16), NATIVE("deleteContextNative", 16),
        NATIVE("attachToContextNative", 16), NATIVE("detachFromContextNative", 16)};
    for (const char* name : names) EXPECT_NE(nullptr, Native(name)) << name;
}

TEST_F(Bridge, SnapshotSizeRecords) {
    auto native = reinterpret_cast<SizeNative>(Native(NATIVE("getSnapShotSizeNative", 20)));
    // An assertion, not an expectation: a missing export must end the test before the null pointer
    // is called.
    ASSERT_NE(nullptr, native);
    QorScript("qorGetSnapshotSize", 0, 0, nullptr);
    // The native returns this value on success, not the library's return code, which is scripted
    // as 0.
    QorScriptValue("qorGetSnapshotSize", 4096);
    // Longer than the name field, to show that the native cuts the name instead of refusing it or
    // running past the record.
    jstring name = env.String("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd");   // 40 bytes
    jobject errors = env.Vector();
    EXPECT_EQ(4096, native(env.env(), env.receiver(), 7, name, errors));

    int call = Find("qorGetSnapshotSize");
    ASSERT_GE(call, 0);
    EXPECT_EQ(7010000, QorCallArg(call, 0));
    std::string request = Blob(call, "request");
    ASSERT_EQ(kSizeRequest[0], request.size());
    // Addresses change from run to run, so they are only required to be set; what they point to is
    // checked through the blobs.
    EXPECT_NE(0u, Address(request, kSizeRequest[1]));
    EXPECT_NE(0u, Address(request, kSizeRequest[2]));
    EXPECT_EQ(5, Int32(request, kSizeRequest[3]));
    EXPECT_EQ(-1, Int32(request, kSizeRequest[4]));
    EXPECT_EQ(0, Int32(Blob(call, "sizeResult"), 0));

    std::string object = Blob(call, "monitorRequest");
    // Three 32-bit fields take 12 bytes and the name field 36, which makes 48.
    ASSERT_EQ(48u, object.size());
    EXPECT_EQ(1, Int32(object, 0));
    EXPECT_EQ(0, Int32(object, 4));
    EXPECT_EQ(7, Int32(object, 8));
    // 35 of the 40 characters survive, so the name ends in 8 and the 36th byte is left for the
    // zero.
    EXPECT_EQ("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678", std::string(object.c_str() + 12));
    // The last byte of the record is 12 + 35 = 47; it must be the terminator of the cut name.
    EXPECT_EQ('\0', object[47]);
    ExpectAllGivenBack({name, errors});
}

TEST_F(Bridge, SnapshotRecordsAndTheArrayCopiedBack) {
    auto native = reinterpret_cast<SnapshotNative>(Native(NATIVE("getSnapShotNative", 24)));
    ASSERT_NE(nullptr, native);
    const char data[] = {1, 2, 3};
    // The call is scripted to fail and still deliver data, so that the copy back is tested on the
    // failure path.
    QorScript("qorGetSnapshot", -1, 0, "failed");
    QorScriptData("qorGetSnapshot", data, sizeof data);
    jstring name = env.String("DB");
    // Larger than the three bytes delivered, so the untouched tail can be checked as well.
    jbyteArray buffer = env.Bytes(std::vector<jbyte>(10, 0));
    jobject errors = env.Vector();
    EXPECT_EQ(-1, native(env.env(), env.receiver(), 2, name, buffer, errors));

    int call = Find("qorGetSnapshot");
    ASSERT_GE(call, 0);
    EXPECT_EQ(6010000, QorCallArg(call, 0));
    std::string request = Blob(call, "request");
    ASSERT_EQ(kSnapRequest[0], request.size());
    EXPECT_NE(0u, Address(request, kSnapRequest[1]));
    EXPECT_NE(0u, Address(request, kSnapRequest[2]));
    EXPECT_NE(0u, Address(request, kSnapRequest[3]));
    EXPECT_EQ(5, Int32(request, kSnapRequest[4]));
    // The buffer size in the request is the length of the Java array, 10 here, not the 3 bytes the
    // library will write.
    EXPECT_EQ(10, Int32(request, kSnapRequest[5]));
    EXPECT_EQ(0, Int32(request, kSnapRequest[6]));
    EXPECT_EQ(-2, Int32(request, kSnapRequest[7]));
    std::string object = Blob(call, "monitorRequest");
    EXPECT_EQ(2, Int32(object, 8));
    EXPECT_EQ("DB", std::string(object.c_str() + 12));

    // Failed, yet the array holds what the library wrote.
    EXPECT_EQ((std::vector<jbyte>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0}), env.BytesOf(buffer));
    // The library's message lands in the Vector as its only element, because the Vector started
    // empty.
    EXPECT_EQ(std::vector<std::string>{"failed"}, env.ElementsOf(errors));
    ExpectAllGivenBack({name, buffer, errors});
    // Checked here because this fixture's ExpectAllGivenBack doesn't look at deleteNulls.
    EXPECT_EQ(0, env.deleteNulls);
}

TEST_F(Bridge, SwitchRecordsAndTheJniCallsInOrder) {
    auto native = reinterpret_cast<SwitchNative>(Native(NATIVE("setSwitchNative", 16)));
    ASSERT_NE(nullptr, native);
    // Six is the largest number of states the native accepts; the values differ so that a shifted
    // entry shows.
    jintArray states = env.Ints({1, 0, 2, 1, 0, 1});
    jobject errors = env.Vector();
    EXPECT_EQ(0, native(env.env(), env.receiver(), states, errors));

    int call = Find("qorMonitorSwitches");
    ASSERT_GE(call, 0);
    EXPECT_EQ(7010000, QorCallArg(call, 0));
    std::string request = Blob(call, "request");
    ASSERT_EQ(kSwitchRequest[0], request.size());
    EXPECT_NE(0u, Address(request, kSwitchRequest[1]));
    // No output is requested: the out buffer address, its size and the return data flag are all
    // zero.
    EXPECT_EQ(0u, Address(request, kSwitchRequest[2]));
    EXPECT_EQ(0, Int32(request, kSwitchRequest[3]));
    EXPECT_EQ(0, Int32(request, kSwitchRequest[4]));
    // The switch request carries version 6, while the size and snapshot requests carry 5.
    EXPECT_EQ(6, Int32(request, kSwitchRequest[5]));
    EXPECT_EQ(-1, Int32(request, kSwitchRequest[6]));
    EXPECT_NE(0u, Address(request, kSwitchRequest[7]));

    std::string groups = Blob(call, "switches");
    // Six entries of 16 bytes each. The state is the first 32-bit field of its entry, so the third
    // state, 2, is read at offset 32.
    ASSERT_EQ(96u, groups.size());
    const int32_t expected[] = {1, 0, 2, 1, 0, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(expected[i], Int32(groups, 16 * i)) << "entry " << i;

    // The elements are released before any reference is deleted, since the array reference is
    // still needed for the release. Two of the three deletions are for states and errors, the
    // third for the class that FindClass returned.
    EXPECT_EQ((std::vector<std::string>{"FindClass", "GetMethodID", "GetArrayLength", "GetIntArrayElements",
                                        "ReleaseIntArrayElements:0", "DeleteLocalRef", "DeleteLocalRef",
                                        "DeleteLocalRef"}),
              env.calls);
    ExpectAllGivenBack({states, errors});
}

// The handle is pointer-sized: a value beyond 32 bits survives on 64-bit.
TEST_F(Bridge, TheSharedContextReachesTheNextCall) {
    auto create = reinterpret_cast<ContextNative>(Native(NATIVE("createContextNative", 16)));
    auto attach = reinterpret_cast<ContextNative>(Native(NATIVE("attachToContextNative", 16)));
    ASSERT_NE(nullptr, create);
    ASSERT_NE(nullptr, attach);
    // The 64-bit value needs 37 bits; cut to 32 it would arrive as 0x3456789A and fail the
    // comparison below. The 32-bit build gets a value that fits its pointers.
    const int64_t handle = sizeof(void*) == 8 ? 0x123456789ALL : 0x12345678;
    QorScript("qorBeginContext", 0, 0, nullptr);
    QorScriptValue("qorBeginContext", handle);
    jobject errors = env.Vector();
    // Create returns only 0, not the handle, so the library has to keep it between calls. This
    // call must therefore come before the attach.
    EXPECT_EQ(0, create(env.env(), env.receiver(), 0, errors));
    jobject errors2 = env.Vector();
    EXPECT_EQ(0, attach(env.env(), env.receiver(), 0, errors2));
    // The same handle must reach the client library although the test passed nothing but 0 to the
    // attach.
    EXPECT_EQ(handle, QorCallArg(Find("qorAttachToContext"), 0));
    ExpectAllGivenBack({errors, errors2});
}

// Several threads calling the context natives at once, the double giving
// each thread a context of its own: each thread's attach and detach act on
// the context that its own get-current gave, never on one that another
// thread's get-current wrote in between.
TEST_F(Bridge, ContextNativesOnSeveralThreadsActOnEachThreadsOwnContext) {
    auto attach = reinterpret_cast<ContextNative>(Native(NATIVE("attachToContextNative", 16)));
    auto detach = reinterpret_cast<ContextNative>(Native(NATIVE("detachFromContextNative", 16)));
    ASSERT_NE(nullptr, attach);
    ASSERT_NE(nullptr, detach);
    QorThreadContexts(1);
    const int kThreads = 8, kRounds = 300;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            fakejni::Env own;   // each thread its own environment, as in a JVM
            for (int r = 0; r < kRounds; ++r) {
                if (attach(own.env(), own.receiver(), 0, own.Vector()) != 0) ++failed;
                if (detach(own.env(), own.receiver(), 0, own.Vector()) != 0) ++failed;
            }
            if (own.pinned != 0 || own.doubleDeletes != 0 || !own.forbidden.empty()) ++failed;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(0, QorForeignContexts()) << "attaches and detaches that got another thread's context";
    EXPECT_EQ(kThreads * kRounds * 4, QorCallCount());
}

TEST_F(Bridge, ARefusedAttachAppendsTheMessageAndGivesEverythingBack) {
    auto native = reinterpret_cast<AttachNative>(Native(NATIVE("instanceAttachNative", 24)));
    ASSERT_NE(nullptr, native);
    // The library's own code isn't handed to Java: -30082 becomes -1, and the details travel in
    // the message.
    QorScript("qorAttach", -30082, 0, "SQL30082N security processing failed");
    jstring node = env.String("NODE1"), user = env.String("admin"), password = env.String("pw");
    // The element already present shows that the message is appended and nothing is replaced.
    jobject errors = env.Vector({"earlier"});
    EXPECT_EQ(-1, native(env.env(), env.receiver(), node, user, password, errors));
    int call = Find("qorAttach");
    EXPECT_EQ("NODE1", Blob(call, "nodeName"));
    EXPECT_EQ("admin", Blob(call, "userName"));
    EXPECT_EQ("pw", Blob(call, "password"));
    EXPECT_EQ((std::vector<std::string>{"earlier", "SQL30082N security processing failed"}),
              env.ElementsOf(errors));
    // Three arguments, the message string, the Vector and its class.
    EXPECT_EQ(6u, env.deleted.size());
    ExpectAllGivenBack({node, user, password, errors});
}

// The reports reach the C runtime's standard output whole and in order: the
// client library's message, the refusals', never the password.
TEST_F(Bridge, ReportsOnStandardOutput) {
    auto attach = reinterpret_cast<AttachNative>(Native(NATIVE("instanceAttachNative", 24)));
    auto size = reinterpret_cast<SizeNative>(Native(NATIVE("getSnapShotSizeNative", 20)));
    auto switches = reinterpret_cast<SwitchNative>(Native(NATIVE("setSwitchNative", 16)));
    ASSERT_NE(nullptr, attach);
    ASSERT_NE(nullptr, size);
    ASSERT_NE(nullptr, switches);
    QorScript("qorAttach", -1403, 0, "SQL1403N wrong password");
    QorScript("qorGetSnapshotSize", -1611, 0, "SQL1611W no data");

    // Has to exist before the first native call, or that call's report would be missing from the
    // text compared below.
    CapturedStdout out;
    EXPECT_EQ(-1, attach(env.env(), env.receiver(), env.String("N"), env.String("u"),
                         env.String("secret-pw"), env.Vector()));
    EXPECT_EQ(-1, size(env.env(), env.receiver(), 1, env.String("DB"), env.Vector()));
    // Seven states, one over the limit, are refused in the parameter check.
    EXPECT_EQ(-1, switches(env.env(), env.receiver(), env.Ints({1, 1, 1, 1, 1, 1, 1}), env.Vector()));
    // Null for both the name and the Vector: the refusal can only be reported on standard output,
    // as there is no Vector to append to.
    EXPECT_EQ(-1, size(env.env(), env.receiver(), 1, nullptr, nullptr));
    // The whole output is compared, not searched, so a password or any other extra text would make
    // the test fail. Each call contributes its heading line first, then the library's message or
    // the refusal.
    EXPECT_EQ("Zel: Attach to the instance -> attach...\nSQL1403N wrong password\n"
              "Zel: Get snapshot size -> Get snapshot size...\nSQL1611W no data\n"
              "Zel: Set monitor switches -> Parameters check...\n"
              "More than 6 switch states. No action. \n"
              "Zel: Get snapshot size -> Parameters check...\nNULL value detected. No action. \n",
              out.Text());
}

}  // namespace
