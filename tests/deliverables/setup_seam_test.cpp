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

// The package's action that gives a kept service the rules of -i.
extern "C" UINT __stdcall ZelSetAccessRules(MSIHANDLE install);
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
        EXPECT_NE(MakeWorkdir(workdir.c_str(), workdir.c_str(), kSid, message, sizeof message), 0u);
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

// Every missing level is made with a protected list, WORKDIR itself with the
// account's modify rights; what the install made goes at its rollback only
// while it holds nothing.
TEST_F(SetupSeam, EveryMissingLevelIsMadeClosedAndTakenBackOnlyEmpty)
{
    const std::string workdir = Path("made\\a\\work");
    char made[SETUP_TEXT_SIZE], message[SETUP_MESSAGE_SIZE];
    FirstMissingLevel(workdir.c_str(), made, sizeof made);
    EXPECT_EQ(made, Path("made"));
    FirstMissingLevel(kBase, made, sizeof made);
    EXPECT_STREQ(made, "");
    FirstMissingLevel(workdir.c_str(), made, sizeof made);

    struct Case {
        const char* account;
        const char* entry;
    } cases[] = {{kSid, "(A;OICI;0x1301bf;;;S-1-5-80-1-2-3-4-5)"}, {"S-1-5-18", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        R.created.clear();
        R.set.clear();
        ASSERT_EQ(MakeWorkdir(workdir.c_str(), made, c.account, message, sizeof message), 0u)
            << message;
        EXPECT_EQ(R.created, (std::vector<std::string>{Path("made") + " " + kClosed,
                                                       Path("made\\a") + " " + kClosed,
                                                       workdir + " " + kClosed + c.entry}));
        EXPECT_NE(GetFileAttributesA(workdir.c_str()), INVALID_FILE_ATTRIBUTES);

        // Data in it: only the account's entry goes.
        const std::string data = workdir + "\\ZelMonitor.out";
        HANDLE file = CreateFileA(data.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        R.rules[workdir] = std::string(kClosed) + c.entry;
        char failed[SETUP_TEXT_SIZE];
        EXPECT_EQ(TakeBackAccess(c.account, "", workdir.c_str(), made, failed, sizeof failed), 0u);
        std::vector<std::string> takenBack;
        if (c.entry[0] != '\0')
            takenBack.push_back(workdir + " " + kClosed);
        EXPECT_EQ(R.set, takenBack);
        EXPECT_NE(GetFileAttributesA(data.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(GetFileAttributesA(made), INVALID_FILE_ATTRIBUTES);
        // Empty: every level the install made goes, and nothing above.
        ASSERT_TRUE(DeleteFileA(data.c_str()));
        EXPECT_EQ(TakeBackAccess(c.account, "", workdir.c_str(), made, failed, sizeof failed), 0u);
        EXPECT_EQ(GetFileAttributesA(made), INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(GetFileAttributesA(kBase), INVALID_FILE_ATTRIBUTES);
    }

    // Made by another owner between the check and the make, or during it,
    // at WORKDIR or above it: refused before anything more is made.
    const std::string user = std::string("O:") + kUser + kClosed;
    struct Race {
        const char* name;
        std::string level;
        bool duringTheMake;
    } races[] = {
        {"WORKDIR, before the make", workdir, false},
        {"a level above, before the make", Path("made"), false},
        {"a level above, during the make", Path("made\\a"), true},
    };
    for (const Race& r : races) {
        SCOPED_TRACE(r.name);
        RemoveTree(Path("made"));
        R.created.clear();
        R.set.clear();
        R.rules.clear();
        FirstMissingLevel(workdir.c_str(), made, sizeof made);
        ASSERT_EQ(made, Path("made"));
        if (r.duringTheMake) {
            R.madeFirst = r.level;
            R.madeFirstRules = user;
        } else {
            for (size_t i = strlen(kBase) + 1; i <= r.level.size(); ++i)
                if (i == r.level.size() || r.level[i] == '\\')
                    CreateDirectoryA(r.level.substr(0, i).c_str(), NULL);
            R.rules[r.level] = user;
        }
        EXPECT_EQ(MakeWorkdir(workdir.c_str(), made, kSid, message, sizeof message),
                  (DWORD)ERROR_ACCESS_DENIED);
        EXPECT_EQ(message, Refusal(r.level, workdir,
                                   std::string("is owned by ") + kUser +
                                       ", not by SYSTEM, the Administrators or TrustedInstaller"));
        EXPECT_EQ(GetFileAttributesA(workdir.c_str()), r.level == workdir ? FILE_ATTRIBUTE_DIRECTORY
                                                                          : INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(R.set.empty());
        R.madeFirst.clear();
    }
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
        EXPECT_EQ(TakeBackAccess(kSid, c.path == log ? log.c_str() : "", kBase, "", failed,
                                 sizeof failed), 0u);
        std::vector<std::string> expected = {c.path + " " + c.granted, c.path + " " + c.before};
        if (c.path == log)
            expected.push_back(std::string(kBase) + " " + kClosed);   // WORKDIR: no entry to take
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
