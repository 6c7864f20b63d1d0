// The installer helper's routines with its security and service calls seen
// through the seam. Wine keeps no file or service access lists: what the
// helper hands to those calls is read here as SDDL, and the lists it reads
// are the test's own. Folders and services are Wine's real ones.
#include "zelsetup.h"
#include "folder_trust.h"
#include "wintest.h"

#include <gtest/gtest.h>
#include <msi.h>
#include <msiquery.h>
#include <sddl.h>
#include <map>
#include <string>
#include <vector>

using namespace wintest;

// The package's action that gives a kept service the rules of -i, and those
// that judge and make WORKDIR (and take it back).
extern "C" UINT __stdcall ZelSetAccessRules(MSIHANDLE install);
extern "C" UINT __stdcall ZelGrantAccess(MSIHANDLE install);
extern "C" UINT __stdcall ZelGrantAccessRollback(MSIHANDLE install);
extern "C" UINT __stdcall ZelInstallServiceRollback(MSIHANDLE install);
extern "C" UINT __stdcall ZelCheckOwnService(MSIHANDLE install);

namespace {

const char kBase[] = "C:\\zelsetupseam";
const char kSid[] = "S-1-5-80-1-2-3-4-5";
const char kName[] = "ZelSetupSeam";
const char kOwn[] = "C:\\Program Files\\Zel\\ZelService.exe";
// What ZelService -i sets (ConsoleSeam.InstallSetsTheAccessRulesRightAfterCreation).
const char kServiceRules[] =
    "D:(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"
    "(A;;CCLCSWLORC;;;IU)(A;;CCLCSWLORC;;;SU)(A;;CCLCSWLORC;;;AU)";
const char kClosed[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
const char kNullList[] = "no list";

struct Recorded {
    std::vector<std::string> created;       // "<folder> <SDDL>", in order
    std::vector<std::string> set;           // "<path> <SDDL>" as SetSecurityInfo got it
    std::map<std::string, std::string> rules;   // what GetSecurityInfo gives, by path
    std::string madeFirst;                  // a folder someone makes just before the helper
    std::string madeFirstRules;
    DWORD failRead = 0;
    std::vector<std::string> serviceRules;  // SetServiceObjectSecurity's descriptors
    DWORD failServiceRules = 0;
    DWORD failOpenService = 0;
    std::vector<std::string> rightsRemoved; // "<SID> <right>" as LsaRemoveAccountRights got them
} R;

std::string Sddl(PSECURITY_DESCRIPTOR descriptor)
{
    char* text = NULL;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, NULL))
        return "unconvertible";
    std::string sddl = text;
    LocalFree(text);
    return sddl;
}

BOOL WINAPI RecordCreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES attributes)
{
    // Someone else is first: the folder is theirs, with their rules.
    if (path == R.madeFirst) {
        RealSetupCalls.CreateDirectoryA(path, NULL);
        R.rules[path] = R.madeFirstRules;
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    R.created.push_back(std::string(path) + " " +
                        (attributes != NULL ? Sddl(attributes->lpSecurityDescriptor) : "inherited"));
    return RealSetupCalls.CreateDirectoryA(path, NULL);
}

// What Windows would give for the folder or file the handle holds: the
// test's SDDL by path, a protected list owned by SYSTEM elsewhere.
DWORD WINAPI GiveRules(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION, PSID* owner,
                       PSID*, PACL* dacl, PACL*, PSECURITY_DESCRIPTOR* descriptor)
{
    EXPECT_EQ(type, SE_FILE_OBJECT);
    if (R.failRead != 0)
        return R.failRead;
    auto found = R.rules.find(HeldPath(handle));
    std::string rules = found != R.rules.end() ? found->second : std::string("O:SY") + kClosed;
    if (rules == kNullList) {
        // Owned by SYSTEM, with no list at all (which Wine's SDDL parser
        // does not take).
        *descriptor = NullListOwnedBySystem();
    } else if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(rules.c_str(), SDDL_REVISION_1,
                                                                     descriptor, NULL)) {
        return GetLastError();
    }
    BOOL present = FALSE, defaulted = FALSE;
    if (dacl != NULL)
        GetSecurityDescriptorDacl(*descriptor, &present, dacl, &defaulted);
    if (owner != NULL)
        GetSecurityDescriptorOwner(*descriptor, owner, &defaulted);
    return ERROR_SUCCESS;
}

DWORD WINAPI RecordRules(HANDLE handle, SE_OBJECT_TYPE, SECURITY_INFORMATION what, PSID, PSID,
                         PACL dacl, PACL)
{
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE);
    if (what & PROTECTED_DACL_SECURITY_INFORMATION)
        SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    R.set.push_back(HeldPath(handle) + " " + Sddl(&descriptor));
    return ERROR_SUCCESS;
}

BOOL WINAPI RecordServiceRules(SC_HANDLE, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR rules)
{
    EXPECT_EQ(what, (SECURITY_INFORMATION)DACL_SECURITY_INFORMATION);
    R.serviceRules.push_back(Sddl(rules));
    if (R.failServiceRules != 0) {
        SetLastError(R.failServiceRules);
        return FALSE;
    }
    return TRUE;
}

SC_HANDLE WINAPI FailingOpenService(SC_HANDLE manager, LPCSTR name, DWORD access)
{
    if (R.failOpenService == 0)
        return RealSetupCalls.OpenServiceA(manager, name, access);
    SetLastError(R.failOpenService);
    return NULL;
}

const char kLogonUser[] = "S-1-5-21-1-2-3-1001";

// Wine knows no user of the tests: zelsvc is kLogonUser here.
BOOL WINAPI LookUpTestUser(LPCSTR system, LPCSTR name, PSID sid, LPDWORD sidSize, LPSTR domain,
                           LPDWORD domainSize, PSID_NAME_USE use)
{
    if (_stricmp(name, "zelsvc") != 0)
        return RealSetupCalls.LookupAccountNameA(system, name, sid, sidSize, domain, domainSize, use);
    PSID user = NULL;
    ConvertStringSidToSidA(kLogonUser, &user);
    bool fits = user != NULL && GetLengthSid(user) <= *sidSize && *domainSize > 8;
    if (fits) {
        CopySid(*sidSize, sid, user);
        strcpy(domain, "ZELHOST");
        *use = SidTypeUser;
    }
    LocalFree(user);
    SetLastError(fits ? 0 : ERROR_INSUFFICIENT_BUFFER);
    return fits;
}

NTSTATUS NTAPI RecordRightRemoved(LSA_HANDLE, PSID sid, BOOLEAN all, PLSA_UNICODE_STRING rights, ULONG count)
{
    char* text = NULL;
    ConvertSidToStringSidA(sid, &text);
    std::string removed = text != NULL ? text : "no SID";
    LocalFree(text);
    for (ULONG i = 0; i < count; ++i) {
        removed += " ";
        for (USHORT c = 0; c < rights[i].Length / sizeof(WCHAR); ++c)
            removed += (char)rights[i].Buffer[c];
    }
    R.rightsRemoved.push_back(removed + (all ? " all" : ""));
    return 0;
}

std::string Path(const std::string& below)
{
    return std::string(kBase) + "\\" + below;
}

void RemoveTree(const std::string& path)
{
    RunProgram("cmd /c rmdir /s /q " + path + " 2>nul");
}

class SetupSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        R = Recorded();
        Win = RealSetupCalls;
        Win.CreateDirectoryA = RecordCreateDirectory;
        Win.GetSecurityInfo = GiveRules;
        Win.SetSecurityInfo = RecordRules;
        Win.SetServiceObjectSecurity = RecordServiceRules;
        Win.OpenServiceA = FailingOpenService;
        Win.LookupAccountNameA = LookUpTestUser;
        Win.LsaRemoveAccountRights = RecordRightRemoved;
        RemoveTree(kBase);
        ASSERT_TRUE(CreateDirectoryA(kBase, NULL));
        StopAndDeleteService(kName);
    }
    void TearDown() override
    {
        Win = RealSetupCalls;
        RemoveTree(kBase);
        StopAndDeleteService(kName);
    }
};

const char kUser[] = "S-1-5-21-1-2-3-1001";
#define TI "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
// C:\ProgramData as Windows makes it: users may create there, and own what
// they create.
const char kProgramData[] =
    "O:SYG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)"
    "(A;CI;0x116;;;BU)";
// A folder made in it without a list of its own.
const char kInheritsProgramData[] =
    "O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIIOID;GA;;;CO)(A;OICIID;0x1200a9;;;BU)"
    "(A;CIID;0x116;;;BU)";
// C:\Program Files as Windows makes it (S-1-15-2-1: all application packages).
const char kProgramFiles[] =
    "O:" TI "G:" TI "D:PAI(A;;0x1301bf;;;" TI ")(A;CIIO;GA;;;" TI ")(A;;0x1301bf;;;SY)"
    "(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)"
    "(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;S-1-15-2-1)(A;OICIIO;GXGR;;;S-1-15-2-1)";
const char kMissing[] = "missing";

std::string Refusal(const std::string& level, const std::string& workdir, const std::string& why)
{
    const std::string tail = "; nothing has been installed, and its rules are left as they are.";
    if (level == workdir)
        return "Zel monitor: the folder " + workdir + " (WORKDIR) " + why + tail;
    return "Zel monitor: the folder " + level + ", above WORKDIR " + workdir + ", " + why + tail;
}

// WORKDIR and every existing level above it, judged as Windows would hold
// them: the owner, and who else may write, delete or change the rules (on
// WORKDIR: create or write files too; the service's account may). The
// refusal names the level and why; the rules are only read.
TEST_F(SetupSeam, WorkdirAndTheLevelsAboveItAreJudgedByOwnerAndEveryWriter)
{
    const std::string base = kBase, zel = Path("Zel"), work = Path("Zel\\work");
    const std::string owned = std::string("is owned by ") + kUser +
                              ", not by SYSTEM, the Administrators or TrustedInstaller";
    const std::string closed = std::string(kClosed);
    struct Case {
        const char* name;
        std::string base, zel, work;   // their rules; kMissing: no such folder
        DWORD failRead;
        std::string message;           // empty: accepted
    } cases[] = {
        {"a user made WORKDIR, with an entry of their own", kProgramData, "O:SY" + closed,
         std::string("O:") + kUser + "D:P(A;OICI;FA;;;" + kUser + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", 0,
         Refusal(work, work, owned)},
        {"a user made WORKDIR and closed it", kProgramData, "O:SY" + closed,
         std::string("O:") + kUser + closed, 0, Refusal(work, work, owned)},
        {"a user made the level above, WORKDIR missing", kProgramData,
         std::string("O:") + kUser + closed, kMissing, 0, Refusal(zel, work, owned)},
        {"ProgramData, Zel\\work missing", kProgramData, kMissing, kMissing, 0, ""},
        {"WORKDIR inherits ProgramData's rules", kProgramData, kInheritsProgramData,
         kInheritsProgramData, 0,
         Refusal(work, work, "lets Users create or write files, create folders or append (rights 0x00000006)")},
        {"a level above lets users delete what it holds", kProgramData,
         "O:SYD:P(A;OICI;FA;;;SY)(A;;0x40;;;BU)", "O:SY" + closed, 0,
         Refusal(zel, work, "lets Users delete what it holds (rights 0x00000040)")},
        {"a level above lets authenticated users change its rules", kProgramData,
         "O:SYD:P(A;OICI;FA;;;SY)(A;;WD;;;AU)", "O:SY" + closed, 0,
         Refusal(zel, work, "lets Authenticated Users change its rules (rights 0x00040000)")},
        {"the account modifies WORKDIR", kProgramData, "O:SY" + closed,
         "O:SY" + closed + "(A;OICI;0x1301bf;;;" + kSid + ")", 0, ""},
        {"the account modifies a level above", kProgramData,
         "O:SY" + closed + "(A;OICI;0x1301bf;;;" + kSid + ")", "O:SY" + closed, 0,
         Refusal(zel, work, std::string("lets ") + kSid + " delete it (rights 0x00010000)")},
        {"everyone writes what WORKDIR holds", kProgramData, "O:SY" + closed,
         "O:SYD:(A;OICI;FA;;;SY)(A;OIIO;GW;;;WD)", 0,
         Refusal(work, work, "lets Everyone write (rights 0x40000000)")},
        {"denied to users", kProgramData, "O:SY" + closed, "O:BAD:(D;OICI;FA;;;BU)(A;OICI;FA;;;SY)",
         0, ""},
        {"no list at all", kProgramData, "O:SY" + closed, kNullList, 0,
         Refusal(work, work, "lets Everyone do anything (rights 0x10000000)")},
        {"TrustedInstaller's, under Program Files", kProgramFiles,
         "O:" TI "D:AI(A;ID;0x1301bf;;;" TI ")(A;CIIOID;GA;;;" TI ")(A;ID;0x1301bf;;;SY)"
         "(A;OICIIOID;GA;;;SY)(A;ID;0x1301bf;;;BA)(A;OICIIOID;GA;;;BA)(A;ID;0x1200a9;;;BU)"
         "(A;OICIIOID;GXGR;;;BU)(A;OICIIOID;GA;;;CO)",
         "O:" TI "D:P(A;OICI;FA;;;" TI ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
         "(A;OICIIO;GA;;;CO)", 0, ""},
        {"unreadable", kProgramData, "O:SY" + closed, "O:SY" + closed, ERROR_ACCESS_DENIED,
         Refusal("C:\\", work, "has rules that cannot be read, error 5")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(zel);
        R.rules.clear();
        R.rules[base] = c.base;
        if (c.zel != kMissing) {
            ASSERT_TRUE(CreateDirectoryA(zel.c_str(), NULL));
            R.rules[zel] = c.zel;
        }
        if (c.work != kMissing) {
            ASSERT_TRUE(CreateDirectoryA(work.c_str(), NULL));
            R.rules[work] = c.work;
        }
        R.failRead = c.failRead;
        char message[SETUP_MESSAGE_SIZE];
        EXPECT_EQ(WorkdirClosed(work.c_str(), kSid, message, sizeof message), c.message.empty());
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(R.set.empty()) << R.set[0];
    }
}

// A link at WORKDIR or at a level above it is refused, whatever the rules
// of the folder it leads to (zel-link, which the build puts beside the
// tests, is one that Wine shows); so is every form of path but C:\... and
// \\server\share\....
TEST_F(SetupSeam, LinksAndOtherFormsOfPathAreRefused)
{
    char bin[MAX_PATH] = {0};
    GetModuleFileNameA(NULL, bin, sizeof bin);
    *strrchr(bin, '\\') = '\0';
    const std::string link = std::string(bin) + "\\zel-link";
    ASSERT_TRUE(CreateDirectoryA((link + "\\work").c_str(), NULL) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string why = "is a junction or a symbolic link";
    for (const std::string& workdir : {link, link + "\\work"}) {
        SCOPED_TRACE(workdir);
        char message[SETUP_MESSAGE_SIZE];
        EXPECT_FALSE(WorkdirClosed(workdir.c_str(), kSid, message, sizeof message));
        EXPECT_EQ(message, Refusal(link, workdir, why));
        MadeLevels made;
        EXPECT_NE(MakeWorkdir(workdir.c_str(), kSid, &made, message, sizeof message), 0u);
        EXPECT_EQ(message, Refusal(link, workdir, why));
        EXPECT_TRUE(R.created.empty());
    }
    RemoveDirectoryA((link + "\\work").c_str());

    struct Form {
        const char* path;
        size_t root;   // 0: refused
    } forms[] = {
        {"C:\\ProgramData\\Zel\\work", 3},
        {"c:\\", 3},
        {"\\\\server\\share\\Zel\\work", 15},
        {"\\\\server\\share", 14},
        {"\\\\?\\C:\\zout\\link", 0},
        {"\\\\.\\C:\\zout\\link", 0},
        {"\\\\?\\UNC\\server\\share\\work", 0},
        {"\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\work", 0},
        {"\\??\\C:\\work", 0},
        {"\\\\.\\pipe\\work", 0},
        {"\\\\server", 0},
        {"\\\\server\\", 0},
        {"\\\\\\share\\work", 0},
        {"C:work", 0},
        {"C:/work", 0},
        {"\\work", 0},
        {"work", 0},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.path);
        EXPECT_EQ(TrustedRootLength(f.path), f.root);
        if (f.root == 0) {
            char message[SETUP_MESSAGE_SIZE];
            EXPECT_FALSE(WorkdirClosed(f.path, kSid, message, sizeof message));
            EXPECT_EQ(message, Refusal(f.path, f.path,
                                       "is not a path of the form C:\\... or \\\\server\\share\\..."));
        }
    }
}

// The identity of a folder, as the make records it.
MadeLevel IdOf(const std::string& path, DWORD length)
{
    MadeLevel level = {length, 0, 0, 0};
    HANDLE folder = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    BY_HANDLE_FILE_INFORMATION info;
    if (folder != INVALID_HANDLE_VALUE && GetFileInformationByHandle(folder, &info)) {
        level.volume = info.dwVolumeSerialNumber;
        level.indexHigh = info.nFileIndexHigh;
        level.indexLow = info.nFileIndexLow;
    }
    if (folder != INVALID_HANDLE_VALUE)
        CloseHandle(folder);
    return level;
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Every missing level, found by the walk that judges the others, is made
// with a protected list, WORKDIR itself with the account's modify rights,
// and recorded by its identity; what the install made goes at its rollback
// only while it holds nothing.
TEST_F(SetupSeam, EveryMissingLevelIsMadeClosedAndTakenBackOnlyEmpty)
{
    const std::string workdir = Path("made\\a\\work");
    char missing[SETUP_TEXT_SIZE], message[SETUP_MESSAGE_SIZE];
    EXPECT_TRUE(WorkdirClosed(workdir.c_str(), kSid, message, sizeof message, missing, sizeof missing));
    EXPECT_EQ(missing, Path("made"));
    EXPECT_TRUE(WorkdirClosed(kBase, kSid, message, sizeof message, missing, sizeof missing));
    EXPECT_STREQ(missing, "");

    struct Case {
        const char* account;
        const char* entry;
    } cases[] = {{kSid, "(A;OICI;0x1301bf;;;S-1-5-80-1-2-3-4-5)"}, {"S-1-5-18", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        R.created.clear();
        R.set.clear();
        static MadeLevels made;
        ASSERT_EQ(MakeWorkdir(workdir.c_str(), c.account, &made, message, sizeof message), 0u)
            << message;
        EXPECT_EQ(R.created, (std::vector<std::string>{Path("made") + " " + kClosed,
                                                       Path("made\\a") + " " + kClosed,
                                                       workdir + " " + kClosed + c.entry}));
        EXPECT_NE(GetFileAttributesA(workdir.c_str()), INVALID_FILE_ATTRIBUTES);
        const DWORD base = (DWORD)strlen(kBase);
        ASSERT_EQ(made.count, 3u);
        const DWORD lengths[] = {base + 5, base + 7, base + 12};
        const std::string paths[] = {Path("made"), Path("made\\a"), workdir};
        for (int n = 0; n < 3; ++n) {
            MadeLevel id = IdOf(paths[n], lengths[n]);
            EXPECT_EQ(made.level[n].length, id.length) << paths[n];
            EXPECT_EQ(made.level[n].volume, id.volume) << paths[n];
            EXPECT_EQ(made.level[n].indexLow, id.indexLow) << paths[n];
            EXPECT_EQ(made.level[n].indexHigh, id.indexHigh) << paths[n];
        }

        // Data in it: only the account's entry goes.
        const std::string data = workdir + "\\ZelMonitor.out";
        HANDLE file = CreateFileA(data.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        R.rules[workdir] = std::string(kClosed) + c.entry;
        char failed[SETUP_TEXT_SIZE];
        EXPECT_EQ(TakeBackAccess(c.account, "", workdir.c_str(), &made, failed, sizeof failed), 0u);
        std::vector<std::string> takenBack;
        if (c.entry[0] != '\0')
            takenBack.push_back(workdir + " " + kClosed);
        EXPECT_EQ(R.set, takenBack);
        EXPECT_TRUE(Exists(data));
        EXPECT_TRUE(Exists(Path("made")));
        // Empty: every level the install made goes, and nothing above.
        ASSERT_TRUE(DeleteFileA(data.c_str()));
        EXPECT_EQ(TakeBackAccess(c.account, "", workdir.c_str(), &made, failed, sizeof failed), 0u);
        EXPECT_FALSE(Exists(Path("made")));
        EXPECT_TRUE(Exists(kBase));
    }

    // Made by another owner between the check and the make, or during it,
    // at WORKDIR or above it: refused before anything more is made; what
    // was made before the refusal is recorded.
    const std::string user = std::string("O:") + kUser + kClosed;
    struct Race {
        const char* name;
        std::string level;
        bool duringTheMake;
        DWORD made;
    } races[] = {
        {"WORKDIR, before the make", workdir, false, 0},
        {"a level above, before the make", Path("made"), false, 0},
        {"a level above, during the make", Path("made\\a"), true, 1},
    };
    for (const Race& r : races) {
        SCOPED_TRACE(r.name);
        RemoveTree(Path("made"));
        R.created.clear();
        R.set.clear();
        R.rules.clear();
        if (r.duringTheMake) {
            R.madeFirst = r.level;
            R.madeFirstRules = user;
        } else {
            for (size_t i = strlen(kBase) + 1; i <= r.level.size(); ++i)
                if (i == r.level.size() || r.level[i] == '\\')
                    CreateDirectoryA(r.level.substr(0, i).c_str(), NULL);
            R.rules[r.level] = user;
        }
        static MadeLevels made;
        EXPECT_EQ(MakeWorkdir(workdir.c_str(), kSid, &made, message, sizeof message),
                  (DWORD)ERROR_ACCESS_DENIED);
        EXPECT_EQ(message, Refusal(r.level, workdir,
                                   std::string("is owned by ") + kUser +
                                       ", not by SYSTEM, the Administrators or TrustedInstaller"));
        EXPECT_EQ(GetFileAttributesA(workdir.c_str()), r.level == workdir ? FILE_ATTRIBUTE_DIRECTORY
                                                                          : INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(made.count, r.made);
        EXPECT_TRUE(R.set.empty());
        R.madeFirst.clear();
    }

    // A level to make for an account that is not known here is refused.
    RemoveTree(Path("made"));
    static MadeLevels made;
    EXPECT_EQ(MakeWorkdir(workdir.c_str(), "", &made, message, sizeof message), (DWORD)ERROR_NONE_MAPPED);
    EXPECT_STREQ(message, "Zel monitor: the property ACCOUNT names an account that is not known here, so "
                          "that WORKDIR cannot be made for it (make the folder first); nothing has been "
                          "installed.");
    EXPECT_FALSE(Exists(Path("made")));
}

// The rollback removes a level only when it is still the folder that was
// made, reached as itself: not one made again under its name, not one
// behind a link (zel-link, beside the tests, leads to zel-link-target),
// even when the record names that folder's very identity. The record
// holds for its own WORKDIR only, until it is forgotten.
TEST_F(SetupSeam, TheRollbackRemovesOnlyTheFoldersThatWereMade)
{
    const std::string workdir = Path("made\\work");
    const DWORD base = (DWORD)strlen(kBase);
    static MadeLevels made;
    char message[SETUP_MESSAGE_SIZE], failed[SETUP_TEXT_SIZE];
    ASSERT_EQ(MakeWorkdir(workdir.c_str(), "S-1-5-18", &made, message, sizeof message), 0u) << message;
    ASSERT_EQ(made.count, 2u);
    // WORKDIR replaced by another folder of its name (moved in, since a
    // folder made anew may get the removed one's inode, and so its index,
    // under Wine): neither it nor the level above it goes.
    ASSERT_TRUE(CreateDirectoryA(Path("other").c_str(), NULL));
    ASSERT_TRUE(RemoveDirectoryA(workdir.c_str()));
    ASSERT_TRUE(MoveFileA(Path("other").c_str(), workdir.c_str()));
    EXPECT_EQ(TakeBackAccess("S-1-5-18", "", workdir.c_str(), &made, failed, sizeof failed), 0u);
    EXPECT_TRUE(Exists(workdir));
    made.level[1] = IdOf(workdir, base + 10);
    EXPECT_EQ(TakeBackAccess("S-1-5-18", "", workdir.c_str(), &made, failed, sizeof failed), 0u);
    EXPECT_FALSE(Exists(Path("made")));

    char bin[MAX_PATH] = {0};
    GetModuleFileNameA(NULL, bin, sizeof bin);
    *strrchr(bin, '\\') = '\0';
    const std::string link = std::string(bin) + "\\zel-link", target = std::string(bin) + "\\zel-link-target";
    const std::string behind = target + "\\work";
    ASSERT_TRUE(CreateDirectoryA(behind.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
    made.count = 2;
    made.level[0] = IdOf(target, (DWORD)link.size());
    made.level[1] = IdOf(behind, (DWORD)link.size() + 5);
    EXPECT_EQ(TakeBackAccess("S-1-5-18", "", (link + "\\work").c_str(), &made, failed, sizeof failed), 0u);
    EXPECT_TRUE(Exists(behind));
    RemoveDirectoryA(behind.c_str());

    made.count = 1;
    made.level[0] = {base + 5, 1, 2, 3};
    ASSERT_EQ(SaveMadeLevels(workdir.c_str(), &made), 0u);
    static MadeLevels loaded;
    EXPECT_FALSE(LoadMadeLevels(Path("other").c_str(), &loaded));
    ASSERT_TRUE(LoadMadeLevels(workdir.c_str(), &loaded));
    ASSERT_EQ(loaded.count, 1u);
    EXPECT_EQ(loaded.level[0].length, base + 5);
    EXPECT_EQ(loaded.level[0].indexLow, 3u);
    ForgetMadeLevels();
    EXPECT_FALSE(LoadMadeLevels(workdir.c_str(), &loaded));
}

// The account's entry is added to an existing list and taken away again,
// the list keeping its protection (or its inheritance) and its other entries.
TEST_F(SetupSeam, TheAccountsEntryComesAndGoesAlone)
{
    const std::string log = Path("ZelService.log");
    const std::string open = "D:(A;OICI;FA;;;SY)";
    struct Case {
        const char* name;
        std::string path;
        DWORD inheritance;
        std::string before;
        std::string granted;
    } cases[] = {
        {"protected folder", kBase, SUB_CONTAINERS_AND_OBJECTS_INHERIT, kClosed,
         std::string("D:P(A;OICI;0x1301bf;;;") + kSid + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
        {"inheriting file", log, NO_INHERITANCE, open,
         std::string("D:(A;;0x1301bf;;;") + kSid + ")(A;OICI;FA;;;SY)"},
    };
    HANDLE file = CreateFileA(log.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R.set.clear();
        R.rules[c.path] = c.before;
        EXPECT_EQ(GrantModify(c.path.c_str(), kSid, c.inheritance), 0u);
        R.rules[c.path] = c.granted;
        char failed[SETUP_TEXT_SIZE];
        EXPECT_EQ(TakeBackAccess(kSid, log.c_str(), kBase, NULL, failed, sizeof failed), 0u);
        // The log, then WORKDIR; the one without the entry keeps its list.
        std::vector<std::string> expected = {
            c.path + " " + c.granted, log + " " + (c.path == log ? c.before : std::string(kClosed)),
            std::string(kBase) + " " + (c.path == kBase ? c.before : std::string(kClosed))};
        EXPECT_EQ(R.set, expected);
    }
}

// An upgrade or a repair gives the kept service the descriptor of -i; a
// refusal is reported, not hidden.
TEST_F(SetupSeam, AKeptServiceGetsTheAccessRulesOfInstall)
{
    ASSERT_TRUE(CreateDemandService(kName, std::string("\"") + kOwn + "\" -service " + kName));
    EXPECT_EQ(SetServiceRules(kName), 0u);
    R.failServiceRules = ERROR_ACCESS_DENIED;
    EXPECT_EQ(SetServiceRules(kName), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(R.serviceRules, (std::vector<std::string>{kServiceRules, kServiceRules}));
    R.failOpenService = ERROR_SERVICE_DOES_NOT_EXIST;
    EXPECT_EQ(SetServiceRules(kName), (DWORD)ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(R.serviceRules.size(), 2u);
}

// A session of an empty package of the test's own, with the action's
// CustomActionData, whose messages go to a log; 0 when it cannot be made.
class Session {
public:
    explicit Session(const char* customActionData)
    {
        char dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        path_ = std::string(dir) + "zelsetupseam.msi";
        log_ = std::string(dir) + "zelsetupseam.log";
        DeleteFileA(path_.c_str());
        DeleteFileA(log_.c_str());
        if (MsiOpenDatabaseA(path_.c_str(), MSIDBOPEN_CREATE, &db_) != ERROR_SUCCESS)
            return;
        MSIHANDLE view = 0;
        if (MsiDatabaseOpenViewA(db_, "CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, "
                                      "`Value` CHAR(0) PRIMARY KEY `Property`)", &view) == ERROR_SUCCESS) {
            MsiViewExecute(view, 0);
            MsiCloseHandle(view);
        }
        // What makes a database a package: its template, revision, schema and word count.
        MSIHANDLE info = 0;
        if (MsiGetSummaryInformationA(db_, NULL, 4, &info) == ERROR_SUCCESS) {
            MsiSummaryInfoSetPropertyA(info, 7, VT_LPSTR, 0, NULL, "x64;1033");
            MsiSummaryInfoSetPropertyA(info, 9, VT_LPSTR, 0, NULL, "{5A2E1C4B-7D3F-4E6A-9B8C-0D1E2F3A4B5C}");
            MsiSummaryInfoSetPropertyA(info, 14, VT_I4, 200, NULL, NULL);
            MsiSummaryInfoSetPropertyA(info, 15, VT_I4, 2, NULL, NULL);
            MsiSummaryInfoPersist(info);
            MsiCloseHandle(info);
        }
        MsiDatabaseCommit(db_);
        MsiSetInternalUI(INSTALLUILEVEL_NONE, NULL);
        MsiEnableLogA(INSTALLLOGMODE_INFO, log_.c_str(), 0);
        char handle[32];
        snprintf(handle, sizeof handle, "#%lu", static_cast<unsigned long>(db_));
        if (MsiOpenPackageA(handle, &install_) != ERROR_SUCCESS ||
            MsiSetPropertyA(install_, "CustomActionData", customActionData) != ERROR_SUCCESS) {
            if (install_ != 0)
                MsiCloseHandle(install_);
            install_ = 0;
        }
    }
    ~Session()
    {
        if (install_ != 0)
            MsiCloseHandle(install_);
        if (db_ != 0)
            MsiCloseHandle(db_);
        MsiEnableLogA(0, NULL, 0);
        DeleteFileA(path_.c_str());
        DeleteFileA(log_.c_str());
    }
    MSIHANDLE install() const { return install_; }
    // The log as written so far (the package closed first, so that it is out).
    std::string Log()
    {
        if (install_ != 0)
            MsiCloseHandle(install_);
        install_ = 0;
        return ReadFileBytes(log_);
    }

private:
    std::string path_, log_;
    MSIHANDLE db_ = 0, install_ = 0;
};

// The action itself: the call made with the descriptor of -i and told in the
// installer's log; a refused call is told as such, and the installation
// stands (as with -i).
TEST_F(SetupSeam, TheUpgradeActionSetsTheRulesAndTellsWhatHappened)
{
    ASSERT_TRUE(CreateDemandService(kName, std::string("\"") + kOwn + "\" -service " + kName));
    const std::string set = std::string("Zel monitor: the access rules of service ") + kName + " are set: " +
                            kServiceRules + ".";
    const std::string refused = std::string("Zel monitor: the access rules of service ") + kName +
                                " could not be set, error 5; it keeps the rules it had.";
    for (DWORD failure : {0ul, static_cast<unsigned long>(ERROR_ACCESS_DENIED)}) {
        SCOPED_TRACE(failure);
        R.serviceRules.clear();
        R.failServiceRules = failure;
        Session session(kName);
        ASSERT_NE(0u, session.install()) << "no session of a test package";
        EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), ZelSetAccessRules(session.install()));
        EXPECT_EQ(R.serviceRules, std::vector<std::string>{kServiceRules});
        const std::string log = session.Log();
        EXPECT_NE(std::string::npos, log.find(failure == 0 ? set : refused)) << log;
        EXPECT_EQ(std::string::npos, log.find(failure == 0 ? refused : set)) << log;
    }
}

// The deferred action judges WORKDIR and MONITOR for every account, LocalSystem
// too, right before it makes anything: a WORKDIR that a user made after the
// check fails the installation. What it makes, its rollback takes back, by
// the record it kept.
TEST_F(SetupSeam, TheDeferredActionJudgesAgainAndItsRollbackTakesBackWhatItMade)
{
    const std::string workdir = Path("made\\work"), monitor = Path("mon.exe");
    const std::string data = std::string("S-1-5-18\n\n") + workdir + "\n" + monitor;
    const std::string owned = std::string("is owned by ") + kUser +
                              ", not by SYSTEM, the Administrators or TrustedInstaller";
    {
        ASSERT_TRUE(CreateDirectoryA(Path("made").c_str(), NULL));
        ASSERT_TRUE(CreateDirectoryA(workdir.c_str(), NULL));
        R.rules[workdir] = std::string("O:") + kUser + kClosed;
        Session session(data.c_str());
        ASSERT_NE(0u, session.install()) << "no session of a test package";
        EXPECT_EQ(static_cast<UINT>(ERROR_INSTALL_FAILURE), ZelGrantAccess(session.install()));
        const std::string log = session.Log();
        EXPECT_NE(std::string::npos, log.find(Refusal(workdir, workdir, owned))) << log;
    }
    RemoveTree(Path("made"));
    R.rules.clear();
    {
        Session session(data.c_str());
        ASSERT_NE(0u, session.install()) << "no session of a test package";
        EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), ZelGrantAccess(session.install()));
        EXPECT_TRUE(Exists(workdir));
        static MadeLevels made;
        EXPECT_TRUE(LoadMadeLevels(workdir.c_str(), &made));
        EXPECT_EQ(made.count, 2u);
        EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), ZelGrantAccessRollback(session.install()));
        EXPECT_FALSE(Exists(Path("made")));
        EXPECT_FALSE(LoadMadeLevels(workdir.c_str(), &made));
    }
}

// MONITOR's folder is judged as WORKDIR is, level by level, and the program
// file by its own list and as itself: no link, no second name.
TEST_F(SetupSeam, MonitorsFolderAndProgramAreJudged)
{
    const std::string apps = Path("apps"), monitor = Path("apps\\mon.exe");
    const std::string tail = "; nothing has been installed, and its rules are left as they are.";
    const std::string byUser = std::string("O:") + kUser + kClosed;
    char bin[MAX_PATH] = {0};
    GetModuleFileNameA(NULL, bin, sizeof bin);
    *strrchr(bin, '\\') = '\0';
    const std::string link = std::string(bin) + "\\zel-link";
    struct Case {
        const char* name;
        std::string monitor;
        std::map<std::string, std::string> rules;
        const char* make;   // "file", "folder", "hard link" or "" (nothing at monitor)
        std::string message;
    } cases[] = {
        {"closed", monitor, {}, "file", ""},
        {"no program yet", monitor, {}, "", ""},
        {"no folder yet", Path("none\\mon.exe"), {}, "", ""},
        {"a program at the root of its path", kBase + std::string("\\mon.exe"), {}, "", ""},
        {"users create in the folder", monitor, {{apps, kInheritsProgramData}}, "file",
         "Zel monitor: the folder " + apps + " (MONITOR's folder) lets Users create or write files, "
         "create folders or append (rights 0x00000006)" + tail},
        {"a user owns a level above", monitor, {{kBase, byUser}}, "file",
         std::string("Zel monitor: the folder ") + kBase + ", above MONITOR's folder " + apps + ", is owned by " +
             kUser + ", not by SYSTEM, the Administrators or TrustedInstaller" + tail},
        {"users write the program", monitor, {{monitor, "O:SYD:(A;;FA;;;SY)(A;;0x1301bf;;;BU)"}}, "file",
         "Zel monitor: the program " + monitor + " (MONITOR) lets Users create or write files, create "
         "folders or append, delete it (rights 0x00010006)" + tail},
        {"a user owns the program", monitor, {{monitor, byUser}}, "file",
         "Zel monitor: the program " + monitor + " (MONITOR) is owned by " + kUser +
             ", not by SYSTEM, the Administrators or TrustedInstaller" + tail},
        {"the program has a second name", monitor, {}, "hard link",
         "Zel monitor: the program " + monitor + " (MONITOR) is a file of more than one name (a hard link)" + tail},
        {"the program is a folder", monitor, {}, "folder",
         "Zel monitor: the program " + monitor + " (MONITOR) is a folder, not a file" + tail},
        {"the folder is a link", link + "\\mon.exe", {}, "",
         "Zel monitor: the folder " + link + " (MONITOR's folder) is a junction or a symbolic link" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(apps);
        ASSERT_TRUE(CreateDirectoryA(apps.c_str(), NULL));
        R.rules = c.rules;
        const std::string what = c.make;
        if (what == "folder") {
            ASSERT_TRUE(CreateDirectoryA(c.monitor.c_str(), NULL));
        } else if (what == "file" || what == "hard link") {
            HANDLE file = CreateFileA(c.monitor.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            CloseHandle(file);
            if (what == "hard link")
                ASSERT_TRUE(CreateHardLinkA((apps + "\\other.exe").c_str(), c.monitor.c_str(), NULL));
        }
        char message[SETUP_MESSAGE_SIZE];
        EXPECT_EQ(MonitorClosed(c.monitor.c_str(), message, sizeof message), c.message.empty());
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(R.set.empty());
    }
}

// The rollback of the service's install takes back the right to log on as
// a service that its -i recorded adding, unless another service runs under
// the same account, which would then fail to start (1069).
TEST_F(SetupSeam, ARolledBackInstallTakesBackTheLogonRightItAdded)
{
    const char kOther[] = "ZelSetupSeamOther";
    const std::string data = std::string("C:\\Program Files\\Zel\\") + kName;
    const std::string removed = std::string("Zel monitor: service ") + kName + " is removed again.";
    const std::string right = std::string("Zel monitor: the right to log on as a service that the installation gave ") +
                              kLogonUser;
    struct Case {
        const char* name;
        bool recorded;
        const char* otherAccount;   // another service's, or none
        std::vector<std::string> rightsRemoved;
        std::string said;           // what the log says of the right, or nothing
    } cases[] = {
        {"recorded", true, nullptr, {std::string(kLogonUser) + " SeServiceLogonRight"}, right + " is taken back."},
        {"another service runs under the account", true, ".\\zelsvc", {},
         right + " stays: service " + kOther + " runs under the same account."},
        {"another service under another account", true, "LocalSystem",
         {std::string(kLogonUser) + " SeServiceLogonRight"}, right + " is taken back."},
        {"not recorded", false, nullptr, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R.rightsRemoved.clear();
        StopAndDeleteService(kOther);
        ASSERT_TRUE(CreateDemandService(kName, std::string("\"") + kOwn + "\" -service " + kName));
        if (c.recorded) {
            ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE,
                                      (std::string("SYSTEM\\CurrentControlSet\\Services\\") + kName + "\\Parameters").c_str(),
                                      "LogonRightAdded", REG_SZ, kLogonUser, sizeof kLogonUser), ERROR_SUCCESS);
        }
        if (c.otherAccount != nullptr) {
            SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CREATE_SERVICE);
            ASSERT_NE(manager, (SC_HANDLE)NULL);
            SC_HANDLE other = CreateServiceA(manager, kOther, kOther, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                             SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, "C:\\other.exe", NULL, NULL,
                                             NULL, c.otherAccount, NULL);
            DWORD error = GetLastError();
            CloseServiceHandle(manager);
            ASSERT_NE(other, (SC_HANDLE)NULL) << error;
            CloseServiceHandle(other);
        }
        Session session(data.c_str());
        ASSERT_NE(0u, session.install()) << "no session of a test package";
        EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), ZelInstallServiceRollback(session.install()));
        EXPECT_EQ(R.rightsRemoved, c.rightsRemoved);
        const std::string log = session.Log();
        EXPECT_NE(std::string::npos, log.find(removed)) << log;
        if (!c.said.empty()) {
            EXPECT_NE(std::string::npos, log.find(c.said)) << log;
        } else {
            EXPECT_EQ(std::string::npos, log.find(right)) << log;
        }
        StopAndDeleteService(kOther);
    }
}

// A service whose key exists is never taken for gone because the SCM does
// not give its configuration: the uninstall fails and names it.
TEST_F(SetupSeam, AServiceThatCannotBeReadIsNotTakenForGone)
{
    const std::string unreadable = std::string("Zel monitor: service ") + kName +
                                   " is registered, but its configuration cannot be read, error ";
    const std::string then = ": nothing has been changed; run the installer again when the "
                             "service can be read.";
    const std::string gone = std::string("Zel monitor: service ") + kName +
                             " is not installed: nothing of it is stopped or removed.";
    struct Case {
        const char* name;
        const char* program;   // null: no service
        DWORD failOpen;
        ServiceCheck check;
        std::string message;
    } cases[] = {
        {"own", kOwn, 0, OWN_SERVICE, ""},
        {"denied", kOwn, ERROR_ACCESS_DENIED, CONFIG_UNREADABLE, unreadable + "5" + then},
        {"unknown to the SCM", kOwn, ERROR_SERVICE_DOES_NOT_EXIST, CONFIG_UNREADABLE,
         unreadable + "1060" + then},
        {"another program", "C:\\Other\\other.exe", 0, OTHER_PROGRAM,
         std::string("Zel monitor: service ") + kName + " runs C:\\Other\\other.exe, not this "
                                                        "product's " + kOwn + ": it is left alone."},
        {"gone", nullptr, 0, NOT_INSTALLED, gone},
        {"gone, the SCM refusing", nullptr, ERROR_ACCESS_DENIED, NOT_INSTALLED, gone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StopAndDeleteService(kName);
        if (c.program != nullptr) {
            ASSERT_TRUE(CreateDemandService(kName, std::string("\"") + c.program + "\" -service " + kName));
        }
        R.failOpenService = c.failOpen;
        char account[SETUP_TEXT_SIZE], message[SETUP_MESSAGE_SIZE];
        EXPECT_EQ(CheckOwnService(kName, kOwn, account, sizeof account, message, sizeof message),
                  c.check);
        EXPECT_EQ(message, c.message);
        if (c.check == OWN_SERVICE) {
            EXPECT_STREQ(account, "LocalSystem");
        }
        R.failOpenService = 0;
    }
    // The action ends the installation with 1603 and its reason in the
    // installer's log.
    StopAndDeleteService(kName);
    ASSERT_TRUE(CreateDemandService(kName, std::string("\"") + kOwn + "\" -service " + kName));
    Session session("");
    ASSERT_NE(0u, session.install()) << "no session of a test package";
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiSetPropertyA(session.install(), "ZELSERVICE", kName));
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiSetPropertyA(session.install(), "INSTALLDIR", "C:\\Program Files\\Zel\\"));
    R.failOpenService = ERROR_ACCESS_DENIED;
    EXPECT_EQ(static_cast<UINT>(ERROR_INSTALL_FAILURE), ZelCheckOwnService(session.install()));
    R.failOpenService = 0;
    const std::string log = session.Log();
    EXPECT_NE(std::string::npos, log.find(unreadable + "5" + then)) << log;
}

// A configuration larger than any fixed buffer (here a binary path with long
// arguments) is read whole, not taken for an unreadable one.
TEST_F(SetupSeam, ALargeConfigurationIsReadWhole)
{
    StopAndDeleteService(kName);
    std::string path = std::string("\"") + kOwn + "\" -service " + kName + " " + std::string(9000, 'x');
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CREATE_SERVICE);
    ASSERT_NE(manager, (SC_HANDLE)NULL);
    SC_HANDLE service = CreateServiceA(manager, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, path.c_str(), NULL, NULL,
                                       NULL, NULL, NULL);
    DWORD error = GetLastError();
    CloseServiceHandle(manager);
    ASSERT_NE(service, (SC_HANDLE)NULL) << error;
    DWORD needed = 0;
    QueryServiceConfigA(service, NULL, 0, &needed);
    CloseServiceHandle(service);
    ASSERT_GT(needed, 8192u) << "the service's configuration is not larger than the old buffer";
    char account[SETUP_TEXT_SIZE], message[SETUP_MESSAGE_SIZE];
    EXPECT_EQ(CheckOwnService(kName, kOwn, account, sizeof account, message, sizeof message), OWN_SERVICE);
    EXPECT_STREQ(message, "");
    EXPECT_STREQ(account, "LocalSystem");
}

}  // namespace

// MONITORARGS is counted as ZelService's C runtime will split it after the
// instance name, so that an eighth parameter is refused rather than dropped.
TEST(MonitorArguments, AreCountedAsTheRuntimeSplitsThem)
{
    struct Case {
        const char* text;
        int count;
    };
    const Case cases[] = {
        {"", 0},
        {"  \t ", 0},
        {"a1 a2 a3 a4 a5 a6 a7", 7},
        {"a1 a2 a3 a4 a5 a6 a7 a8", 8},
        {" a1\ta2  ", 2},
        {"-config \"C:\\Zel cfg\\zel.cfg\"", 2},
        {"\"a b\"c d", 2},            // a quoted part inside one argument
        {"\"unclosed quote a b c", 1},
        {"a\\\"b c", 2},              // an escaped quote opens nothing
        {"a\\\\\"b c\" d", 2},        // two backslashes: the quote opens
        {"C:\\dir\\ x", 2},           // backslashes before a blank stand for themselves
        {"\"a\"\"b c\" d", 2},        // a doubled quote inside quotes closes them: a"b, then "c d"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CountArguments(c.text), c.count);
    }
}

// The packages' start order and stop at shutdown (service_settings.cpp),
// with the service calls seen through their seam: Wine keeps the
// dependencies but refuses the delayed start (87), so what the action hands
// to ChangeServiceConfig and ChangeServiceConfig2 is read here, as Windows
// would take it ("ChangeServiceConfigA": lpDependencies, a list of names
// each ending in a zero, the list in one more; "SERVICE_DELAYED_AUTO_START_INFO"
// and "SERVICE_PRESHUTDOWN_INFO" in Microsoft's documentation).
#include "service_settings.h"

extern "C" UINT __stdcall ZelCheckServiceSettings(MSIHANDLE install);
extern "C" UINT __stdcall ZelSetServiceSettings(MSIHANDLE install);

namespace {

struct SettingsRecord {
    std::vector<std::string> calls;
    DWORD failDelayed = 0;
} S;

std::string Listed(const char* list)
{
    std::string shown;
    for (const char* p = list; *p; p += strlen(p) + 1)
        shown += std::string(shown.empty() ? "" : "|") + p;
    return shown;
}

BOOL WINAPI RecordChangeConfig(SC_HANDLE, DWORD type, DWORD start, DWORD error, LPCSTR path, LPCSTR group,
                               LPDWORD tag, LPCSTR dependencies, LPCSTR account, LPCSTR password, LPCSTR display)
{
    EXPECT_EQ(SERVICE_NO_CHANGE, type);
    EXPECT_EQ(SERVICE_NO_CHANGE, start);
    EXPECT_EQ(SERVICE_NO_CHANGE, error);
    EXPECT_TRUE(path == NULL && group == NULL && tag == NULL && account == NULL && password == NULL &&
                display == NULL);
    S.calls.push_back("dependencies " + Listed(dependencies));
    return TRUE;
}

BOOL WINAPI RecordChangeConfig2(SC_HANDLE, DWORD level, LPVOID info)
{
    if (level == SERVICE_CONFIG_DELAYED_AUTO_START_INFO) {
        S.calls.push_back("delayed " +
                          std::to_string(static_cast<SERVICE_DELAYED_AUTO_START_INFO*>(info)->fDelayedAutostart));
        if (S.failDelayed != 0) {
            SetLastError(S.failDelayed);
            return FALSE;
        }
    } else if (level == SERVICE_CONFIG_PRESHUTDOWN_INFO) {
        S.calls.push_back("preshutdown " +
                          std::to_string(static_cast<SERVICE_PRESHUTDOWN_INFO*>(info)->dwPreshutdownTimeout));
    } else {
        S.calls.push_back("level " + std::to_string(level));
    }
    return TRUE;
}

DWORD StopAtShutdownValue()
{
    RegValue v = ReadValue(HKEY_LOCAL_MACHINE, std::string("SYSTEM\\CurrentControlSet\\Services\\") + kName +
                                                   "\\Parameters", "StopAtShutdown");
    DWORD value = 0xFFFFFFFF;
    if (v.found && v.type == REG_DWORD && v.data.size() == sizeof value)
        memcpy(&value, v.data.data(), sizeof value);
    return value;
}

}  // namespace

TEST(ServiceSettings, DependsOnIsAListOfServiceNames)
{
    struct Case {
        const char* given;
        const char* list;   // null: refused
    };
    const std::string tooLong(257, 'n');
    const Case cases[] = {
        {"QorInst1", "QorInst1"},
        {"QorInst1;Tcpip", "QorInst1|Tcpip"},
        {" QorInst1 ; Qor Inst 2 ", "QorInst1|Qor Inst 2"},
        {"QorInst1;", nullptr},
        {";QorInst1", nullptr},
        {"a;;b", nullptr},
        {"a/b", nullptr},
        {"a\\b", nullptr},
        {"zelsetupseam", nullptr},   // the service itself, in any case
        {tooLong.c_str(), nullptr},
    };
    std::string longest(256, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        char list[1026] = {0}, reason[1100] = {0};
        bool made = DependencyList(c.given, kName, list, sizeof list, reason, sizeof reason);
        EXPECT_EQ(c.list != nullptr, made) << reason;
        if (c.list != nullptr && made)
            EXPECT_EQ(c.list, Listed(list));
    }
    char list[1026] = {0}, reason[1100] = {0};
    EXPECT_TRUE(DependencyList(longest.c_str(), kName, list, sizeof list, reason, sizeof reason));
    // A list that does not fit is refused whole, never cut.
    std::string many = longest + ";" + longest + ";" + longest + ";" + longest;
    EXPECT_FALSE(DependencyList(many.c_str(), kName, list, sizeof list, reason, sizeof reason));
    EXPECT_STREQ("is longer than 1024 characters", reason);
}

// Before anything is installed: each refusal names the property and why; a
// named service that does not exist is named.
TEST(ServiceSettings, CheckRefusesWhatCannotBeSet)
{
    ASSERT_TRUE(CreateDemandService(kName, std::string("\"") + kOwn + "\" -service " + kName));
    struct Case {
        const char* property;
        const char* value;
        const char* refusal;   // null: taken
    };
    const Case cases[] = {
        {"STOPATSHUTDOWN", "3600", nullptr},
        {"STOPATSHUTDOWN", "0", nullptr},
        {"STOPATSHUTDOWN", "3601", "the property STOPATSHUTDOWN is not a number of seconds from 0 to 3600"},
        {"STOPATSHUTDOWN", "30s", "the property STOPATSHUTDOWN is not a number of seconds from 0 to 3600"},
        {"DELAYEDSTART", "1", nullptr},
        {"DELAYEDSTART", "yes", "the property DELAYEDSTART is not 0 or 1"},
        {"DEPENDSON", kName, nullptr},
        {"DEPENDSON", "ZelNoSuchService", "the property DEPENDSON names the service 'ZelNoSuchService', which does "
                                          "not exist"},
        {"DEPENDSON", "ZelSetupSeam;ZelNoSuchService2", "names the service 'ZelNoSuchService2', which does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + "=" + c.value);
        Session session("");
        ASSERT_NE(0u, session.install());
        MsiSetPropertyA(session.install(), c.property, c.value);
        UINT result = ZelCheckServiceSettings(session.install());
        std::string log = session.Log();
        EXPECT_EQ(c.refusal == nullptr ? static_cast<UINT>(ERROR_SUCCESS) : static_cast<UINT>(ERROR_INSTALL_FAILURE),
                  result);
        if (c.refusal != nullptr)
            EXPECT_NE(std::string::npos, log.find(std::string(c.refusal))) << log;
    }
    StopAndDeleteService(kName);
}

// After -i: what each property hands to the SCM, a new service's default
// StopAtShutdown (30 s), a kept service's values left alone unless given,
// and a delayed start that the SCM refuses (as Wine's does) told in the log
// with the installation standing.
TEST(ServiceSettings, TheActionSetsWhatIsGiven)
{
    ASSERT_TRUE(CreateDemandService(kName, std::string("\"") + kOwn + "\" -service " + kName));
    SettingsWin.ChangeServiceConfigA = RecordChangeConfig;
    SettingsWin.ChangeServiceConfig2A = RecordChangeConfig2;
    const std::string service = kName;
    struct Case {
        const char* how;
        std::string data;
        DWORD failDelayed;
        std::vector<std::string> calls;
        DWORD stopAtShutdown;   // 0xFFFFFFFF: not written
        const char* told;
    };
    const Case cases[] = {
        {"new, nothing given", "//" + service + "/" + service + "/", 0, {"preshutdown 30000"}, 30,
         "Zel monitor: StopAtShutdown of the service ZelSetupSeam: 30 s."},
        {"new, all given", "120/1/" + service + "/" + service + "/QorInst1;Tcpip", 0,
         {"preshutdown 120000", "delayed 1", "dependencies QorInst1|Tcpip"}, 120,
         "Zel monitor: the service ZelSetupSeam depends on QorInst1;Tcpip."},
        {"kept, nothing given", "///" + service + "/", 0, {}, 0xFFFFFFFF, nullptr},
        {"kept, off and no delay", "0/0//" + service + "/", 0, {"delayed 0"}, 0,
         "Zel monitor: the service ZelSetupSeam starts automatically, without delay."},
        {"delayed start refused", "/1//" + service + "/", ERROR_INVALID_PARAMETER, {"delayed 1"}, 0xFFFFFFFF,
         "Zel monitor: the delayed start of the service ZelSetupSeam (DELAYEDSTART) could not be set: "
         "ChangeServiceConfig2 failed, error 87; it keeps the start it had."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        S = SettingsRecord();
        S.failDelayed = c.failDelayed;
        DeleteTree(HKEY_LOCAL_MACHINE, std::string("SYSTEM\\CurrentControlSet\\Services\\") + kName + "\\Parameters");
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string("SYSTEM\\CurrentControlSet\\Services\\") +
                                                                      kName + "\\Parameters").c_str(),
                                                 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL));
        RegCloseKey(key);
        Session session(c.data.c_str());
        ASSERT_NE(0u, session.install());
        EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), ZelSetServiceSettings(session.install()));
        EXPECT_EQ(c.calls, S.calls);
        EXPECT_EQ(c.stopAtShutdown, StopAtShutdownValue());
        std::string log = session.Log();
        if (c.told != nullptr)
            EXPECT_NE(std::string::npos, log.find(c.told)) << log;
    }
    SettingsWin = RealSettingsCalls;
    StopAndDeleteService(kName);
}
