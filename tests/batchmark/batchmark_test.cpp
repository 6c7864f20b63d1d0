// batchmark driven as a program under Wine; the registry is read back byte
// for byte, in the view that the program's word size writes (a 32-bit
// batchmark on 64-bit Windows lands below WOW6432Node).
#include "wintest.h"
#include <sddl.h>
#include <gtest/gtest.h>

using namespace wintest;

namespace {

const char kRoot[] = "SOFTWARE\\Moravex";
const char kKey[] = "SOFTWARE\\Moravex\\Moravex Qor Halvern Agent\\CurrentVersion";
const char kValue[] = "Batch Error Code";

std::string Batchmark() { return Quote(Deliverables() + "batchmark.exe"); }
const REGSAM kView = DeliverablesView();

class BatchmarkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DeleteTree(HKEY_LOCAL_MACHINE, kRoot, kView)); }
    void TearDown() override { DeleteTree(HKEY_LOCAL_MACHINE, kRoot, kView); }
};

// A non-volatile key can't be created under a volatile one (1021).
LONG CreateStoredChild(const char* parent)
{
    HKEY key;
    std::string path = std::string(parent) + "\\Child";
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS | kView, NULL, &key, NULL);
    if (rc == ERROR_SUCCESS) {
        RegCloseKey(key);
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), kView, 0);
    }
    return rc;
}

TEST_F(BatchmarkTest, NoArgumentPrintsUsageOnlyAndLeavesRegistryAlone)
{
    RunResult r = RunProgram(Batchmark());
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(r.out, "Usage : batchmark <number>");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kRoot, kView));
}

TEST_F(BatchmarkTest, StoresFirstArgumentExactly)
{
    struct Case {
        std::string args;      // as typed on the command line
        std::string stored;    // the text expected in the value
    };
    const Case cases[] = {
        {"12", "12"},
        {"abc", "abc"},
        {"\"\"", ""},
        {"-1", "-1"},
        {"\" 7 \"", " 7 "},
        {"3 4", "3"},
        {std::string(4000, 'x'), std::string(4000, 'x')},
        {"\xE9t\xE9", "\xE9t\xE9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("args: " + c.args.substr(0, 40));
        RunResult r = RunProgram(Batchmark() + " " + c.args);
        EXPECT_EQ(r.exitCode, 0u);
        EXPECT_EQ(r.out, "");
        RegValue v = ReadValue(HKEY_LOCAL_MACHINE, kKey, kValue, kView);
        ASSERT_TRUE(v.found);
        EXPECT_EQ(v.type, (DWORD)REG_SZ);
        EXPECT_EQ(v.data, c.stored + std::string(1, '\0'));
    }
}

// Where an administrator finds the value on 64-bit Windows: a 32-bit batchmark's
// key lies below WOW6432Node, a 64-bit one's in the 64-bit view itself.
TEST_F(BatchmarkTest, ValueLandsInTheViewOfItsWordSize)
{
    ASSERT_EQ(RunProgram(Batchmark() + " 77").exitCode, 0u);
    const std::string redirected =
        "SOFTWARE\\WOW6432Node\\Moravex\\Moravex Qor Halvern Agent\\CurrentVersion";
    RegValue native = ReadValue(HKEY_LOCAL_MACHINE, kKey, kValue, KEY_WOW64_64KEY);
    RegValue wow = ReadValue(HKEY_LOCAL_MACHINE, redirected, kValue, KEY_WOW64_64KEY);
    if (Deliverables32Bit()) {
        EXPECT_FALSE(native.found);
        EXPECT_EQ(wow.data, std::string("77\0", 3));
    } else {
        EXPECT_EQ(native.data, std::string("77\0", 3));
        EXPECT_FALSE(wow.found);
    }
}

TEST_F(BatchmarkTest, CreatedKeysAreVolatile)
{
    ASSERT_EQ(RunProgram(Batchmark() + " 5").exitCode, 0u);
    EXPECT_EQ(CreateStoredChild(kKey), ERROR_CHILD_MUST_BE_VOLATILE);
    EXPECT_EQ(CreateStoredChild(kRoot), ERROR_CHILD_MUST_BE_VOLATILE);
}

TEST_F(BatchmarkTest, ExistingStoredKeyKeepsItsKind)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, NULL, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS | kView, NULL, &key, NULL), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RunProgram(Batchmark() + " 8").exitCode, 0u);
    EXPECT_EQ(CreateStoredChild(kKey), ERROR_SUCCESS);
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kKey, kValue, kView).data, std::string("8\0", 2));
}

TEST_F(BatchmarkTest, RefusedWriteEndsWithTheWindowsErrorAndPrintsNothing)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, NULL, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS | kView, NULL, &key, NULL), ERROR_SUCCESS);
    // Everyone may read, change the DACL back and delete; nobody may write.
    PSECURITY_DESCRIPTOR sd = NULL;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
        "D:P(A;;KRWDSD;;;WD)", SDDL_REVISION_1, &sd, NULL));
    ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
    LocalFree(sd);
    RegCloseKey(key);

    RunResult r = RunProgram(Batchmark() + " 9");
    EXPECT_EQ(r.exitCode, (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, kKey, kValue, kView).found);
}

}  // namespace
