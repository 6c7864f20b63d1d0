// The console routines with chosen platform calls failing through the seam:
// the paths Wine cannot produce, and what each leaves in the log, the event
// log and the registry. Calls not replaced go to Wine's real registry and SCM.
#include "control.h"
#include "eventlog.h"
#include "fault_walk.h"
#include "frame.h"
#include "install.h"
#include "logfile.h"
#include "platform.h"
#include "registry.h"
#include "state.h"
#include "texts.h"
#include "textutil.h"
#include "wintest.h"

#include <gtest/gtest.h>
#include <string.h>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace wintest;

namespace {

// The service name that the fixture writes into ServiceName and that the tests pass to the console
// routines. The key paths below spell it out again, as do the expected log lines and call texts
// further down, so a new name has to be changed in those places together. The fixture deletes the
// service and the keys of this name before and after each case, so it must not be the name of a
// service in real use.
const char kName[] = "ZelSeamTest";
const char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\ZelSeamTest";
const char kParametersKey[] = "SYSTEM\\CurrentControlSet\\Services\\ZelSeamTest\\Parameters";
const char kEventKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\ZelSeamTest";
// Scratch key for reading values back. It lies outside the Services tree, so the values of
// ReadRegistryStringHandsBackOnlyWholeTerminatedTexts do not mix with a service's own. CleanUp
// deletes it like the others.
const char kTestKey[] = "SOFTWARE\\ZelSeamTest";
// The blank in "Program Files" matters: it makes the install quote the program's path in the
// service's command line, which CreationGetsTheFixedArgumentsAndNoPasswordWhereTheAccountHasNone
// checks.
const char kModulePath[] = "C:\\Program Files\\Zel\\ZelService.exe";

// Made-up values that no SCM has handed out. They may reach replaced calls and nothing else, so a
// test that installs FakeManager also replaces CloseServiceHandle, OpenServiceA and whatever else
// would take the handle. FakeClose recognises the two by value to name them in the call list.
SC_HANDLE const kManager = (SC_HANDLE)0x1001;
SC_HANDLE const kService = (SC_HANDLE)0x1002;

// What the replaced calls saw and what they are to do.
struct Recorded {
    // Several tests compare this whole list, so a replacement that adds an entry here changes what
    // those tests expect. Not every replacement adds one: SometimesRefuseSetValue, for example,
    // leaves no trace.
    std::vector<std::string> calls;   // in order, with their arguments
    std::string eventSource;
    struct Event {
        std::string source;
        DWORD id;
        WORD type;
        std::string text;
    };
    std::vector<Event> events;
    std::string password;             // as CreateService received it
    // RecordSecurity compares its handle with this one, which shows that the access rules go to
    // the service just created and not to a handle opened otherwise.
    SC_HANDLE created = NULL;         // what CreateService gave
    std::string accessRules;          // as SetServiceObjectSecurity received them, in SDDL
    // 0 lets the call succeed. It is separate from failCode so that a case can refuse the rules
    // and the later DeleteService independently.
    DWORD failSecurity = 0;           // SetServiceObjectSecurity fails with this
    // The last error that the Refuse... calls of the SCM and RecordRecovery set. One field serves
    // them all, so a case that lets two of them fail gives both the same code.
    DWORD failCode = 0;
    // Compared with the value's name alone, whatever key it belongs to. Left empty, it matches
    // none of the named values that the install writes, so nothing is refused.
    std::string failValue;            // RegSetValueExA of this value fails
    std::string failKey;              // RegCreateKeyExA of this key fails
    std::map<std::string, std::string> keyRules;   // SDDL of the keys made with a list, by path
    std::vector<std::string> recovery;   // the recovery asked for, call by call
    // 0 refuses nothing, because the two recovery levels that the install uses are not 0.
    DWORD recoveryFailLevel = 0;      // ChangeServiceConfig2A of this level fails
} R;

// Gives a handle that is neither kManager nor kService a text of its own in the call list, so an
// unexpected close shows up as a difference instead of passing for a known one.
std::string Hex(const void* p)
{
    char text[32];
    snprintf(text, sizeof text, "%p", p);
    return text;
}

// ReportEvent receives a handle and no source name. The name is therefore kept here, and
// RecordReport attaches the latest one to the event. The real call still supplies the handle, so
// that whatever the program does with it afterwards works on a real one.
HANDLE WINAPI RecordRegisterSource(LPCSTR server, LPCSTR source)
{
    R.eventSource = source;
    return RealPlatformCalls.RegisterEventSourceA(server, source);
}

// Takes the event without passing it on, so no entry reaches the system's event log, and reports
// success to the program. The source comes from the RecordRegisterSource call before it; the two
// belong together and Begin installs both.
BOOL WINAPI RecordReport(HANDLE, WORD type, WORD category, DWORD id, PSID user, WORD count,
                         DWORD dataSize, LPCSTR* strings, LPVOID data)
{
    // One insertion string, nothing else.
    EXPECT_EQ(category, 0);
    EXPECT_EQ(user, (PSID)NULL);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(dataSize, 0u);
    EXPECT_EQ(data, (LPVOID)NULL);
    // The text is copied into a string here, since the caller's pointers need not outlive the
    // call. The check of count keeps strings[0] from being read when no text was passed.
    R.events.push_back({R.eventSource, id, type, count > 0 ? strings[0] : ""});
    return TRUE;
}

// Records the recovery asked for, and accepts it as Windows does (Wine keeps
// none): "actions <reset period> <type>/<delay>..." and "flag <value>".
BOOL WINAPI RecordRecovery(SC_HANDLE service, DWORD level, LPVOID info)
{
    // Asked directly and not through the seam: a closed or made-up handle would fail here. It
    // proves that the recovery is requested while the new service's handle is still open.
    SERVICE_STATUS status;
    EXPECT_TRUE(QueryServiceStatus(service, &status)) << "not a handle of the new service";
    std::string call;
    if (level == SERVICE_CONFIG_FAILURE_ACTIONS) {
        // The type behind info depends on the level, so the cast is right only inside this branch.
        // The reboot message and the command are added to the text only when set, which makes an
        // unwanted one show up as a difference in the expected "actions ..." line.
        const SERVICE_FAILURE_ACTIONSA* a = static_cast<const SERVICE_FAILURE_ACTIONSA*>(info);
        call = "actions " + std::to_string(a->dwResetPeriod);
        if (a->lpRebootMsg != NULL)
            call += std::string(" reboot message '") + a->lpRebootMsg + "'";
        if (a->lpCommand != NULL)
            call += std::string(" command '") + a->lpCommand + "'";
        // Three actions of type 1 with 60000, 60000 and 300000 ms after a reset period of 86400 s
        // give "actions 86400 1/60000 1/60000 1/300000".
        for (DWORD i = 0; i < a->cActions; ++i)
            call += " " + std::to_string(a->lpsaActions[i].Type) + "/" +
                    std::to_string(a->lpsaActions[i].Delay);
    } else if (level == SERVICE_CONFIG_FAILURE_ACTIONS_FLAG) {
        call = "flag " + std::to_string(
                             static_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(info)->fFailureActionsOnNonCrashFailures);
    } else {
        call = "level " + std::to_string(level);
    }
    // Recorded before the refusal below, so a refused request is in the list too. A case can then
    // tell a request that was refused from one that was not made at all.
    R.recovery.push_back(call);
    if (level == R.recoveryFailLevel) {
        SetLastError(R.failCode);
        return FALSE;
    }
    return TRUE;
}

// Records the access asked for, in decimal, and fails with R.failCode. Since no handle is given, a
// correct caller has nothing to close; with FakeClose in place, a stray close would appear in
// R.calls.
SC_HANDLE WINAPI RefuseManager(LPCSTR, LPCSTR, DWORD access)
{
    R.calls.push_back("OpenSCManager " + std::to_string(access));
    SetLastError(R.failCode);
    return NULL;
}

// Stands for a local SCM that grants whatever is asked. Machine and database must be NULL, that
// is, this computer and the active database.
SC_HANDLE WINAPI FakeManager(LPCSTR machine, LPCSTR database, DWORD access)
{
    R.calls.push_back("OpenSCManager " + std::to_string(access));
    EXPECT_EQ(machine, (LPCSTR)NULL);
    EXPECT_EQ(database, (LPCSTR)NULL);
    return kManager;
}

SC_HANDLE WINAPI FakeOpenService(SC_HANDLE, LPCSTR name, DWORD access)
{
    R.calls.push_back(std::string("OpenService ") + name + " " + std::to_string(access));
    return kService;
}

// Goes through FakeOpenService so that a refused and a granted open leave the same text in the
// list. The last error is set after the recording, directly before the return, so that nothing in
// between can overwrite it.
SC_HANDLE WINAPI RefuseOpenService(SC_HANDLE manager, LPCSTR name, DWORD access)
{
    FakeOpenService(manager, name, access);
    SetLastError(R.failCode);
    return NULL;
}

// Closes nothing, which is what the made-up handles need. The name in the entry lets the tests
// check the order as well: the expected lists have the service closed before the manager, and no
// service close where the open had failed.
BOOL WINAPI FakeClose(SC_HANDLE handle)
{
    R.calls.push_back(handle == kManager ? "Close manager" : handle == kService ? "Close service"
                                                                               : "Close " + Hex(handle));
    return TRUE;
}

BOOL WINAPI FakeDelete(SC_HANDLE)
{
    R.calls.push_back("DeleteService");
    return TRUE;
}

BOOL WINAPI RefuseDelete(SC_HANDLE handle)
{
    FakeDelete(handle);
    SetLastError(R.failCode);
    return FALSE;
}

// Deletes the service in Wine's SCM and records that the program asked for it. RealServiceExists
// can then check the effect and R.calls the order.
BOOL WINAPI RecordRealDelete(SC_HANDLE handle)
{
    R.calls.push_back("DeleteService");
    return DeleteService(handle);
}

// Used with a service that really exists: as the real DeleteService is not called, the service is
// still there afterwards, and the test expects RealServiceExists to say so.
BOOL WINAPI RefuseRealDelete(SC_HANDLE handle)
{
    FakeDelete(handle);
    SetLastError(R.failCode);
    return FALSE;
}

// The arguments are joined with blanks after their count: "a b" and "c" give "StartService 2 a b
// c", where the 2 shows that "a b" was passed as one argument. A NULL array adds " null", so a
// start without arguments reads "StartService 0 null".
BOOL WINAPI FakeStart(SC_HANDLE, DWORD count, LPCSTR* args)
{
    std::string call = "StartService " + std::to_string(count);
    for (DWORD i = 0; i < count; ++i)
        call += std::string(" ") + args[i];
    R.calls.push_back(call + (args == NULL ? " null" : ""));
    return TRUE;
}

BOOL WINAPI RefuseStart(SC_HANDLE handle, DWORD count, LPCSTR* args)
{
    FakeStart(handle, count, args);
    SetLastError(R.failCode);
    return FALSE;
}

// ControlService writes the service's status through this pointer, so NULL would not do with the
// real call. The structure is left as the caller passed it; nothing may be read from it after this
// fake.
BOOL WINAPI FakeControl(SC_HANDLE, DWORD control, LPSERVICE_STATUS status)
{
    R.calls.push_back("ControlService " + std::to_string(control));
    EXPECT_NE(status, (LPSERVICE_STATUS)NULL);
    return TRUE;
}

BOOL WINAPI RefuseControl(SC_HANDLE handle, DWORD control, LPSERVICE_STATUS status)
{
    FakeControl(handle, control, status);
    SetLastError(R.failCode);
    return FALSE;
}

// Turns the arguments into one text, separated by "|", so that a case compares them in a single
// step. Access and type are hexadecimal, start type and error control decimal. Optional pointers
// appear as "null", which keeps a missing group, tag or dependency list apart from an empty text.
SC_HANDLE WINAPI RefuseCreate(SC_HANDLE manager, LPCSTR name, LPCSTR display, DWORD access,
                              DWORD type, DWORD start, DWORD errorControl, LPCSTR binaryPath,
                              LPCSTR group, LPDWORD tag, LPCSTR dependencies, LPCSTR account,
                              LPCSTR password)
{
    char call[2048];
    snprintf(call, sizeof call, "CreateService %s|%s|%lX|%lX|%lu|%lu|%s|%s|%s|%s|%s", name,
             display, (unsigned long)access, (unsigned long)type, (unsigned long)start,
             (unsigned long)errorControl, binaryPath, group ? group : "null",
             tag ? "tag" : "null", dependencies ? dependencies : "null", account);
    R.calls.push_back(call);
    // Kept out of the call text and held apart as "null" or the text itself: an empty password and
    // no password at all are different requests to CreateService, and the cases expect one or the
    // other depending on the account.
    R.password = password ? password : "null";
    (void)manager;
    SetLastError(R.failCode);
    return NULL;
}

// Creates the service for real and keeps the handle for RecordSecurity. Only the name of the call
// goes into the list, because the arguments are checked with RefuseCreate elsewhere.
SC_HANDLE WINAPI RecordCreate(SC_HANDLE manager, LPCSTR name, LPCSTR display, DWORD access,
                              DWORD type, DWORD start, DWORD errorControl, LPCSTR binaryPath,
                              LPCSTR group, LPDWORD tag, LPCSTR dependencies, LPCSTR account,
                              LPCSTR password)
{
    R.calls.push_back("CreateService");
    R.created = RealPlatformCalls.CreateServiceA(manager, name, display, access, type, start,
                                                 errorControl, binaryPath, group, tag,
                                                 dependencies, account, password);
    return R.created;
}

// Wine keeps no access rules: what the install hands over is read here.
BOOL WINAPI RecordSecurity(SC_HANDLE service, SECURITY_INFORMATION what,
                           PSECURITY_DESCRIPTOR descriptor)
{
    R.calls.push_back("SetServiceObjectSecurity");
    EXPECT_EQ(service, R.created);
    EXPECT_EQ(what, (SECURITY_INFORMATION)DACL_SECURITY_INFORMATION);
    // A descriptor is binary and cannot be compared conveniently, so it is turned back into SDDL.
    // The conversion allocates the text, which LocalFree must release. If it fails, accessRules
    // stays empty and the comparison in the test fails.
    char* sddl = NULL;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &sddl,
                                                             NULL)) {
        R.accessRules = sddl;
        LocalFree(sddl);
    }
    if (R.failSecurity != 0) {
        SetLastError(R.failSecurity);
        return FALSE;
    }
    return TRUE;
}

// The error set is 8, the "error code = 8" that the install is expected to log. The output pointer
// is cleared, so the caller gets no descriptor that it could use or free.
BOOL WINAPI FailConversion(LPCSTR, DWORD, PSECURITY_DESCRIPTOR* descriptor, PULONG)
{
    *descriptor = NULL;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}

// Records each key's path, class, options and access, keeps its access list as SDDL, and then
// either refuses the key or creates it for real. The recording comes first, so refused keys are in
// R.calls as well. With failKey empty nothing is refused and it serves as a plain recorder.
LSTATUS WINAPI SometimesRefuseCreateKey(HKEY root, LPCSTR path, DWORD reserved, LPSTR keyClass,
                                        DWORD options, REGSAM access,
                                        const LPSECURITY_ATTRIBUTES security, PHKEY key,
                                        LPDWORD disposition)
{
    char call[1024];
    snprintf(call, sizeof call, "RegCreateKeyEx %s|%s|%lu|%lX", path, keyClass ? keyClass : "null",
             (unsigned long)options, (unsigned long)access);
    R.calls.push_back(call);
    // A key made without a security descriptor gets no entry in keyRules. Reading a missing entry
    // with [] yields an empty text, which differs from any expected list, so a key made without
    // its list is noticed.
    char* sddl = NULL;
    if (security != NULL && security->lpSecurityDescriptor != NULL &&
        ConvertSecurityDescriptorToStringSecurityDescriptorA(security->lpSecurityDescriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &sddl, NULL)) {
        R.keyRules[path] = sddl;
        LocalFree(sddl);
    }
    // The error is the return value, as with the registry calls of Windows, and the last error is
    // not touched. The whole path is compared: refusing the service's key does not refuse its
    // Parameters or Status subkey.
    if (R.failKey == path)
        return ERROR_ACCESS_DENIED;
    return RealPlatformCalls.RegCreateKeyExA(root, path, reserved, keyClass, options, access,
                                             security, key, disposition);
}

// Refuses one value by name and writes the others for real. That lets
// RegistryFailuresDuringInstall check that the install goes on to the remaining parameters after
// one has failed.
LSTATUS WINAPI SometimesRefuseSetValue(HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                                       const BYTE* data, DWORD size)
{
    if (R.failValue == name)
        return ERROR_ACCESS_DENIED;
    return RealPlatformCalls.RegSetValueExA(key, name, reserved, type, data, size);
}

// Records the attempt even when the key does not exist, and the real call then decides the result.
// The removal of a service without an event source relies on this: the call is in the list and its
// failure in the log.
LSTATUS WINAPI RecordDeleteKey(HKEY root, LPCSTR path)
{
    R.calls.push_back(std::string("RegDeleteKey ") + path);
    return RealPlatformCalls.RegDeleteKeyA(root, path);
}

// The bytes that GiveUnterminated hands out as a value's data. A test sets it before each read;
// its length is the size the value seems to have.
std::string Unterminated;

// Answers like a registry value stored without its terminating zero. Data as long as the buffer
// still counts as fitting: 16 bytes into a buffer of 16 succeed and leave no room for a zero,
// which is the case the caller has to detect by itself.
LSTATUS WINAPI GiveUnterminated(HKEY, LPCSTR, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    *type = REG_SZ;
    if (Unterminated.size() > *size)
        return ERROR_MORE_DATA;
    memcpy(data, Unterminated.data(), Unterminated.size());
    *size = (DWORD)Unterminated.size();
    return ERROR_SUCCESS;
}

// Calls the SCM directly and not through the seam, so it works whatever a test has put into Win. A
// service that does not exist is no error: the open then gives NULL and the deletion is skipped.
void DeleteRealService()
{
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceA(manager, kName, SERVICE_ALL_ACCESS);
    if (service != NULL) {
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

// Opens the service with the small right to query its configuration, which is enough to learn
// whether it exists. After the close the handle is only compared with NULL, not used.
bool RealServiceExists()
{
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceA(manager, kName, SERVICE_QUERY_CONFIG);
    if (service != NULL)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != NULL;
}

// Prepares the registry as an earlier install would have left it: an event source that existed
// before, or a recorded logon right. RegCreateKeyEx also makes the missing keys on the way. An
// ASSERT in here leaves this function only; the calling test goes on with a failure noted.
void CreateKeyWithValue(const char* path, const char* value, const char* data)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                              NULL), ERROR_SUCCESS);
    // The + 1 stores the terminating zero with the text, as REG_EXPAND_SZ values are meant to have
    // it.
    ASSERT_EQ(RegSetValueExA(key, value, 0, REG_EXPAND_SZ, (const BYTE*)data,
                             (DWORD)strlen(data) + 1), ERROR_SUCCESS);
    RegCloseKey(key);
}

// Adds the prefix that the log's lines carry. The line end is missing on purpose, because LogLines
// gives the lines without it.
std::string Log(const char* text) { return std::string("Service wrapper: ") + text; }

// A log text of the program as a line of the log (without its line end).
std::string Line(const char* text)
{
    // The program's log texts end in a line feed, while the lines read back from the log do not.
    // One line feed at the end is taken off; a text without one, or an empty one, stays as it is.
    std::string line = text;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// The install arguments with the given parameters after the instance name.
struct Arguments {
    // Owns the texts, while pointers refers to their characters. After construction neither may
    // change: a longer text or a copied Arguments object would leave pointers into the wrong
    // memory. The tests therefore build it in place and pass Vector() on at once.
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    explicit Arguments(std::vector<std::string> t) : texts(std::move(t))
    {
        // The loop runs by reference, since a copy of the string would be gone after each round.
        // &s[0] gives writable characters, as the char** of the console routines asks for.
        for (std::string& s : texts)
            pointers.push_back(&s[0]);
        // Closes the list with NULL as the argv of main does. Count() leaves it out, so argv[argc]
        // is NULL for the routines too.
        pointers.push_back(NULL);
    }
    int Count() const { return (int)texts.size(); }
    char** Vector() { return pointers.data(); }
};

// The order is fixed and InstallRefusesTextsThatDoNotFit replaces entries by position: 2 is the
// service's name, 3 the display name, 4 the executable, 5 the working directory, 6 the account, 7
// the password, 8 the instance. Parameters for the monitor are appended after position 8.
std::vector<std::string> InstallArguments(const std::string& account = "LocalSystem",
                                          const std::string& password = "pw")
{
    return {"ZelService.exe", "-i", kName, "Zel Seam", "C:\\mon\\java.exe", "C:\\mon",
            account, password, "QOR1"};
}

// Gives each test, and through Reset each case of a table, a fresh record, an unchanged seam, an
// empty log and a machine without the test's service and keys. Begin and End do the work so that a
// test can call them itself; FaultWalk does this to count handles between the two.
class ConsoleSeam : public ::testing::Test {
protected:
    std::string logPath;

    void SetUp() override { Begin(); }
    void TearDown() override { End(); }

    // Each case of a table starts afresh.
    void Reset()
    {
        // End must come first: it closes the log, which Begin then deletes and opens anew.
        // Replacements made before a Reset are lost, so a case sets its own afterwards.
        End();
        Begin();
    }

    void Begin()
    {
        // Also clears the failure settings, so a case starts with every call succeeding and sets
        // only what it wants refused.
        R = Recorded();
        // Starting from the real table undoes whatever an earlier case replaced. The three
        // replacements below then apply to all tests of this fixture: events are recorded instead
        // of reported, and the recovery, which Wine does not keep, is accepted.
        Win = RealPlatformCalls;
        Win.RegisterEventSourceA = RecordRegisterSource;
        Win.ReportEventA = RecordReport;
        Win.ChangeServiceConfig2A = RecordRecovery;
        logPath = BinDir() + "console_seam_test.log";
        DeleteFileA(logPath.c_str());
        // Opened here directly and not with OpenLog, so the log's own opening rules play no part
        // in most tests. LogFileName is not set by this; tests that need the name copy logPath
        // there.
        LogFile = fopen(logPath.c_str(), "a");
        ASSERT_NE(LogFile, (FILE*)NULL);
        // These three globals belong to the program and would otherwise be filled when it starts.
        // The tests call the console routines without that start, so the values have to be put
        // there first. Some tests overwrite them with long or empty texts, and the next Begin puts
        // them right again.
        strcpy(ServiceName, kName);
        strcpy(ModulePath, kModulePath);
        strcpy(CurrentDirectory, "C:\\inst");
        // Done at the start as well as at the end, so that what an interrupted run left behind
        // cannot change the result of this one.
        CleanUp();
    }

    void End()
    {
        Win = RealPlatformCalls;
        // A test may have closed the log itself or failed to open it, and then LogFile is NULL.
        // Setting it to NULL afterwards keeps a second End, as in FaultWalk, from closing the file
        // twice.
        if (LogFile != NULL)
            fclose(LogFile);
        LogFile = NULL;
        CleanUp();
    }

    static void CleanUp()
    {
        DeleteRealService();
        DeleteTree(HKEY_LOCAL_MACHINE, kEventKey);
        DeleteTree(HKEY_LOCAL_MACHINE, kServiceKey);
        DeleteTree(HKEY_LOCAL_MACHINE, kTestKey);
    }

    std::vector<std::string> LogLines()
    {
        // The fixture's FILE buffers its output, so it is flushed before the file is read by name.
        // LogFile must be open when this is called.
        fflush(LogFile);
        return Lines(ReadFileBytes(logPath));
    }
};

// Lets CreateService fail with several codes and checks the two lines logged, the missing event
// and the registry. The install has made its event source before it reaches CreateService, so it
// must take it back on failure, but only if the source was not there before.
TEST_F(ConsoleSeam, FailedCreationLogsCodeAndTextAndRemovesOnlyItsOwnEventSource)
{
    struct Case {
        DWORD code;
        const char* text;
        bool sourceExisted;
    };
    // 4711 stands for a code that has no text of its own and gets the general wording. In the last
    // case the service exists already, and its event source is created beforehand by the test.
    const Case cases[] = {
        {ERROR_ACCESS_DENIED, CREATE_ERROR_5, false},
        {ERROR_INVALID_SERVICE_ACCOUNT, CREATE_ERROR_1057, false},
        {ERROR_DUPLICATE_SERVICE_NAME, CREATE_ERROR_1078, false},
        {4711, "Unknown service creation error", false},
        // An existing service of that name keeps its event source.
        {ERROR_SERVICE_EXISTS, CREATE_ERROR_1073, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Reset();
        if (c.sourceExisted)
            CreateKeyWithValue(kEventKey, "EventMessageFile", "D:\\old\\Zelmsg.dll");
        R.failCode = c.code;
        Win.CreateServiceA = RefuseCreate;
        Arguments a(InstallArguments());

        EXPECT_EQ(InstallMode(a.Count(), a.Vector()), -1);
        char codeLine[512];
        // This line gives the code in decimal, whereas the "error code =" lines of other failures
        // are hexadecimal: ERROR_SERVICE_DOES_NOT_EXIST, 1060, appears there as 424.
        snprintf(codeLine, sizeof codeLine,
                 "Service wrapper: CreateService error code '%lu', message: %s.",
                 (unsigned long)c.code, c.text);
        EXPECT_EQ(LogLines(), (std::vector<std::string>{
            Log("Failed to create service 'ZelSeamTest' due to system CreateService() procedure."),
            codeLine}));
        EXPECT_TRUE(R.events.empty());
        // The key exists afterwards exactly when it existed before: made by this run it is gone,
        // made earlier it has stayed.
        EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, kEventKey), c.sourceExisted);
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kParametersKey));
    }
}

// Follows the account and the typed password to the arguments of CreateService. LocalSystem gets
// an empty password, virtual and service accounts get none, and other accounts get what was typed.
// The comparison ignores case.
TEST_F(ConsoleSeam, CreationGetsTheFixedArgumentsAndNoPasswordWhereTheAccountHasNone)
{
    struct Case {
        const char* account;
        const char* typed;
        const char* passed;   // "null": no password at all
    };
    // The last two rows guard against loose matching: "LocalServiceX" merely begins like a
    // built-in account, and "ZELDOM\NT SERVICE" has the words in the wrong place. Both are
    // ordinary accounts and keep their password.
    const Case cases[] = {
        {"LocalSystem", "secret", ""},
        {"localSYSTEM", "secret", ""},
        {".\\zeluser", "secret", "secret"},
        {"NT SERVICE\\ZelSeamTest", "secret", "null"},
        {"nt service\\ZelSeamTest", "", "null"},
        {"NT AUTHORITY\\LocalService", "secret", "null"},
        {"nt authority\\networkservice", "NULL", "null"},
        {"NT AUTHORITY\\LocalServiceX", "secret", "secret"},
        {"ZELDOM\\NT SERVICE", "secret", "secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        // Only the record is renewed, not the whole fixture. That is enough here, because the
        // refused creation leaves no service and the log is not looked at; the record must be
        // fresh so that exactly one call is counted.
        R = Recorded();
        R.failCode = ERROR_SERVICE_EXISTS;
        Win.CreateServiceA = RefuseCreate;
        Arguments a(InstallArguments(c.account, c.typed));
        EXPECT_EQ(InstallMode(a.Count(), a.Vector()), -1);
        // An ASSERT, since the next line reads calls[0] and would go beyond an empty list.
        ASSERT_EQ(R.calls.size(), 1u);
        EXPECT_EQ(R.calls[0], std::string("CreateService ZelSeamTest|Zel Seam|F01FF|10|2|1|"
                                          "\"C:\\Program Files\\Zel\\ZelService.exe\" -service "
                                          "ZelSeamTest|null|null|null|") + c.account);
        EXPECT_EQ(R.password, c.passed);
    }
}

// Only SYSTEM and Administrators may control the service; other users may
// look. Rules that cannot be set fail the install: the service just created
// goes again (under the SCM's default rules users could restart the monitor
// with controls 128 to 255), with nothing else written; its event source too.
TEST_F(ConsoleSeam, InstallSetsTheAccessRulesRightAfterCreationOrRemovesTheService)
{
    // For a service RP is the right to start, WP to stop and CR to send user-defined controls. The
    // entries of SYSTEM (SY) and Administrators (BA) have them; those of interactive users (IU),
    // services (SU) and authenticated users (AU) do not, and keep only the rights to query. The
    // order of entries counts, as the text is compared whole.
    const std::string rules =
        "D:(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"
        "(A;;CCLCSWLORC;;;IU)(A;;CCLCSWLORC;;;SU)(A;;CCLCSWLORC;;;AU)";
    const std::string installed = Log("Service ZelSeamTest has been successfully installed.");
    const std::string removed = "; the service has been removed again and is not installed.";
    struct Case {
        const char* name;
        bool failConversion;
        DWORD failSet;
        bool failDelete;
        std::vector<std::string> calls;
        std::vector<std::string> log;
    };
    // The call lists show how far each run gets: a failed conversion goes from the creation
    // straight to the removal without a SetServiceObjectSecurity. In the last row the removal is
    // refused too, and both failures are logged, in the order in which they happened.
    const Case cases[] = {
        {"set", false, 0, false, {"CreateService", "SetServiceObjectSecurity"}, {installed}},
        {"refused", false, ERROR_ACCESS_DENIED, false,
         {"CreateService", "SetServiceObjectSecurity", "DeleteService"},
         {Log((std::string("SetServiceObjectSecurity failed, error code = 5") + removed).c_str())}},
        {"not converted", true, 0, false, {"CreateService", "DeleteService"},
         {Log((std::string("ConvertStringSecurityDescriptorToSecurityDescriptor failed, error code = 8") + removed).c_str())}},
        {"refused, and so is the removal", false, ERROR_ACCESS_DENIED, true,
         {"CreateService", "SetServiceObjectSecurity", "DeleteService"},
         {Log((std::string("SetServiceObjectSecurity failed, error code = 5") + removed).c_str()),
          Log("Failed to remove service ZelSeamTest due to system DeleteService() procedure.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Win.CreateServiceA = RecordCreate;
        Win.SetServiceObjectSecurity = RecordSecurity;
        R.failSecurity = c.failSet;
        if (c.failConversion)
            Win.ConvertStringSecurityDescriptorToSecurityDescriptorA = FailConversion;
        bool fails = c.failSet != 0 || c.failConversion;
        // The real removal, recorded; a refused one leaves the service.
        Win.DeleteService = c.failDelete ? RefuseRealDelete : RecordRealDelete;
        // Read only by RefuseRealDelete here; the code for the refused rules comes from
        // failSecurity.
        R.failCode = ERROR_ACCESS_DENIED;
        Arguments a(InstallArguments());
        EXPECT_EQ(InstallMode(a.Count(), a.Vector()), fails ? -1 : 0);
        EXPECT_EQ(R.calls, c.calls);
        EXPECT_EQ(LogLines(), c.log);
        // When the conversion fails, RecordSecurity is not reached and there are no rules to
        // compare.
        if (!c.failConversion) {
            EXPECT_EQ(R.accessRules, rules);
        }
        // The service is there after a good install, and also after a failed one whose removal was
        // refused. The parameters and the event source, in contrast, are missing after any
        // failure.
        EXPECT_EQ(RealServiceExists(), !fails || c.failDelete);
        EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, kParametersKey), !fails);
        EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, kEventKey), !fails);
        EXPECT_EQ(R.events.size(), fails ? 0u : 1u);
        if (!fails) {
            // The length 5 takes the terminating zero into the expected text: the stored value has
            // the four characters of QOR1 and a zero.
            EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kParametersKey, "QorInstance").data,
                      std::string("QOR1", 5));
        }
    }
}

// Sends install, remove, start and stop in turn against an SCM that refuses to open. There is no
// Reset in between, so the log and the events add up over the four parts, while R.calls is cleared
// before each new part.
TEST_F(ConsoleSeam, RefusedServiceManager)
{
    R.failCode = ERROR_ACCESS_DENIED;
    Win.OpenSCManagerA = RefuseManager;
    // Nothing has been opened, so nothing may be closed. A close would be recorded and would break
    // the comparisons of R.calls below.
    Win.CloseServiceHandle = FakeClose;
    const std::string refused = Log("OpenSCManager failed, error code = 5");
    const std::string allAccess = "OpenSCManager " + std::to_string(SC_MANAGER_ALL_ACCESS);

    // Install: the event source was made by this run and goes again.
    Arguments a(InstallArguments());
    EXPECT_EQ(InstallMode(a.Count(), a.Vector()), -1);
    EXPECT_EQ(LogLines(), std::vector<std::string>{refused});
    // The install asks for 2, the right to create a service, and no more. The other three requests
    // ask for SC_MANAGER_ALL_ACCESS, which allAccess holds in decimal.
    EXPECT_EQ(R.calls, (std::vector<std::string>{"OpenSCManager 2"}));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kEventKey));

    // Remove: the event source is deleted all the same.
    R.calls.clear();
    CreateKeyWithValue(kEventKey, "EventMessageFile", "C:\\x\\Zelmsg.dll");
    EXPECT_EQ(RemoveService(kName), -1);
    // The first line is the install's, the second the removal's. The removal gives no line about
    // the event source, because deleting it worked.
    EXPECT_EQ(LogLines(), (std::vector<std::string>{refused, refused}));
    EXPECT_EQ(R.calls, std::vector<std::string>{allAccess});
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kEventKey));

    // Start request: its own wording and an error event.
    R.calls.clear();
    // 0 is the failure result of RunService and KillService, unlike InstallMode and RemoveService,
    // which give 0 for success. StartAndStopRequests shows the modes built on them returning -1
    // for a failure.
    EXPECT_EQ(RunService(kName, 0, NULL), 0);
    EXPECT_EQ(LogLines().back(),
              Log("OpenSCManager 'ZelSeamTest' failed; Service error code = 5"));
    ASSERT_EQ(R.events.size(), 1u);
    EXPECT_EQ(R.events[0].source, kName);
    EXPECT_EQ(R.events[0].id, 0xC00003E9u);
    EXPECT_EQ(R.events[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(R.events[0].text, "Could not open service control manager in module RunService.");
    EXPECT_EQ(R.calls, std::vector<std::string>{allAccess});

    // Stop request: the install's wording, no event.
    R.calls.clear();
    EXPECT_EQ(KillService(kName), 0);
    std::vector<std::string> lines = LogLines();
    // One line from each of the four requests.
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.back(), refused);
    // Still the event of the start request; the stop has added none.
    EXPECT_EQ(R.events.size(), 1u);
    EXPECT_EQ(R.calls, std::vector<std::string>{allAccess});
}

// Refuses one key or value at a time during an install. Failures fall into three groups: the event
// source stops the install before a service exists; the service's key and description are logged
// but the result stays 0; a failed parameter gives -1, yet the service remains and the other
// parameters are written.
TEST_F(ConsoleSeam, RegistryFailuresDuringInstall)
{
    const std::string installed = Log("Service ZelSeamTest has been successfully installed.");
    const std::string eventViewer = Line(LOG_EVENT_SOURCE_NOT_CREATED);
    struct Case {
        const char* name;
        const char* failKey;
        const char* failValue;
        bool sourceExisted;
        std::vector<std::string> log;   // without the "Service wrapper: " prefix where marked
        int result;
        bool serviceCreated;
        std::vector<const char*> parametersWritten;
    };
    const std::vector<const char*> all = {"CommandLine1", "CommandLine2", "WorkingDirectory",
                                          "QorInstance"};
    const std::string p = "Service wrapper: ";
    // With the parameters key refused, five lines follow the success line: one for the key and one
    // for each of the four parameters. The rows named "source existed" repeat a failure with an
    // event source from before, which has to survive.
    const Case cases[] = {
        {"event key", kEventKey, "", false,
         {p + "Registry folder for event messaging could not be created.", eventViewer}, -1,
         false, {}},
        {"message file", "", "EventMessageFile", false,
         {p + "Unable to create/set registry value (message DLL name).", eventViewer}, -1, false,
         {}},
        {"types", "", "TypesSupported", false,
         {p + "Unable to create/set registry value (DWORD message types supported).", eventViewer},
         -1, false, {}},
        {"types, source existed", "", "TypesSupported", true,
         {p + "Unable to create/set registry value (DWORD message types supported).", eventViewer},
         -1, false, {}},
        {"service key", kServiceKey, "", false,
         {installed, p + "Registry folder with service description could not be created."}, 0,
         true, all},
        {"description", "", "Description", false,
         {installed, p + "Registry parameter Description could not be created."}, 0, true, all},
        {"parameters key", kParametersKey, "", false,
         {installed, p + "Registry folder could not be created.",
          p + "Registry parameter CommandLine_1 could not be created.",
          p + "Registry parameter CommandLine_2 could not be created.",
          p + "Registry parameter WorkingDirectory could not be created.",
          p + "Registry parameter QorInstance could not be created."},
         -1, true, {}},
        {"command line 1", "", "CommandLine1", false,
         {installed, p + "Registry parameter CommandLine_1 could not be created."}, -1, true,
         {"CommandLine2", "WorkingDirectory", "QorInstance"}},
        {"command line 2", "", "CommandLine2", false,
         {installed, p + "Registry parameter CommandLine_2 could not be created."}, -1, true,
         {"CommandLine1", "WorkingDirectory", "QorInstance"}},
        {"command line 2, source existed", "", "CommandLine2", true,
         {installed, p + "Registry parameter CommandLine_2 could not be created."}, -1, true,
         {"CommandLine1", "WorkingDirectory", "QorInstance"}},
        {"working directory", "", "WorkingDirectory", false,
         {installed, p + "Registry parameter WorkingDirectory could not be created."}, -1, true,
         {"CommandLine1", "CommandLine2", "QorInstance"}},
        {"instance", "", "QorInstance", false,
         {installed, p + "Registry parameter QorInstance could not be created."}, -1, true,
         {"CommandLine1", "CommandLine2", "WorkingDirectory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        if (c.sourceExisted)
            CreateKeyWithValue(kEventKey, "EventMessageFile", "D:\\old\\Zelmsg.dll");
        // An empty text in a row means that nothing of that kind is refused, since neither a key
        // path nor a value name written here is empty.
        R.failKey = c.failKey;
        R.failValue = c.failValue;
        Win.RegCreateKeyExA = SometimesRefuseCreateKey;
        Win.RegSetValueExA = SometimesRefuseSetValue;
        Arguments a(InstallArguments());

        EXPECT_EQ(InstallMode(a.Count(), a.Vector()), c.result);
        EXPECT_EQ(LogLines(), c.log);
        // A service once created stays: it is removed with -u.
        EXPECT_EQ(RealServiceExists(), c.serviceCreated);
        if (c.serviceCreated) {
            // The success event is sent once the service is created, so it is there even when the
            // result is -1 because of a parameter.
            ASSERT_EQ(R.events.size(), 1u);
            EXPECT_EQ(R.events[0].id, 0x400003EAu);
            EXPECT_EQ(R.events[0].type, EVENTLOG_INFORMATION_TYPE);
            EXPECT_EQ(R.events[0].text, "Service has been successfully installed.");
        } else {
            EXPECT_TRUE(R.events.empty());
        }
        // A result of -1 takes back an event source that this run made, even though the service
        // itself stays. One that existed before is kept in either case.
        EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, kEventKey), c.result == 0 || c.sourceExisted);
        // Looks at all four parameters, not just the refused one, so that a value written by
        // mistake is noticed as well as a missing one.
        for (const char* value : all) {
            bool expected = false;
            for (const char* written : c.parametersWritten)
                expected = expected || strcmp(written, value) == 0;
            EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kParametersKey, value).found, expected)
                << value;
        }
    }
}

// After the creation the install asks for the recovery: restart after 60 s,
// 60 s, then 300 s, the count reset after a day, reported failures counted. A
// refused call is logged with its code (hexadecimal); the install stands.
TEST_F(ConsoleSeam, InstallAsksForRecoveryAndStandsWhenItIsRefused)
{
    // The form is that of RecordRecovery: the reset period in seconds, then type and delay in
    // milliseconds for each action. 60 s is 60000, 300 s is 300000 and a day is 86400 s.
    const std::string actions = "actions 86400 1/60000 1/60000 1/300000";
    const std::string installed = Log("Service ZelSeamTest has been successfully installed.");
    const std::string tail = "; the Service Control Manager may not restart the service when the Zel monitor fails.";
    struct Case {
        const char* name;
        DWORD failLevel;
        DWORD failCode;
        std::vector<std::string> recovery;
        std::vector<std::string> log;
    };
    // When the actions are refused the flag is not asked for, so the list ends after one entry.
    // The code is logged in hexadecimal: ERROR_INVALID_PARAMETER, 87, appears as 57.
    const Case cases[] = {
        {"accepted", 0, 0, {actions, "flag 1"}, {installed}},
        {"actions refused", SERVICE_CONFIG_FAILURE_ACTIONS, ERROR_ACCESS_DENIED, {actions},
         {installed, Log("ChangeServiceConfig2(SERVICE_CONFIG_FAILURE_ACTIONS) failed, error code = 5") + tail}},
        {"flag refused (Wine 8)", SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, ERROR_INVALID_PARAMETER,
         {actions, "flag 1"},
         {installed, Log("ChangeServiceConfig2(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG) failed, error code = 57") + tail}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        R.recoveryFailLevel = c.failLevel;
        R.failCode = c.failCode;
        Arguments a(InstallArguments());
        EXPECT_EQ(InstallMode(a.Count(), a.Vector()), 0);
        EXPECT_EQ(R.recovery, c.recovery);
        EXPECT_EQ(LogLines(), c.log);
        EXPECT_TRUE(RealServiceExists());
        EXPECT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, kParametersKey, "QorInstance").found);
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kEventKey));
    }
}

// No key is refused here, as failKey is empty; the replacement only records. The comparison covers
// the order and the number of the creations, so a further key, or one made twice, fails it.
TEST_F(ConsoleSeam, KeysAreCreatedWithTheirClassAndStored)
{
    Win.RegCreateKeyExA = SometimesRefuseCreateKey;
    Arguments a(InstallArguments());
    ASSERT_EQ(InstallMode(a.Count(), a.Vector()), 0);
    // Non-volatile (0), all access, class LocalSystem, for every key this system makes.
    EXPECT_EQ(R.calls, (std::vector<std::string>{
        std::string("RegCreateKeyEx ") + kEventKey + "|LocalSystem|0|F003F",
        std::string("RegCreateKeyEx ") + kServiceKey + "|LocalSystem|0|F003F",
        std::string("RegCreateKeyEx ") + kParametersKey + "|LocalSystem|0|F003F",
        // The Status key: no class, opened only to be made (KEY_SET_VALUE).
        std::string("RegCreateKeyEx ") + kServiceKey + "\\Status|null|0|2"}));
}

// Calls RemoveService with a faked SCM but the real registry. The event source is deleted after
// the SCM part whether that part succeeded or not, and the handles opened so far are closed first,
// the service before the manager.
TEST_F(ConsoleSeam, RemoveService)
{
    struct Case {
        const char* name;
        DWORD openError;             // 0: OpenService succeeds
        DWORD deleteError;           // 0: DeleteService succeeds
        bool sourceExists;
        std::vector<std::string> log;
        int result;
        std::vector<std::string> calls;
    };
    const std::string open = "OpenSCManager " + std::to_string(SC_MANAGER_ALL_ACCESS);
    const std::string openService = "OpenService ZelSeamTest " + std::to_string(SERVICE_ALL_ACCESS);
    const std::string deleteSource = std::string("RegDeleteKey ") + kEventKey;
    // In the last row the service was not opened, so the manager alone is closed. The deletion of
    // the event source is still tried, fails because there is none, and adds the second log line.
    // The code 424 is 1060 in hexadecimal.
    const Case cases[] = {
        {"removed", 0, 0, true, {Log("Service ZelSeamTest has been successfully removed.")}, 0,
         {open, openService, "DeleteService", "Close service", "Close manager", deleteSource}},
        {"deletion refused", 0, ERROR_ACCESS_DENIED, true,
         {Log("Failed to remove service ZelSeamTest due to system DeleteService() procedure.")},
         -1, {open, openService, "DeleteService", "Close service", "Close manager", deleteSource}},
        {"not installed, no source", ERROR_SERVICE_DOES_NOT_EXIST, 0, false,
         {Log("System OpenService() method failed; Service error code = 424"),
          Log("Registry folder for event messaging could not be deleted.")},
         -1, {open, openService, "Close manager", deleteSource}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        if (c.sourceExists)
            CreateKeyWithValue(kEventKey, "EventMessageFile", "C:\\x\\Zelmsg.dll");
        Win.OpenSCManagerA = FakeManager;
        Win.CloseServiceHandle = FakeClose;
        Win.RegDeleteKeyA = RecordDeleteKey;
        // Each row refuses at most one of the two calls, so a single failCode is enough. The open
        // error goes first because it ends the SCM part before a deletion.
        R.failCode = c.openError ? c.openError : c.deleteError;
        Win.OpenServiceA = c.openError ? RefuseOpenService : FakeOpenService;
        Win.DeleteService = c.deleteError ? RefuseDelete : FakeDelete;

        EXPECT_EQ(RemoveService(kName), c.result);
        EXPECT_EQ(LogLines(), c.log);
        EXPECT_EQ(R.calls, c.calls);
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kEventKey));
        EXPECT_TRUE(R.events.empty());
    }
}

// ---- The right to log on as a service, through the seam (Wine's LSA keeps
// no right: LsaAddAccountRights succeeds, and the account still has none).
const char kUserSid[] = "S-1-5-21-7-8-9-1001";
// A made-up policy handle. The replaced LSA calls check that they get this one back, and it must
// not reach the real LSA.
LSA_HANDLE const kPolicy = (LSA_HANDLE)0x1A5;

// What the replaced LSA, log and service-list calls saw and what they are to do, like Recorded for
// the others. Begin does not reset it; FakeLsa does. A status of 0 means success.
struct LsaRecord {
    std::vector<std::string> calls;
    bool holds = false;             // the account holds the right already
    NTSTATUS addStatus = 0, removeStatus = 0;
    // The log's list: what GetSecurityInfo gives, and what was set
    // ("<path> <SDDL, entries sorted>[ protected]").
    std::string logRules = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
    // Holds refused attempts as well, since RecordLogRules notes the list before it returns its
    // result.
    std::vector<std::string> logRulesSet;
    DWORD failSetLogRules = 0;
    // The services the SCM lists (name, account), and a refused listing.
    std::vector<std::pair<std::string, std::string>> services;
    DWORD failListing = 0;
} L;

// Turns a SID into its S-1-... text for the call lists. A pointer that cannot be converted gives
// "no SID", so the case fails at the comparison and not with a crash. The text from Windows is
// freed after it has been copied.
std::string SidText(PSID sid)
{
    char* text = NULL;
    if (!ConvertSidToStringSidA(sid, &text))
        return "no SID";
    std::string s = text;
    LocalFree(text);
    return s;
}

// The Length of an LSA string counts bytes and leaves out a terminating zero, which need not be
// there, so the loop runs to Length / 2 characters. Narrowing each to char is enough for the plain
// ASCII names of rights. Each name gets a blank in front, ready to follow the SID.
std::string RightNames(const LSA_UNICODE_STRING* rights, ULONG count)
{
    std::string names;
    for (ULONG i = 0; i < count; ++i) {
        names += " ";
        for (USHORT c = 0; c < rights[i].Length / sizeof(WCHAR); ++c)
            names += (char)rights[i].Buffer[c];
    }
    return names;
}

// Maps names to a few fixed SIDs. Apart from the special names, any name gives kUserSid, so
// zeluser, ZELDOM\svc and zelsvc are the same account here. The removal test builds on that: a
// service under .\zelsvc counts as running under the recorded SID.
BOOL WINAPI FakeLookupAccount(LPCSTR system, LPCSTR name, PSID sid, LPDWORD sidSize, LPSTR domain,
                              LPDWORD domainSize, PSID_NAME_USE use)
{
    L.calls.push_back(std::string("LookupAccountName ") + name);
    EXPECT_EQ(system, (LPCSTR)NULL);
    PSID known = NULL;
    // "OTHER\..." is another user; "NOBODY\..." is known to no one.
    if (_strnicmp(name, "NOBODY\\", 7) == 0) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    const char* found = _stricmp(name, "NT AUTHORITY\\NetworkService") == 0 ? "S-1-5-20"
                        : _stricmp(name, "LocalSystem") == 0               ? "S-1-5-18"
                        : _strnicmp(name, "OTHER\\", 6) == 0              ? "S-1-5-21-7-8-9-1002"
                                                                           : kUserSid;
    EXPECT_TRUE(ConvertStringSidToSidA(found, &known));
    // Mirrors the usual two steps of LookupAccountName: with too small a buffer it fails with
    // ERROR_INSUFFICIENT_BUFFER and copies nothing. "ZELHOST" needs 8 characters with its zero, so
    // a size above 8 has room for it.
    bool fits = GetLengthSid(known) <= *sidSize && *domainSize > 8;
    if (fits) {
        CopySid(*sidSize, sid, known);
        strcpy(domain, "ZELHOST");
        *use = SidTypeUser;
    }
    // Freed on both ways out, as the SID has been copied into the caller's buffer by then or is
    // not wanted.
    LocalFree(known);
    SetLastError(fits ? 0 : ERROR_INSUFFICIENT_BUFFER);
    return fits;
}

// The access is recorded in hexadecimal, so the tests can tell the install's request, 810, from
// the removal's, 800.
NTSTATUS NTAPI FakeOpenPolicy(PLSA_UNICODE_STRING system, PLSA_OBJECT_ATTRIBUTES, ACCESS_MASK access,
                              PLSA_HANDLE policy)
{
    char text[64];
    snprintf(text, sizeof text, "LsaOpenPolicy %lX", (unsigned long)access);
    L.calls.push_back(text);
    EXPECT_EQ(system, (PLSA_UNICODE_STRING)NULL);
    *policy = kPolicy;
    return 0;
}

NTSTATUS NTAPI FakeEnumerateRights(LSA_HANDLE policy, PSID sid, PLSA_UNICODE_STRING* rights, PULONG count)
{
    EXPECT_EQ(policy, kPolicy);
    L.calls.push_back("LsaEnumerateAccountRights " + SidText(sid));
    static WCHAR batch[] = L"SeBatchLogonRight";
    static WCHAR service[] = L"SeServiceLogonRight";
    // Length leaves out the terminating zero and MaximumLength includes it: L"SeBatchLogonRight"
    // has 17 characters, so 34 and 36 bytes. The wanted right is the second one, which makes the
    // caller look through the whole list. The arrays are static because the caller reads them
    // after the return.
    static LSA_UNICODE_STRING held[] = {{sizeof batch - 2, sizeof batch, batch},
                                        {sizeof service - 2, sizeof service, service}};
    // Without rights there is an error and no list. Accordingly the expected calls of those cases
    // have no LsaFreeMemory between the enumeration and the adding.
    if (!L.holds)
        return (NTSTATUS)0xC0000034L;   // STATUS_OBJECT_NAME_NOT_FOUND: no right at all
    *rights = held;
    *count = 2;
    return 0;
}

NTSTATUS NTAPI FakeAddRights(LSA_HANDLE policy, PSID sid, PLSA_UNICODE_STRING rights, ULONG count)
{
    EXPECT_EQ(policy, kPolicy);
    L.calls.push_back("LsaAddAccountRights " + SidText(sid) + RightNames(rights, count));
    return L.addStatus;
}

// The word "all" is written only if the caller asked for the removal of every right. The expected
// text has no such word, so a removal that would strip the account of its other rights fails the
// test.
NTSTATUS NTAPI FakeRemoveRights(LSA_HANDLE policy, PSID sid, BOOLEAN all, PLSA_UNICODE_STRING rights, ULONG count)
{
    EXPECT_EQ(policy, kPolicy);
    L.calls.push_back("LsaRemoveAccountRights " + SidText(sid) + (all ? " all" : "") + RightNames(rights, count));
    return L.removeStatus;
}

// Frees nothing: the list that FakeEnumerateRights gives out is static. The entry in the call list
// shows that the caller handed the memory back.
NTSTATUS NTAPI FakeFreeLsaMemory(PVOID)
{
    L.calls.push_back("LsaFreeMemory");
    return 0;
}

NTSTATUS NTAPI FakeCloseLsa(LSA_HANDLE policy)
{
    EXPECT_EQ(policy, kPolicy);
    L.calls.push_back("LsaClose");
    return 0;
}

DWORD WINAPI FakeLogRules(HANDLE, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID*, PSID*, PACL* dacl, PACL*,
                          PSECURITY_DESCRIPTOR* descriptor)
{
    EXPECT_EQ(type, SE_FILE_OBJECT);
    EXPECT_EQ(what, (SECURITY_INFORMATION)DACL_SECURITY_INFORMATION);
    // The descriptor is allocated by the conversion and goes to the caller, to be freed with
    // LocalFree as after the real GetSecurityInfo. The list given back points into it and is valid
    // only as long. Errors are returned directly, again as the real call does.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(L.logRules.c_str(), SDDL_REVISION_1, descriptor, NULL))
        return GetLastError();
    BOOL present = FALSE, defaulted = FALSE;
    GetSecurityDescriptorDacl(*descriptor, &present, dacl, &defaulted);
    return ERROR_SUCCESS;
}

// "D:P" and the list's entries in sorted order: where SetEntriesInAcl puts
// a new allowing entry among the others changes nothing of what it allows.
std::string SortedSddl(const std::string& sddl)
{
    // Everything before the first bracket is kept in front and the bracketed entries are sorted as
    // text. "D:P(A;;FA;;;SY)(A;;FA;;;BA)" becomes "D:P(A;;FA;;;BA)(A;;FA;;;SY)", and an entry with
    // 0x12008d comes before both, as "0" sorts before "F". A text without entries comes back
    // unchanged.
    size_t first = sddl.find('(');
    std::vector<std::string> entries;
    for (size_t at = first; at != std::string::npos && at < sddl.size();) {
        size_t end = sddl.find(')', at);
        entries.push_back(sddl.substr(at, end - at + 1));
        at = end + 1;
    }
    std::sort(entries.begin(), entries.end());
    std::string sorted = sddl.substr(0, first);
    for (const std::string& e : entries)
        sorted += e;
    return sorted;
}

// Stores the file's path and the new list as one text and then returns the result the case asks
// for. The path proves that the rules went to the log and to no other file. Owner, group and audit
// list must be left alone.
DWORD WINAPI RecordLogRules(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group,
                            PACL dacl, PACL sacl)
{
    // The file the handle holds, by its final path (without "\\?\").
    char final[MAX_PATH] = {0};
    // The result is the length written, or the size needed when the buffer is too small, so both 0
    // and a value as large as the buffer mean that there is no path to use.
    DWORD n = GetFinalPathNameByHandleA(handle, final, sizeof final, 0);
    std::string path = n > 0 && n < sizeof final ? final : "no path";
    if (path.rfind("\\\\?\\", 0) == 0)
        path = path.substr(4);
    EXPECT_EQ(type, SE_FILE_OBJECT);
    EXPECT_EQ(owner, (PSID)NULL);
    EXPECT_EQ(group, (PSID)NULL);
    EXPECT_EQ(sacl, (PACL)NULL);
    // The conversion to SDDL takes a whole descriptor, not a list, so one is built around the
    // caller's list. It merely points at that list and is needed for this conversion alone.
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE);
    // The protection travels in the flags of SetSecurityInfo and not in the list. It is copied
    // into the descriptor so that the text begins with "D:P" when it was asked for and with "D:"
    // when it was not.
    if (what & PROTECTED_DACL_SECURITY_INFORMATION)
        SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    char* text = NULL;
    std::string sddl = "unconvertible";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(&descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, NULL)) {
        sddl = SortedSddl(text);
        LocalFree(text);
    }
    L.logRulesSet.push_back(path + " " + sddl);
    return L.failSetLogRules;
}

// The listed services' handles: one of their own each.
SC_HANDLE ListedHandle(size_t index)
{
    // Carries the position in L.services inside the handle: the third service gets 0x5002, and
    // FakeQueryConfig subtracts 0x5000 to find it again. The range lies apart from kManager and
    // kService.
    return (SC_HANDLE)(0x5000 + index);
}

// Fills the caller's buffer as the SCM does: first the array of entries, then the names they point
// to. The whole list is given in one call. The arguments must ask for Win32 services in any state,
// as a stopped service under the same account needs the right too.
BOOL WINAPI FakeListServices(SC_HANDLE manager, SC_ENUM_TYPE level, DWORD type, DWORD state, LPBYTE buffer,
                             DWORD size, LPDWORD needed, LPDWORD count, LPDWORD resume, LPCSTR group)
{
    EXPECT_EQ(manager, kManager);
    EXPECT_EQ(level, SC_ENUM_PROCESS_INFO);
    EXPECT_EQ(type, (DWORD)SERVICE_WIN32);
    EXPECT_EQ(state, (DWORD)SERVICE_STATE_ALL);
    EXPECT_EQ(group, (LPCSTR)NULL);
    if (L.failListing != 0) {
        SetLastError(L.failListing);
        return FALSE;
    }
    ENUM_SERVICE_STATUS_PROCESSA* entries = (ENUM_SERVICE_STATUS_PROCESSA*)buffer;
    char* names = (char*)(entries + L.services.size());
    // Expects at least 4096 bytes left for the names after the array, far more than the short
    // names of the cases take.
    EXPECT_LT((size_t)(names - (char*)buffer) + 4096, (size_t)size);
    for (size_t i = 0; i < L.services.size(); ++i) {
        memset(&entries[i], 0, sizeof entries[i]);
        strcpy(names, L.services[i].first.c_str());
        entries[i].lpServiceName = entries[i].lpDisplayName = names;
        names += L.services[i].first.size() + 1;
    }
    *needed = 0;
    *count = (DWORD)L.services.size();
    *resume = 0;
    // With nothing more needed and a resume position of 0 the caller knows that the list is
    // complete and makes no second call.
    return TRUE;
}

// A listed service that is opened to read its configuration gets its own handle; any other open
// goes to FakeOpenService. The access decides when the service under removal is itself in the
// list: opened with full access for the deletion, it still gets kService.
SC_HANDLE WINAPI FakeOpenListedService(SC_HANDLE manager, LPCSTR name, DWORD access)
{
    for (size_t i = 0; i < L.services.size(); ++i)
        if (L.services[i].first == name && access == SERVICE_QUERY_CONFIG)
            return ListedHandle(i);
    return FakeOpenService(manager, name, access);
}

BOOL WINAPI FakeQueryConfig(SC_HANDLE service, LPQUERY_SERVICE_CONFIGA config, DWORD size, LPDWORD needed)
{
    // A handle below 0x5000 wraps round to a very large index, so the one check below catches
    // handles on either side of the range. The return is needed besides the EXPECT, which notes
    // the failure but goes on.
    size_t index = (size_t)service - 0x5000;
    EXPECT_LT(index, L.services.size());
    if (index >= L.services.size())
        return FALSE;
    const std::string& account = L.services[index].second;
    *needed = (DWORD)(sizeof *config + account.size() + 1);
    // The first call with too small a buffer learns the size, the second gets the data, as with
    // the real QueryServiceConfig. The account's text lies directly behind the structure, so the
    // size is the structure, the text and its zero.
    if (config == NULL || size < *needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memset(config, 0, sizeof *config);
    config->lpServiceStartName = (char*)(config + 1);
    strcpy(config->lpServiceStartName, account.c_str());
    return TRUE;
}

// Clears L and puts the LSA, account, service-list and log-rule fakes into the seam. It must
// follow Reset, which would otherwise restore the real calls. The manager and service opens are
// not replaced here; a test that lists services sets them itself.
void FakeLsa()
{
    L = LsaRecord();
    Win.LookupAccountNameA = FakeLookupAccount;
    Win.LsaOpenPolicy = FakeOpenPolicy;
    Win.LsaEnumerateAccountRights = FakeEnumerateRights;
    Win.LsaAddAccountRights = FakeAddRights;
    Win.LsaRemoveAccountRights = FakeRemoveRights;
    Win.LsaFreeMemory = FakeFreeLsaMemory;
    Win.LsaClose = FakeCloseLsa;
    Win.EnumServicesStatusExA = FakeListServices;
    Win.QueryServiceConfigA = FakeQueryConfig;
    Win.GetSecurityInfo = FakeLogRules;
    Win.SetSecurityInfo = RecordLogRules;
}

// CreateService grants no logon right, and the SCM refuses to start a user
// account's service without it (1069): the install grants it to a user
// account (0x810: POLICY_LOOKUP_NAMES | POLICY_CREATE_ACCOUNT) and records
// that it did; a right held already is left unrecorded, the built-in and
// virtual accounts are left alone, and a refusal leaves the install standing.
TEST_F(ConsoleSeam, InstallGrantsTheLogonRightToAUserAccount)
{
    const std::string installed = Log("Service ZelSeamTest has been successfully installed.");
    const std::string sid = kUserSid;
    // The calls of a grant in their order. The rights are read before anything is added, because
    // only a right that was missing is added and recorded. The refused row has the same list: the
    // policy is closed after a failure too.
    const std::vector<std::string> added = {"LookupAccountName zeluser", "LsaOpenPolicy 810",
                                            "LsaEnumerateAccountRights " + sid,
                                            "LsaAddAccountRights " + sid + " SeServiceLogonRight", "LsaClose",
                                            "LookupAccountName zeluser"};   // the log's entry (below)
    struct Case {
        const char* account;
        bool holds;
        NTSTATUS addStatus;
        std::vector<std::string> calls;
        std::vector<std::string> log;
        bool recorded;
    };
    // Rows three and one differ only in the status of the adding: 0xC0000022 is logged as the
    // Windows error 5, and no record is written. For the built-in and virtual accounts no policy
    // is opened at all; their single lookup belongs to the log's rules.
    const Case cases[] = {
        {".\\zeluser", false, 0, added,
         {installed, Log("The account .\\zeluser has been granted the right to log on as a service "
                         "(SeServiceLogonRight).")},
         true},
        {"ZELDOM\\svc", true, 0,
         {"LookupAccountName ZELDOM\\svc", "LsaOpenPolicy 810", "LsaEnumerateAccountRights " + sid, "LsaFreeMemory",
          "LsaClose", "LookupAccountName ZELDOM\\svc"},
         {installed, Log("The account ZELDOM\\svc holds the right to log on as a service already.")},
         false},
        {".\\zeluser", false, (NTSTATUS)0xC0000022L, added,   // STATUS_ACCESS_DENIED
         {installed, Log("LsaAddAccountRights failed, error code = 5; the account .\\zeluser may lack the right "
                         "to log on as a service (SeServiceLogonRight), without which the service does not "
                         "start.")},
         false},
        {"LocalSystem", false, 0, {}, {installed}, false},
        {"NT AUTHORITY\\LocalService", false, 0, {"LookupAccountName NT AUTHORITY\\LocalService"}, {installed}, false},
        {"nt authority\\networkservice", false, 0, {"LookupAccountName nt authority\\networkservice"}, {installed},
         false},
        {"NT SERVICE\\ZelSeamTest", false, 0, {"LookupAccountName NT SERVICE\\ZelSeamTest"}, {installed}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        Reset();
        FakeLsa();
        L.holds = c.holds;
        L.addStatus = c.addStatus;
        // Begin opens the log without setting its name, so the name is given here.
        strcpy(LogFileName, logPath.c_str());
        Arguments a(InstallArguments(c.account, "pw"));
        EXPECT_EQ(InstallMode(a.Count(), a.Vector()), 0);
        // The Status key's list names every account but LocalSystem.
        std::vector<std::string> calls = c.calls;
        // One more lookup is expected for the Status key. A leading ".\" is dropped before the
        // lookup, so ".\zeluser" is looked up as "zeluser"; that is the + 2. The empty list marks
        // LocalSystem, for which no name is looked up.
        if (!calls.empty())
            calls.push_back(std::string("LookupAccountName ") + (c.account[0] == '.' ? c.account + 2 : c.account));
        EXPECT_EQ(L.calls, calls);
        EXPECT_EQ(LogLines(), c.log);
        RegValue record = ReadValue(HKEY_LOCAL_MACHINE, kParametersKey, "LogonRightAdded");
        EXPECT_EQ(record.found, c.recorded);
        if (c.recorded) {
            // The record is the account's SID and not its name, stored with the terminating zero.
            EXPECT_EQ(record.data, sid + '\0');
        }
    }
}

// A log that an administrator's run made lets in no other account: the
// install adds the service's account, read and append (0x12008D), keeping
// the list protected; LocalSystem is in already. A refusal is logged and
// leaves the install standing.
TEST_F(ConsoleSeam, InstallLetsTheServicesAccountAppendToTheLog)
{
    const std::string installed = Log("Service ZelSeamTest has been successfully installed.");
    const std::string closed = "D:P(A;;FA;;;BA)(A;;FA;;;SY)";
    struct Case {
        const char* account;
        DWORD failSet;
        std::string rulesSet;   // entries sorted; "" none
        std::vector<std::string> log;
        bool hardLink = false;  // the log has a second name: its rules are another file's too
    };
    // The list starts with SYSTEM and Administrators, so LocalSystem needs no change and none is
    // set. In the refused row the attempt is recorded all the same. With a second name on the file
    // no list is set at all, and the log says why.
    const Case cases[] = {
        {"NT AUTHORITY\\NetworkService", 0, "D:P(A;;0x12008d;;;NS)(A;;FA;;;BA)(A;;FA;;;SY)", {installed}},
        {"LocalSystem", 0, "", {installed}},
        {"NT AUTHORITY\\NetworkService", ERROR_ACCESS_DENIED, "D:P(A;;0x12008d;;;NS)(A;;FA;;;BA)(A;;FA;;;SY)",
         {installed, Log("SetSecurityInfo failed, error code = 5; the account NT AUTHORITY\\NetworkService "
                         "may be unable to write this log.")}},
        {"NT AUTHORITY\\NetworkService", 0, "",
         {installed, Log("GetSecurityInfo failed, error code = 780; the account NT AUTHORITY\\NetworkService "
                         "may be unable to write this log.")},
         true},
    };
    const std::string secondName = logPath + ".second";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.account) + (c.hardLink ? ", the log a hard link" : ""));
        Reset();
        FakeLsa();
        L.failSetLogRules = c.failSet;
        strcpy(LogFileName, logPath.c_str());
        if (c.hardLink) {
            // Made after Reset, because Reset deletes the log and creates a new file; an earlier
            // link would belong to the old one.
            ASSERT_TRUE(CreateHardLinkA(secondName.c_str(), logPath.c_str(), NULL));
        }
        Arguments a(InstallArguments(c.account, "pw"));
        EXPECT_EQ(InstallMode(a.Count(), a.Vector()), 0);
        EXPECT_EQ(L.logRulesSet, c.rulesSet.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{logPath + " " + c.rulesSet});
        EXPECT_EQ(LogLines(), c.log);
        // Run after each case, linked or not. A second name left over would make a later
        // CreateHardLink fail, as the name would be taken.
        DeleteFileA(secondName.c_str());
    }
}

// The removal takes the right back only where the install recorded adding it
// (0x800: POLICY_LOOKUP_NAMES), after the service is gone, and while no other
// service runs under the same account (the right is the account's, and that
// service would fail with 1069); a refusal, or services that cannot be read,
// is logged and leaves the removal standing.
TEST_F(ConsoleSeam, RemovalTakesBackOnlyTheLogonRightThatTheInstallAdded)
{
    const std::string removed = Log("Service ZelSeamTest has been successfully removed.");
    const std::string sid = kUserSid;
    const std::vector<std::string> takenBack = {
        "LsaOpenPolicy 800", "LsaRemoveAccountRights " + sid + " SeServiceLogonRight", "LsaClose"};
    struct Case {
        const char* name;
        bool recorded;
        DWORD deleteError;
        NTSTATUS removeStatus;
        std::vector<std::string> calls;
        std::vector<std::string> log;
    };
    // Without a record, or when the service could not be deleted, no LSA call is made. A refused
    // removal of the right still closes the policy and is logged as error 5.
    const Case cases[] = {
        {"recorded", true, 0, 0, takenBack,
         {removed, Log(("The right to log on as a service that the install gave " + sid + " has been taken back.").c_str())}},
        {"not recorded", false, 0, 0, {}, {removed}},
        {"the service stays", true, ERROR_ACCESS_DENIED, 0, {},
         {Log("Failed to remove service ZelSeamTest due to system DeleteService() procedure.")}},
        {"refused", true, 0, (NTSTATUS)0xC0000022L, takenBack,
         {removed, Log(("LsaRemoveAccountRights failed, error code = 5; the right to log on as a service that "
                        "the install gave " + sid + " stays.").c_str())}},
    };
    struct Listed {
        const char* name;
        std::vector<std::pair<std::string, std::string>> services;
        DWORD failListing;
        std::vector<std::string> calls;
        std::vector<std::string> log;
    };
    // The lookups expected when no other service shares the account. The service under removal and
    // the one with an empty account are in the list but are not looked up, and an account that no
    // longer exists does not stop the search.
    std::vector<std::string> othersThenTakenBack = {"LookupAccountName NT AUTHORITY\\NetworkService",
                                                    "LookupAccountName LocalSystem",
                                                    "LookupAccountName NOBODY\\gone", "LookupAccountName OTHER\\ops"};
    othersThenTakenBack.insert(othersThenTakenBack.end(), takenBack.begin(), takenBack.end());
    // In the first row the search ends at Later, whose account resolves to the recorded SID, so
    // the service listed after it is not looked up. In the last row the services are unknown, and
    // the right is kept because another one might need it.
    const Listed listed[] = {
        {"another service under the same account",
         {{"Net", "NT AUTHORITY\\NetworkService"}, {"Later", ".\\zelsvc"}, {"After", "OTHER\\ops"}}, 0,
         {"LookupAccountName NT AUTHORITY\\NetworkService", "LookupAccountName zelsvc"},
         {removed, Log(("The right to log on as a service that the install gave " + sid +
                        " stays: service Later runs under the same account.").c_str())}},
        {"the others under other accounts, or none that exists; itself aside",
         {{kName, ".\\zelsvc"}, {"Net", "NT AUTHORITY\\NetworkService"}, {"Sys", "LocalSystem"},
          {"Gone", "NOBODY\\gone"}, {"Ops", "OTHER\\ops"}, {"Driverlike", ""}}, 0, othersThenTakenBack,
         {removed, Log(("The right to log on as a service that the install gave " + sid + " has been taken back.").c_str())}},
        {"the services cannot be listed", {}, ERROR_ACCESS_DENIED, {},
         {removed, Log(("EnumServicesStatusEx failed, error code = 5; the right to log on as a service that "
                        "the install gave " + sid + " stays.").c_str())}},
    };
    for (const Listed& c : listed) {
        SCOPED_TRACE(c.name);
        Reset();
        FakeLsa();
        L.services = c.services;
        L.failListing = c.failListing;
        CreateKeyWithValue(kEventKey, "EventMessageFile", "C:\\x\\Zelmsg.dll");
        // Stands for an install that added the right: the removal finds the SID here and must read
        // it before the key is gone with the service.
        CreateKeyWithValue(kParametersKey, "LogonRightAdded", kUserSid);
        Win.OpenSCManagerA = FakeManager;
        Win.CloseServiceHandle = FakeClose;
        Win.OpenServiceA = FakeOpenListedService;
        Win.DeleteService = FakeDelete;
        RemoveService(kName);
        EXPECT_EQ(L.calls, c.calls);
        EXPECT_EQ(LogLines(), c.log);
    }
    // These cases leave L.services empty, so no other service can hold the right back and the
    // outcome depends on the record, the deletion and the LSA.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        FakeLsa();
        L.removeStatus = c.removeStatus;
        CreateKeyWithValue(kEventKey, "EventMessageFile", "C:\\x\\Zelmsg.dll");
        if (c.recorded)
            CreateKeyWithValue(kParametersKey, "LogonRightAdded", kUserSid);
        Win.OpenSCManagerA = FakeManager;
        Win.CloseServiceHandle = FakeClose;
        Win.OpenServiceA = FakeOpenService;
        R.failCode = c.deleteError;
        Win.DeleteService = c.deleteError ? RefuseDelete : FakeDelete;
        RemoveService(kName);
        EXPECT_EQ(L.calls, c.calls);
        EXPECT_EQ(LogLines(), c.log);
    }
}

// Runs RunMode and StopMode against a faked SCM. A failure gives two log lines, one from the
// failed call and one from the mode, and the handles opened by then are closed. Only a failed
// start sends an event.
TEST_F(ConsoleSeam, StartAndStopRequests)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;   // after the program
        DWORD openError, requestError;   // 0: the call succeeds
        int result;
        std::vector<std::string> log;
        const char* event;               // error event of the start request, or none
        std::vector<std::string> calls;
    };
    const std::string open = "OpenSCManager " + std::to_string(SC_MANAGER_ALL_ACCESS);
    const std::string openService = "OpenService ZelSeamTest " + std::to_string(SERVICE_ALL_ACCESS);
    const std::string p = "Service wrapper: ";
    // A capital "-R" and an argument with a blank show that the start takes both; the stop ignores
    // what follows the name. The codes are hexadecimal: ERROR_SERVICE_ALREADY_RUNNING is 1056,
    // logged as 420.
    const Case cases[] = {
        {"start", {"-r", kName}, 0, 0, 0, {p + "Ran service ZelSeamTest."}, NULL,
         {open, openService, "StartService 0 null", "Close service", "Close manager"}},
        {"start with arguments", {"-R", kName, "a b", "c"}, 0, 0, 0,
         {p + "Ran service ZelSeamTest."}, NULL,
         {open, openService, "StartService 2 a b c", "Close service", "Close manager"}},
        {"start, not installed", {"-r", kName}, ERROR_SERVICE_DOES_NOT_EXIST, 0, -1,
         {p + "OpenService 'ZelSeamTest' handle failed; Service error code = 424",
          p + "Failed to run service ZelSeamTest."},
         "Could not open service handler in module RunService.",
         {open, openService, "Close manager"}},
        {"start, running", {"-r", kName}, 0, ERROR_SERVICE_ALREADY_RUNNING, -1,
         {p + "StartService 'ZelSeamTest' failed; Service error code = 420",
          p + "Failed to run service ZelSeamTest."},
         "Could not change service status to SERVICE_RUNNING in module RunService.",
         {open, openService, "StartService 0 null", "Close service", "Close manager"}},
        {"stop", {"-s", kName, "ignored"}, 0, 0, 0, {p + "Killed service ZelSeamTest."}, NULL,
         {open, openService, "ControlService 1", "Close service", "Close manager"}},
        {"stop, not installed", {"-s", kName}, ERROR_SERVICE_DOES_NOT_EXIST, 0, -1,
         {p + "OpenService 'ZelSeamTest' failed, error code = 424",
          p + "Failed to kill service ZelSeamTest."},
         NULL, {open, openService, "Close manager"}},
        {"stop refused", {"-s", kName}, 0, ERROR_ACCESS_DENIED, -1,
         {p + "ControlService 'ZelSeamTest' failed, error code = 5",
          p + "Failed to kill service ZelSeamTest."},
         NULL, {open, openService, "ControlService 1", "Close service", "Close manager"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Win.OpenSCManagerA = FakeManager;
        Win.CloseServiceHandle = FakeClose;
        // Each row refuses at most one call. The request's fakes for start and stop are both set,
        // although a row uses just one of them.
        R.failCode = c.openError ? c.openError : c.requestError;
        Win.OpenServiceA = c.openError ? RefuseOpenService : FakeOpenService;
        Win.StartServiceA = c.requestError ? RefuseStart : FakeStart;
        Win.ControlService = c.requestError ? RefuseControl : FakeControl;
        std::vector<std::string> texts = {"ZelService.exe"};
        texts.insert(texts.end(), c.args.begin(), c.args.end());
        Arguments a(texts);

        // Compared without regard to case, so that "-R" goes to RunMode as well.
        bool start = _stricmp(c.args[0].c_str(), "-r") == 0;
        int result = start ? RunMode(a.Count(), a.Vector()) : StopMode(a.Count(), a.Vector());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(LogLines(), c.log);
        EXPECT_EQ(R.calls, c.calls);
        if (c.event == NULL) {
            EXPECT_TRUE(R.events.empty());
        } else {
            ASSERT_EQ(R.events.size(), 1u);
            EXPECT_EQ(R.events[0].source, kName);
            EXPECT_EQ(R.events[0].id, 0xC00003E9u);
            EXPECT_EQ(R.events[0].type, EVENTLOG_ERROR_TYPE);
            EXPECT_EQ(R.events[0].text, c.event);
        }
    }
    // No name: nothing at all.
    R = Recorded();
    Win.OpenSCManagerA = FakeManager;
    // The recorder for the manager is in place, so the empty list proves that not even the SCM was
    // opened.
    EXPECT_EQ(KillService(NULL), 0);
    EXPECT_TRUE(R.calls.empty());
}

// Texts that do not fit their 600 characters are refused before anything is
// written; texts of exactly 600 go through.
TEST_F(ConsoleSeam, InstallRefusesTextsThatDoNotFit)
{
    const std::string c600(600, 'c');
    // 3 characters for the drive, 593 and 2 make 598. The blank causes quoting, and the two quotes
    // bring it to 600, which just fits. One more character, as in the row "executable, quoted",
    // makes 601.
    const std::string blanks598 = "C:\\" + std::string(593, 'x') + " y";   // 598 before quoting
    struct Case {
        const char* name;
        int index;                  // argument replaced (0: none)
        std::string text;
        std::string currentDirectory;
        std::vector<std::string> extra;   // parameters
        const char* refused;        // what the log line names, or none
    };
    // A group of two parameters is three characters longer than its texts: 300 + 298 + 3 is 601
    // and refused, while 300 + 281 + 3 is 584, which with the 15 characters of the executable and
    // a blank makes 600. For the message file "\Zelmsg.dll" adds 11, so a directory of 589 fits
    // and one of 590 does not.
    const Case cases[] = {
        {"display name", 3, std::string(601, 'd'), "C:\\inst", {}, WHAT_DISPLAY_NAME},
        {"executable, quoted", 4, blanks598 + "z", "C:\\inst", {}, WHAT_EXECUTABLE},
        {"working directory", 5, std::string(601, 'w'), "C:\\inst", {}, WHAT_WORKING_DIRECTORY},
        {"account", 6, std::string(601, 'a'), "C:\\inst", {}, WHAT_ACCOUNT},
        {"password", 7, std::string(601, 'p'), "C:\\inst", {}, WHAT_PASSWORD},
        {"instance", 8, std::string(601, 'i'), "C:\\inst", {}, WHAT_INSTANCE},
        {"first group", 0, "", "C:\\inst", {std::string(300, '1'), std::string(298, '2')},
         WHAT_FIRST_GROUP},
        {"second group", 0, "", "C:\\inst",
         {"1", "2", "3", std::string(300, '4'), std::string(298, '5')}, WHAT_SECOND_GROUP},
        {"command line 1", 4, std::string(590, 'e'), "C:\\inst", {"abcdefghi"},
         WHAT_COMMAND_LINE_1},
        {"message file", 0, "", std::string(590, 'm'), {}, WHAT_MESSAGE_FILE},
        // Exactly at the limits: the install goes on to the service manager.
        {"display name of 600", 3, c600, "C:\\inst", {}, NULL},
        // A quoted executable of 600 fits; with the group after it, CommandLine1 does not.
        {"executable quoted to 600", 4, blanks598, "C:\\inst", {}, WHAT_COMMAND_LINE_1},
        // "C:\mon\java.exe", a blank and a group of 584: CommandLine1 of 600.
        {"command line 1 of 600", 0, "", "C:\\inst",
         {std::string(300, '1'), std::string(281, '2')}, NULL},
        {"message file of 600", 0, "", std::string(589, 'm'), {}, NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        strcpy(CurrentDirectory, c.currentDirectory.c_str());
        R.failCode = ERROR_ACCESS_DENIED;
        // Serves as the mark of how far the install gets: a row whose texts fit ends with the
        // refused manager, and one whose texts do not fit ends before it. No row creates a
        // service.
        Win.OpenSCManagerA = RefuseManager;
        Win.RegCreateKeyExA = SometimesRefuseCreateKey;
        std::vector<std::string> texts = InstallArguments("zeluser");
        // Position 0 is the program's name, which no row replaces, so 0 can mean that the
        // arguments stay as they are.
        if (c.index != 0)
            texts[c.index] = c.text;
        texts.insert(texts.end(), c.extra.begin(), c.extra.end());
        Arguments a(texts);

        EXPECT_EQ(InstallMode(a.Count(), a.Vector()), -1);
        if (c.refused != NULL) {
            EXPECT_EQ(LogLines(), std::vector<std::string>{
                Log(c.refused) + " is longer than 600 characters; nothing has been done."});
            // Neither a key nor the manager has been asked for, so the line's "nothing has been
            // done" holds.
            EXPECT_TRUE(R.calls.empty());
        } else {
            EXPECT_EQ(LogLines(), std::vector<std::string>{
                Log("OpenSCManager failed, error code = 5")});
        }
        // True for the fitting rows too: those make the event source and take it back when the
        // manager refuses.
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kEventKey));
    }
}

TEST_F(ConsoleSeam, LongNamesAndPathsAreRefused)
{
    // A name that fits but makes a key path of more than 600 characters, and a
    // program path that leaves no room for the service name.
    const std::string longName(550, 'n');
    // 550 characters are within the limit for a name, but the event source's path puts 55 in front
    // of them, which makes 605.
    strcpy(ServiceName, longName.c_str());
    Win.OpenSCManagerA = RefuseManager;
    Win.RegCreateKeyExA = SometimesRefuseCreateKey;
    std::vector<std::string> texts = InstallArguments();
    texts[2] = longName;
    Arguments a(texts);
    EXPECT_EQ(InstallMode(a.Count(), a.Vector()), -1);
    // The count of 3 ends the arguments after the name, the form that a removal has. The option
    // text in the array is still "-i", as the mode is called directly.
    EXPECT_EQ(RemoveMode(3, a.Vector()), -1);
    EXPECT_EQ(RemoveEventSource(longName.c_str()), -1);
    const std::string line = Log(WHAT_KEY_PATH) + " is longer than 600 characters; nothing has been done.";
    // One line from each of the three calls.
    EXPECT_EQ(LogLines(), (std::vector<std::string>{line, line, line}));
    EXPECT_TRUE(R.calls.empty());

    strcpy(ServiceName, kName);
    // The path has 587 characters. " -service " and the service's name add 10 and 11, so the
    // command line has at least 608, while the path alone would fit.
    strcpy(ModulePath, ("C:\\" + std::string(580, 'm') + ".exe").c_str());
    Arguments b(InstallArguments());
    EXPECT_EQ(InstallMode(b.Count(), b.Vector()), -1);
    EXPECT_EQ(LogLines().back(),
              Log(WHAT_BINARY_PATH) + " is longer than 600 characters; nothing has been done.");
    ModulePath[0] = '\0';   // the program's own path did not fit
    EXPECT_EQ(InstallMode(b.Count(), b.Vector()), -1);
    EXPECT_EQ(LogLines().back(),
              Log(WHAT_PROGRAM_PATH) + " is longer than 600 characters; nothing has been done.");
    EXPECT_TRUE(R.calls.empty());
}

TEST_F(ConsoleSeam, EventSourceWithoutNameAndEventWithoutText)
{
    Win.RegCreateKeyExA = SometimesRefuseCreateKey;
    Win.RegDeleteKeyA = RecordDeleteKey;
    char directory[TEXT_SIZE] = "C:\\inst";
    // Both an empty name and NULL are refused without a registry call or a log line. Without this
    // check the path would end at the parent key, which belongs to the event sources of other
    // programs.
    EXPECT_EQ(AddEventSource("", directory, sizeof directory), -1);
    EXPECT_EQ(AddEventSource(NULL, directory, sizeof directory), -1);
    EXPECT_EQ(RemoveEventSource(""), -1);
    EXPECT_EQ(RemoveEventSource(NULL), -1);
    EXPECT_TRUE(R.calls.empty());
    EXPECT_TRUE(LogLines().empty());

    // No text means no event and the result 0; a reported event gives another value. The type is
    // passed on as given, which the warning below shows.
    EXPECT_EQ(LogEvent(kName, EVENT_INFO_ID, EVENTLOG_INFORMATION_TYPE, NULL), 0);
    EXPECT_TRUE(R.events.empty());
    EXPECT_NE(LogEvent(kName, EVENT_INFO_ID, EVENTLOG_WARNING_TYPE, "text"), 0);
    ASSERT_EQ(R.events.size(), 1u);
    EXPECT_EQ(R.events[0].type, EVENTLOG_WARNING_TYPE);
}

TEST_F(ConsoleSeam, ReadRegistryStringHandsBackOnlyWholeTerminatedTexts)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                              &key, NULL), ERROR_SUCCESS);
    // Stores exactly the bytes given, so a value may lack its zero. Texts with a zero inside are
    // built with their length, because a std::string made from a plain literal would stop at the
    // zero.
    auto set = [&](const char* name, DWORD type, const std::string& bytes) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, (const BYTE*)bytes.data(),
                                 (DWORD)bytes.size()), ERROR_SUCCESS);
    };
    set("sz", REG_SZ, std::string("java -x\0", 8));
    set("expand", REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9));
    set("dword", REG_DWORD, std::string("\7\0\0\0", 4));
    set("full", REG_SZ, std::string(16, 'f'));                       // no terminating zero
    set("short", REG_SZ, std::string(15, 's'));                      // no zero, room for one
    set("long", REG_SZ, std::string(16, 'l') + std::string(1, '\0'));  // 17 bytes
    set("empty", REG_SZ, std::string());
    RegCloseKey(key);

    struct Case {
        const char* path;
        const char* name;
        int result;
        std::string text;   // when read
        DWORD size;         // bytes stored, when read
    };
    // The reading buffer has 16 bytes. "java -x" takes 8 with its zero; "long" has 17 and does not
    // fit. Values of another type, missing values and missing keys give 1 as well. A size of 0 in
    // a row means that the size is not compared.
    const Case cases[] = {
        {kTestKey, "sz", 0, "java -x", 8},
        {kTestKey, "expand", 0, "%TEMP%\\x", 9},   // not expanded
        {kTestKey, "dword", 1, "", 0},
        {kTestKey, "full", 1, "", 0},
        {kTestKey, "short", 0, std::string(15, 's'), 0},   // Wine adds the zero itself
        {kTestKey, "long", 1, "", 0},
        {kTestKey, "empty", 0, "", 0},
        {kTestKey, "missing", 1, "", 0},
        {"SOFTWARE\\ZelSeamTest\\Missing", "sz", 1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[16];
        memset(buffer, '#', sizeof buffer);   // not zero-filled: the routine terminates
        // The size is input and output, so it is set afresh for each read: the room on the way in,
        // the stored bytes on the way out.
        DWORD size = sizeof buffer;
        EXPECT_EQ(ReadRegistryString(buffer, &size, HKEY_LOCAL_MACHINE, c.path, c.name), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(buffer), c.text);
            if (c.size != 0) {
                EXPECT_EQ(size, c.size);
            }
        }
    }
    // The routine leaves it to its caller to report a failure; even the refused values have
    // written nothing to the log.
    EXPECT_TRUE(LogLines().empty());

    // Windows hands back a value stored without its zero as it is; Wine adds
    // one. The routine must terminate it, or refuse it when it fills the buffer.
    Win.RegQueryValueExA = GiveUnterminated;
    // 15 bytes leave one place in the buffer for the zero that the routine adds, and the size
    // given back stays 15. 16 bytes fill the buffer, so the text cannot be terminated and is
    // refused instead of being cut.
    for (DWORD stored : {15u, 16u}) {
        char buffer[16];
        memset(buffer, '#', sizeof buffer);
        DWORD size = sizeof buffer;
        Unterminated = std::string(stored, 'u');
        int result = ReadRegistryString(buffer, &size, HKEY_LOCAL_MACHINE, kTestKey, "sz");
        if (stored == 15) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(std::string(buffer), Unterminated);
            EXPECT_EQ(size, 15u);
        } else {
            EXPECT_EQ(result, 1);
        }
    }
}

// The parameters' rule looks for a backslash and a blank; the executable's
// for a blank and a slash of either kind, as CreateProcess reads both.
TEST(QuotingRule, QuotesOnlyTextsWithASlashAndBlank)
{
    struct Case {
        const char* text;
        const char* parameter;
        const char* executable;
    };
    // The third and fourth rows show the difference between the two rules: with forward slashes
    // only, the executable is quoted and the parameter is not; one backslash is enough for both. A
    // blank without a slash quotes neither. Quotes already present are not recognised, so the last
    // text gets a second pair.
    const Case cases[] = {
        {"C:\\svc\\ZelService.exe", "C:\\svc\\ZelService.exe", "C:\\svc\\ZelService.exe"},
        {"C:\\Program Files\\svc\\ZelService.exe", "\"C:\\Program Files\\svc\\ZelService.exe\"",
         "\"C:\\Program Files\\svc\\ZelService.exe\""},
        {"D:/Apps/Zel Tools/mon.exe", "D:/Apps/Zel Tools/mon.exe", "\"D:/Apps/Zel Tools/mon.exe\""},
        {"D:/Apps\\Zel Tools/mon.exe", "\"D:/Apps\\Zel Tools/mon.exe\"", "\"D:/Apps\\Zel Tools/mon.exe\""},
        {"D:/Apps/mon.exe", "D:/Apps/mon.exe", "D:/Apps/mon.exe"},
        {"Zel Service.exe", "Zel Service.exe", "Zel Service.exe"},
        {"", "", ""},
        {"\"C:\\a b\"", "\"\"C:\\a b\"\"", "\"\"C:\\a b\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char out[TEXT_SIZE];
        EXPECT_TRUE(QuoteText(out, sizeof out, c.text));
        EXPECT_STREQ(out, c.parameter);
        EXPECT_TRUE(QuoteExecutable(out, sizeof out, c.text));
        EXPECT_STREQ(out, c.executable);
    }
    char out[TEXT_SIZE];
    std::string fits = "C:\\ " + std::string(594, 'x');   // 598 + 2 quotes
    EXPECT_TRUE(QuoteText(out, sizeof out, fits.c_str()));
    EXPECT_FALSE(QuoteText(out, sizeof out, (fits + "x").c_str()));
    EXPECT_STREQ(out, "");
    std::string forward = "C:/ " + std::string(594, 'x');
    EXPECT_TRUE(QuoteExecutable(out, sizeof out, forward.c_str()));
    EXPECT_FALSE(QuoteExecutable(out, sizeof out, (forward + "x").c_str()));
    EXPECT_STREQ(out, "");
}

}  // namespace

namespace {

// The log is shared by the service and the console runs of the same program:
// each entry lands at the end of the file at once, whole, whatever another
// process appended since, and nothing waits in a buffer to be lost.
TEST(LogFile, EachEntryIsAppendedWholeAtOnce)
{
    const std::string path = BinDir() + "console_seam_test.log";   // beside the test program
    DeleteFileA(path.c_str());
    // The log's name comes from the program's name with .exe replaced by .log, in the directory of
    // the test program.
    OpenLog("console_seam_test.exe");
    ASSERT_NE(LogFile, (FILE*)NULL);
    EXPECT_EQ(std::string(LogFileName), path);

    WriteLog("Service wrapper: first %d.\n", 1);
    // Read while the log is still open and without a flush, which shows that the entry is not
    // waiting in a buffer. The line feed of the text has become a carriage return and a line feed
    // in the file.
    EXPECT_EQ(ReadFileBytes(path), "Service wrapper: first 1.\r\n");

    // Opened like the log of a second process, for appending and shared for reading and writing.
    // This also shows that the program's own handle lets others write.
    HANDLE other = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(other, "other run\r\n", 11, &written, NULL);
    CloseHandle(other);

    const std::string longText(5000, 'x');   // beyond any formatting buffer of the writer
    WriteLog("Service wrapper: %s.\n", longText.c_str());
    EXPECT_EQ(ReadFileBytes(path),
              "Service wrapper: first 1.\r\nother run\r\nService wrapper: " + longText + ".\r\n");

    // Closed and set to NULL by hand, since this test has no fixture to do it, and the file can be
    // deleted afterwards.
    fclose(LogFile);
    LogFile = NULL;
    DeleteFileA(path.c_str());
}

// Runs of the program in several processes append to one log at the same
// moment (a "-r" run logs its result as the service it started logs its
// stop): every entry of each is kept whole.
TEST(LogFile, EntriesOfProcessesWritingAtOnceAreAllKept)
{
    const std::string path = BinDir() + "logwriter.log";
    DeleteFileA(path.c_str());
    // A manual-reset event, so that one SetEvent releases all the writers; an automatic one would
    // let a single writer through. The writers find it by its name.
    HANDLE go = CreateEventA(NULL, TRUE, FALSE, "ZelLogWriterGo");
    ASSERT_NE(go, (HANDLE)NULL);
    // CreateEvent opens an event of that name if there is one already, in whatever state it is.
    // The reset makes sure that the writers wait.
    ResetEvent(go);
    const int writers = 4, entries = 400;
    std::vector<HANDLE> processes;
    for (int w = 0; w < writers; ++w) {
        // The command line is the quoted path, the number of entries and a name, w0 to w3, that
        // marks the writer's lines.
        std::string line = Quote(BinDir() + "logwriter.exe") + " " + std::to_string(entries) + " w" +
                           std::to_string(w);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info;
        ASSERT_TRUE(CreateProcessA(NULL, &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info));
        // The thread's handle is not needed. The process handle is kept to wait for the end and to
        // read the exit code.
        CloseHandle(info.hThread);
        processes.push_back(info.hProcess);
    }
    // Every writer waits for the event by now, most likely; one that comes
    // late only writes later, and every check below holds all the same.
    Sleep(1500);
    SetEvent(go);
    for (HANDLE p : processes) {
        EXPECT_EQ(WaitForSingleObject(p, 60000), WAIT_OBJECT_0);
        // Starts as 1, so that a failed query does not pass for a good exit code.
        DWORD code = 1;
        GetExitCodeProcess(p, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(p);
    }
    CloseHandle(go);
    std::vector<std::string> lines = Lines(ReadFileBytes(path));
    // 4 writers with 400 entries each make 1600 lines. A lost entry or a torn one changes the
    // number or is found by the check that follows.
    EXPECT_EQ(lines.size(), (size_t)(writers * entries));
    EXPECT_EQ("", walk::BrokenEntry(ReadFileBytes(path), {"Service wrapper: w"}));
    for (int w = 0; w < writers; ++w) {
        size_t n = 0;
        // 19 is the length of "Service wrapper: w" with one digit, so this holds for at most ten
        // writers. The full stop at the end shows that the line is complete; it is looked at only
        // when the start matches, so an empty line does no harm.
        for (const std::string& l : lines)
            n += l.compare(0, 19, "Service wrapper: w" + std::to_string(w)) == 0 && l.back() == '.';
        EXPECT_EQ(n, (size_t)entries) << "writer " << w;
    }
    DeleteFileA(path.c_str());
}

// A reader's byte-range lock makes the log's appends fail on Windows (Wine
// enforces no such lock): what the seam's WriteFile refuses below.
BOOL WINAPI RefuseLockedWrite(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED)
{
    *written = 0;
    // ERROR_LOCK_VIOLATION is 33, the error of a write into a locked range. Nothing is reported as
    // written, so the entry counts as lost as a whole.
    SetLastError(ERROR_LOCK_VIOLATION);
    return FALSE;
}

struct CreatedFile {
    std::string path;
    DWORD disposition;
    std::string sddl;   // "none": no descriptor
};
std::vector<CreatedFile> CreatedFiles;

// Notes the path, the disposition and the access list, then opens the file for real, so that
// OpenLog gets a handle it can work with.
HANDLE WINAPI RecordCreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE model)
{
    std::string sddl = "none";
    char* text = NULL;
    if (security != NULL && security->lpSecurityDescriptor != NULL &&
        ConvertSecurityDescriptorToStringSecurityDescriptorA(security->lpSecurityDescriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &text, NULL)) {
        sddl = text;
        LocalFree(text);
    }
    CreatedFiles.push_back({path, disposition, sddl});
    return CreateFileA(path, access, share, security, disposition, flags, model);
}

// The SID of this process's user, as text.
std::string OwnSid()
{
    HANDLE token = NULL;
    // Room for the structure and the longest possible SID, which GetTokenInformation puts into the
    // same buffer behind it. One call is therefore enough, without asking for the size first.
    BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    char* sid = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "";
    bool ok = GetTokenInformation(token, TokenUser, user, sizeof user, &length) &&
              ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid);
    CloseHandle(token);
    std::string text = ok ? sid : "";
    // sid is still NULL when the conversion was not reached or failed, and LocalFree accepts NULL.
    LocalFree(sid);
    return text;
}

// A log that a run creates gets a protected list: SYSTEM and Administrators
// full control, the creating account (here this test's, as the service's
// own when the service creates it) read and append (0x12008D), nobody else.
TEST(LogFile, ANewLogGetsTheProtectedList)
{
    const std::string path = BinDir() + "console_seam_test.log";
    DeleteFileA(path.c_str());
    CreatedFiles.clear();
    Win.CreateFileA = RecordCreateFile;
    OpenLog("console_seam_test.exe");
    // Restored before the first ASSERT, which would leave the test and carry the replaced call
    // into the next one.
    Win = RealPlatformCalls;
    ASSERT_NE(LogFile, (FILE*)NULL);
    ASSERT_EQ(CreatedFiles.size(), 1u);
    EXPECT_EQ(CreatedFiles[0].path, path);
    EXPECT_EQ(CreatedFiles[0].disposition, (DWORD)OPEN_ALWAYS);
    const std::string sid = OwnSid();
    ASSERT_NE(sid, "");
    // Run as SYSTEM, the creating account would be one that the list names already, and the
    // comparison below would not show an entry of its own.
    ASSERT_NE(sid, "S-1-5-18");
    EXPECT_EQ(CreatedFiles[0].sddl, "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x12008d;;;" + sid + ")");
    fclose(LogFile);
    LogFile = NULL;
    DeleteFileA(path.c_str());
}

}  // namespace

// An entry that cannot be written (WriteFile failing with 33 while a reader
// holds a lock on the log) reaches the event log as a warning with its text,
// once per entry; the writes that succeed again give none.
TEST_F(ConsoleSeam, AnEntryThatCannotBeWrittenIsAWarningEventInstead)
{
    struct Case {
        const char* name;
        const char* serviceName;
        const char* source;
    };
    // Without a service name there is no source to report under, so the program's own name is
    // used. That happens to entries written before the arguments have been read.
    const Case cases[] = {
        {"the service's source", kName, kName},
        {"before the service's name is known", "", "ZelService"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        strcpy(ServiceName, c.serviceName);
        WriteLog("Service wrapper: kept %d.\n", 1);
        // Replaced for exactly two entries. The entries before and after go to the file and must
        // give no event, so the count of 2 covers both directions.
        Win.WriteFile = RefuseLockedWrite;
        WriteLog("Service wrapper: lost %d.\n", 2);
        WriteLog("Service wrapper: lost %d.\nand its second line\n", 3);
        Win.WriteFile = RealPlatformCalls.WriteFile;
        WriteLog("Service wrapper: kept %d.\n", 4);
        EXPECT_EQ(LogLines(), (std::vector<std::string>{Log("kept 1."), Log("kept 4.")}));
        ASSERT_EQ(R.events.size(), 2u);
        // The line end at the close of the entry is taken off for the event, while the one between
        // its two lines stays. An entry of two lines is one event.
        const char* const texts[] = {"Service wrapper: lost 2.", "Service wrapper: lost 3.\nand its second line"};
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(R.events[i].source, c.source);
            EXPECT_EQ(R.events[i].id, 0x800003EBu);
            EXPECT_EQ(R.events[i].type, EVENTLOG_WARNING_TYPE);
            EXPECT_EQ(R.events[i].text, texts[i]);
        }
    }
}

namespace {

// The log's open refused this many times with this error (-1: always).
int OpenRefusals = 0;
DWORD OpenRefusal = 0;
// Counts the attempts to open, refused or not. The test sets it to 0 before each case.
int OpenTries = 0;

HANDLE WINAPI RefuseLogOpen(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD flags, HANDLE model)
{
    if (OpenRefusals < 0 || OpenTries++ < OpenRefusals) {
        // The condition above leaves its own counting out when the number is negative, so it is
        // done here. With 3 refusals the attempts 1 to 3 fail, the fourth goes through, and the
        // counter ends at 4.
        if (OpenRefusals < 0)
            ++OpenTries;
        SetLastError(OpenRefusal);
        return INVALID_HANDLE_VALUE;
    }
    return RealPlatformCalls.CreateFileA(path, access, share, security, disposition, flags, model);
}

}  // namespace

// A log that a reader holds without sharing writes (32) or locks (33) is
// tried again for the writers' quarter of a second; any other refusal is not.
// Without the log each entry is a warning event, after one that names the
// file and the error.
TEST_F(ConsoleSeam, LogHeldByAReaderIsTriedAgainThenEveryEntryIsAnEvent)
{
    struct Case {
        const char* name;
        int refusals;
        DWORD error;
        bool opened;
        bool retried;
    };
    const Case cases[] = {
        {"held a moment", 3, ERROR_SHARING_VIOLATION, true, true},
        {"locked a moment", 2, ERROR_LOCK_VIOLATION, true, true},
        {"held throughout", -1, ERROR_SHARING_VIOLATION, false, true},
        {"no right", -1, ERROR_ACCESS_DENIED, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // The fixture has opened the log already. It is closed and deleted, so that OpenLog starts
        // from nothing and its attempts alone are counted.
        fclose(LogFile);
        LogFile = NULL;
        DeleteFileA(logPath.c_str());
        OpenRefusals = c.refusals;
        OpenRefusal = c.error;
        OpenTries = 0;
        Win.CreateFileA = RefuseLogOpen;
        DWORD t0 = GetTickCount();
        OpenLog("console_seam_test.exe");
        // The difference of two tick counts is right even if the counter wraps round in between,
        // since both are unsigned.
        DWORD took = GetTickCount() - t0;
        Win.CreateFileA = RealPlatformCalls.CreateFileA;
        EXPECT_EQ(LogFile != NULL, c.opened);
        // Held for a moment, the log is opened at the first attempt that is let through, and no
        // further one follows. Held throughout, there are several attempts over at least 250 ms.
        // Without the right there is a single one.
        if (c.refusals > 0) {
            EXPECT_EQ(OpenTries, c.refusals + 1);
        } else if (c.retried) {
            EXPECT_GT(OpenTries, 1);
            EXPECT_GE(took, 250u);
        } else {
            EXPECT_EQ(OpenTries, 1);
        }
        WriteLog("Service wrapper: entry %d.\n", 1);
        WriteLog("Service wrapper: entry %d.\n", 2);
        if (c.opened) {
            EXPECT_EQ(LogLines(), (std::vector<std::string>{Log("entry 1."), Log("entry 2.")}));
            EXPECT_TRUE(R.events.empty());
            continue;
        }
        char reason[1024];
        snprintf(reason, sizeof reason,
                 "Unable to open log file '%s', error code = %lX; the entries of this run are written to the "
                 "event log instead.",
                 logPath.c_str(), (unsigned long)c.error);
        // The event with the reason comes first and once, then one event for each entry in the
        // order of writing.
        const std::vector<std::string> texts = {reason, Log("entry 1."), Log("entry 2.")};
        ASSERT_EQ(R.events.size(), texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(R.events[i].source, kName);
            EXPECT_EQ(R.events[i].id, 0x800003EBu);
            EXPECT_EQ(R.events[i].type, EVENTLOG_WARNING_TYPE);
            EXPECT_EQ(R.events[i].text, texts[i]);
        }
        LogNotOpened(0);
    }
}

// ---- The fault walk: each console mode, every call it makes through the
// seam failing in turn. Install and remove go to Wine's registry and SCM;
// the requests to the SCM's fakes (a real start would run this program).
TEST_F(ConsoleSeam, FaultWalk)
{
    // One console mode with its arguments and what has to be prepared. The calls in essential are
    // those without which the mode cannot do its work; a failure of another call may still end in
    // 0.
    struct Mode {
        const char* name;
        std::vector<std::string> args;
        bool installFirst;
        bool fakeManager;
        std::vector<std::string> essential;   // a failure of these fails the mode
    };
    const std::vector<std::string> install = InstallArguments();
    const Mode modes[] = {
        // The conversion of the service's rules fails the install too
        // (InstallSetsTheAccessRules...), but the Status key's own
        // conversion does not, and the walk knows calls by name only.
        {"install", install, false, false, {"OpenSCManagerA", "CreateServiceA", "SetServiceObjectSecurity"}},
        {"remove", {"ZelService.exe", "-u", kName}, true, false,
         {"OpenSCManagerA", "OpenServiceA", "DeleteService"}},
        {"start request", {"ZelService.exe", "-r", kName}, false, true,
         {"OpenSCManagerA", "OpenServiceA", "StartServiceA"}},
        {"stop request", {"ZelService.exe", "-s", kName}, false, true,
         {"OpenSCManagerA", "OpenServiceA", "ControlService"}},
    };
    size_t pairs = 0;
    for (const Mode& mode : modes) {
        std::vector<std::string> recorded;
        // The first run, -1, fails nothing and records the calls. It then appends a position for
        // each call that can fail, so the list grows inside the loop; that is why the loop counts
        // with an index and compares with size() anew each time.
        std::vector<long> positions = {-1};
        DWORD expectedLeft = 0;
        for (size_t run = 0; run < positions.size(); ++run) {
            long failAt = positions[run];
            const std::string where = walk::Where(mode.name, recorded, failAt);
            SCOPED_TRACE(where);
            // The handles are counted between End and Begin, when the fixture's log is closed, so
            // that the second count after the next End compares like with like.
            End();
            DWORD before = walk::HandleCount();
            Begin();
            if (mode.installFirst) {
                // Done before the hooks are in place, so the calls of this preparation are neither
                // counted nor made to fail.
                Arguments a(install);
                ASSERT_EQ(InstallMode(a.Count(), a.Vector()), 0);
            }
            if (mode.fakeManager) {
                Win.OpenSCManagerA = FakeManager;
                Win.CloseServiceHandle = FakeClose;
                Win.OpenServiceA = FakeOpenService;
                Win.StartServiceA = FakeStart;
                Win.ControlService = FakeControl;
            }
            // Wraps the table as it is now, so the fakes have to be set before. A replacement made
            // later would bypass the walk.
            Win = walk::Hooked(Win);
            size_t logBefore = LogLines().size();
            Arguments a(mode.args);
            walk::Begin(failAt);
            const std::string& option = mode.args[1];
            int result = option == "-i"   ? InstallMode(a.Count(), a.Vector())
                         : option == "-u" ? RemoveMode(a.Count(), a.Vector())
                         : option == "-r" ? RunMode(a.Count(), a.Vector())
                                          : StopMode(a.Count(), a.Vector());
            std::vector<std::string> calls = walk::End();
            if (failAt < 0) {
                recorded = calls;
                // The modes are expected to make the same calls in the same order in each run up
                // to the failure; the positions are taken from the first run and used in the later
                // ones.
                for (long p : walk::FailablePositions(calls))
                    positions.push_back(p);
                EXPECT_EQ(result, 0);
            } else {
                ++pairs;
                // An ASSERT, since the next line reads calls at this position. The line after it
                // checks that the call failed here is the one that the recording had.
                ASSERT_LT(static_cast<size_t>(failAt), calls.size());
                EXPECT_EQ(recorded[failAt], calls[failAt]);
                EXPECT_TRUE(result == 0 || result == -1) << result;
                for (const std::string& e : mode.essential) {
                    // Other failures may give 0 or -1. For an essential call 0 would tell the user
                    // that something was done which was not.
                    if (recorded[failAt] == e) {
                        EXPECT_EQ(result, -1) << "a failed " << e << " reported as success";
                    }
                }
            }
            std::vector<std::string> log = LogLines();
            // Compared with the number before the mode, because the preparing install has written
            // lines of its own.
            EXPECT_GT(log.size(), logBefore) << "the outcome is not logged";
            EXPECT_EQ("", walk::BrokenEntry(ReadFileBytes(logPath), {"Service wrapper: "}));
            End();
            // Handles that stay open even in the run without a failure, such as those Wine's
            // libraries open once, are taken as the measure. A failing run may leave the same
            // number, and a different one points to a path that does not close what it opened.
            DWORD left = walk::HandleCount() - before;
            if (failAt < 0) {
                expectedLeft = left;
            } else {
                EXPECT_EQ(expectedLeft, left) << "handles left open";
            }
            // Leaves the fixture in the state that TearDown and a further test step expect. The
            // next round's End undoes it again.
            Begin();
        }
    }
    printf("fault walk: %u (mode, call) pairs\n", static_cast<unsigned>(pairs));
}

// The Status key: any user reads it (Users, as the service's key), SYSTEM and
// the administrators have full control, the service's account reads and
// writes; the list is protected, so that nothing of the service key's list
// is inherited. Windows keeps the list as given (RegCreateKeyEx,
// lpSecurityAttributes); Wine keeps registry lists too, but the rules are
// read here as SDDL. A key that cannot be made leaves the install standing.
TEST_F(ConsoleSeam, InstallMakesTheStatusKeyWithItsOwnList)
{
    const std::string statusKey = std::string(kServiceKey) + "\\Status";
    // "P" marks the list as protected. KA is full access to a key and KR reading; SY, BA and BU
    // are SYSTEM, Administrators and Users. LocalSystem needs no entry beyond these, while another
    // account gets one of its own at the end.
    const std::string base = "D:P(A;;KA;;;SY)(A;;KA;;;BA)(A;;KR;;;BU)";
    struct Case {
        const char* account;
        std::string rules;
        bool refused;
    };
    const Case cases[] = {
        {"LocalSystem", base, false},
        // KEY_READ | KEY_WRITE (0x2001F), as SDDL writes it.
        {".\\zeluser", base + "(A;;CCDCLCSWRPRC;;;" + kUserSid + ")", false},
        {"LocalSystem", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.account) + (c.refused ? " refused" : ""));
        Reset();
        // Supplies the SID for the account's name, so the expected entry can be written with
        // kUserSid. The registry itself stays real.
        FakeLsa();
        Win.RegCreateKeyExA = SometimesRefuseCreateKey;
        if (c.refused)
            R.failKey = statusKey;
        Arguments a(InstallArguments(c.account, "pw"));
        EXPECT_EQ(InstallMode(a.Count(), a.Vector()), 0);
        if (c.refused) {
            // The install has gone on to its end with the result 0, and the refused key is the
            // last thing that it logged.
            EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, statusKey.c_str()));
            EXPECT_EQ(LogLines().back(),
                      Log("RegCreateKeyEx(Status) failed, error code = 5; the service's Status key has not been made."));
        } else {
            EXPECT_EQ(R.keyRules[statusKey], c.rules);
            EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, statusKey.c_str()));
        }
        EXPECT_TRUE(RealServiceExists());
    }
}
