// The installer helper's routines with its security and service calls seen
// through the seam. Wine keeps no file or service access lists: what the
// helper hands to those calls is read here as SDDL, and the lists it reads
// are the test's own. Folders and services are Wine's real ones.
#include "zelsetup.h"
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
    std::vector<std::string> set;           // "<path> <SDDL>" as SetNamedSecurityInfo got it
    std::map<std::string, std::string> rules;   // what GetNamedSecurityInfo gives, by path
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
    R.created.push_back(std::string(path) + " " +
                        (attributes != NULL ? Sddl(attributes->lpSecurityDescriptor) : "inherited"));
    return RealSetupCalls.CreateDirectoryA(path, NULL);
}

DWORD WINAPI GiveRules(LPCSTR path, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL* dacl,
                       PACL*, PSECURITY_DESCRIPTOR* descriptor)
{
    if (R.failRead != 0)
        return R.failRead;
    auto found = R.rules.find(path);
    std::string rules = found != R.rules.end() ? found->second : kClosed;
    if (rules == kNullList) {
        *descriptor = LocalAlloc(LPTR, sizeof(SECURITY_DESCRIPTOR));
        InitializeSecurityDescriptor(*descriptor, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(*descriptor, TRUE, NULL, FALSE);
        *dacl = NULL;
        return ERROR_SUCCESS;
    }
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(rules.c_str(), SDDL_REVISION_1,
                                                              descriptor, NULL))
        return GetLastError();
    BOOL present = FALSE, defaulted = FALSE;
    GetSecurityDescriptorDacl(*descriptor, &present, dacl, &defaulted);
    return ERROR_SUCCESS;
}

DWORD WINAPI RecordRules(LPSTR path, SE_OBJECT_TYPE, SECURITY_INFORMATION what, PSID, PSID,
                         PACL dacl, PACL)
{
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE);
    if (what & PROTECTED_DACL_SECURITY_INFORMATION)
        SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    R.set.push_back(std::string(path) + " " + Sddl(&descriptor));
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
        Win.GetNamedSecurityInfoA = GiveRules;
        Win.SetNamedSecurityInfoA = RecordRules;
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

// An existing WORKDIR is refused, before anything is installed, when an
// entry lets ordinary users write or create files there, on the folder or
// only on what it holds; the message names the folder, the group and the
// rights. Its rules are only read.
TEST_F(SetupSeam, AnExistingWorkdirOpenToUsersIsRefused)
{
    const std::string folder = kBase;
    const std::string refused = "Zel monitor: the folder " + folder + " (WORKDIR) lets ";
    const std::string tail = "; nothing has been installed, and its rules are left as they are.";
    struct Case {
        const char* name;
        std::string rules;
        DWORD failRead;
        std::string message;   // empty: accepted
    } cases[] = {
        {"closed", "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;S-1-5-19)"
                   "(A;OICI;0x1200a9;;;BU)(A;OICIIO;GA;;;CO)", 0, ""},
        {"denied to users", "D:(D;OICI;FA;;;BU)(A;OICI;FA;;;SY)", 0, ""},
        {"as ProgramData's subfolders", "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
                                        "(A;CI;0x116;;;BU)(A;OICIIO;GA;;;CO)", 0,
         refused + "Users create or write files, create folders or append (rights 0x00000006)" + tail},
        {"authenticated users modify", "D:(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;AU)", 0,
         refused + "Authenticated Users create or write files, create folders or append, delete it "
                   "(rights 0x00010006)" + tail},
        {"everyone writes what it holds", "D:(A;OICI;FA;;;SY)(A;OIIO;GW;;;WD)", 0,
         refused + "Everyone write (rights 0x40000000)" + tail},
        {"interactive changes its rules", "D:(A;;WD;;;IU)", 0,
         refused + "Interactive change its rules (rights 0x00040000)" + tail},
        {"no list at all", kNullList, 0, refused + "Everyone do anything (rights 0x10000000)" + tail},
        {"unreadable", kClosed, ERROR_ACCESS_DENIED,
         "Zel monitor: the access rules of the folder " + folder +
             " (WORKDIR) cannot be read, error 5; nothing has been installed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R.rules[folder] = c.rules;
        R.failRead = c.failRead;
        char message[SETUP_MESSAGE_SIZE];
        EXPECT_EQ(WorkdirClosed(folder.c_str(), message, sizeof message), c.message.empty());
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(R.set.empty()) << R.set[0];
    }
    // A folder that does not exist is made by the install.
    char message[SETUP_MESSAGE_SIZE];
    R.failRead = ERROR_ACCESS_DENIED;
    EXPECT_TRUE(WorkdirClosed(Path("missing").c_str(), message, sizeof message));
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

    // Made by someone else between the check and the install, and open to
    // users: refused, its rules untouched.
    ASSERT_TRUE(CreateDirectoryA(Path("made").c_str(), NULL));
    R.rules[Path("made")] = "D:(A;OICI;FA;;;WD)";
    R.set.clear();
    EXPECT_EQ(MakeWorkdir(Path("made").c_str(), Path("made").c_str(), kSid, message, sizeof message),
              (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(std::string(message).find("Zel monitor: the folder " + Path("made") + " (WORKDIR) lets Everyone"),
              0u) << message;
    EXPECT_TRUE(R.set.empty());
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
}

}  // namespace
