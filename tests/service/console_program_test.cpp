// ZelService.exe's console modes driven as a program under Wine, against
// Wine's SCM and registry: standard output, exit values, the log beside the
// program, the service as created, the registry byte for byte, and the events
// that Wine prints on the child's standard error.
#include "wintest.h"

#include <direct.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace wintest;

namespace {

// Every fixture run deletes the services with these two names before and after its test, so
// neither may belong to a real service on the machine. Tests install the first through -i and
// create the second directly through the SCM.
const char kName[] = "ZelE2E";
const char kMini[] = "ZelE2EMini";
// Both paths are joined directly with a service name, so they must keep their closing backslash.
const char kServices[] = "SYSTEM\\CurrentControlSet\\Services\\";
const char kEventSources[] = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\";

// Compared byte for byte with the child's output, so the line ends are written out as \r\n. It is
// the whole output when arguments are missing and follows the count message when an install has
// too few.
const char kUsage[] =
    "ZelService manager (v. 1.004).\r\n"
    "Usage:\r\n\r\n"
    "Install the service:\r\n"
    "ZelService -i <service_name> <\"display_name\"> <\"executable\"> <\"working_directory\">\r\n"
    "              {<account name>|<LocalSystem>} {<userpasswd>|<'NULL'>} <QORINSTANCE name>\r\n"
    "              [<1-st parm.>...<7-th parm.>]\r\n"
    "ZelService -u <service_name> : uninstalls the service\r\n"
    "ZelService -r <service_name> : runs the service\r\n"
    "ZelService -s <service_name> : stops the service\r\n\r\n"
    "Returns: '-1' - error code, '0' - OK code\r\n"
    "ZelService.log : log file\r\n";

const DWORD kFailed = 0xFFFFFFFF;   // exit value -1
// Wine 8 keeps no failure actions: it accepts them and refuses the flag that
// counts a reported failure (87), so every install here ends with this entry.
// The recovery asked for is checked through the seam.
const char kRecoveryRefusedByWine[] =
    "Service wrapper: ChangeServiceConfig2(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG) failed, error "
    "code = 57; the Service Control Manager may not restart the service when the Zel monitor "
    "fails.";

std::string LogPath() { return Deliverables() + "ZelService.log"; }

// Wine prints a program's debug channels, the event log's among them, on its
// Unix standard error, which a child inherits from the test whatever handles
// it is given. The test's command sends it to this file.
std::string StderrPath() { return BinDir() + "console_program_test.stderr"; }

// The events that the programs run since the last call have written.
std::vector<Event> ChildEvents()
{
    // The offset is static, so it runs on through all tests of the process; a test that leaves its
    // events unread passes them on to the next call. The min keeps substr from throwing if the
    // file has shrunk: with 500 bytes seen and 300 left, the result is empty and counting goes on
    // from 300.
    static size_t seen = 0;
    std::string all = ReadFileBytes(StderrPath());
    std::string fresh = all.substr(std::min(seen, all.size()));
    seen = all.size();
    return ParseEvents(fresh);
}

std::string CurrentDirectory()
{
    char dir[MAX_PATH];
    return _getcwd(dir, sizeof dir) ? dir : "";
}

// Runs ZelService.exe with arguments already quoted for the command line.
RunResult Zel(const std::string& args, const char* dir = NULL,
              const std::string& program = Deliverables() + "ZelService.exe")
{
    // The arguments are appended as they stand, so "-s ZelE2ENone" reaches the program as two
    // arguments. A value with a blank, or an empty one, has to come through Arguments.
    return RunProgram(Quote(program) + (args.empty() ? "" : " " + args), dir);
}

std::string Arguments(const std::vector<std::string>& args)
{
    std::string line;
    // Each value is quoted by itself. An empty password must still count as an argument: without
    // it an install would come out one short and be refused for its number of arguments.
    for (const std::string& a : args)
        line += (line.empty() ? "" : " ") + Quote(a);
    return line;
}

// The found member tells a service that is missing, or cannot be queried, from one whose values
// happen to be zero or empty. Check it before relying on the rest.
struct ServiceConfig {
    bool found = false;
    DWORD type = 0, start = 0, errorControl = 0;
    std::string binaryPath, account, displayName;
};

ServiceConfig QueryConfig(const char* name)
{
    ServiceConfig c;
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_CONFIG);
    if (service != NULL) {
        // The call puts the structure at the front of the buffer and the strings it points to
        // behind it, so the strings are copied into the result before the buffer goes. 8 KB is the
        // documented upper limit for this call.
        std::vector<char> buffer(8192);
        DWORD needed = 0;
        QUERY_SERVICE_CONFIGA* q = (QUERY_SERVICE_CONFIGA*)buffer.data();
        if (QueryServiceConfigA(service, q, (DWORD)buffer.size(), &needed)) {
            c.found = true;
            c.type = q->dwServiceType;
            c.start = q->dwStartType;
            c.errorControl = q->dwErrorControl;
            c.binaryPath = q->lpBinaryPathName ? q->lpBinaryPathName : "";
            c.account = q->lpServiceStartName ? q->lpServiceStartName : "";
            c.displayName = q->lpDisplayName ? q->lpDisplayName : "";
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return c;
}

// Gives 0 when the service cannot be opened or queried. That is none of the SCM's states, which
// begin with SERVICE_STOPPED = 1, so a missing service never passes for a stopped one.
DWORD ServiceState(const char* name)
{
    SERVICE_STATUS status = {};
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_STATUS);
    if (service != NULL) {
        QueryServiceStatus(service, &status);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return status.dwCurrentState;
}

// For a state that stays once reached; 10 s is many times the SCM's answer.
bool WaitForState(const char* name, DWORD state)
{
    // The state is read before each sleep, so one already reached costs no wait. A service that
    // does not exist reads as 0 and uses up all 100 tries.
    for (int i = 0; i < 100; ++i) {
        if (ServiceState(name) == state)
            return true;
        Sleep(100);
    }
    return false;
}

// Wine's SCM starts AUTO_START services at every boot: nothing stays behind.
void DeleteServiceNamed(const char* name)
{
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
    if (service != NULL) {
        SERVICE_STATUS status;
        // DeleteService merely marks a service; the SCM drops it once it has stopped and the open
        // handles to it are closed. Hence the stop before it and the close after it. The stop
        // fails for a service that is not running, which does not matter here.
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    // The event source lies outside the service's own key and does not go with it. It is deleted
    // even when no service was found, so that what a broken-off run left behind goes too.
    DeleteTree(HKEY_LOCAL_MACHINE, std::string(kEventSources) + name);
}

void CreateMiniService()
{
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    // An ASSERT returns from the function it stands in, which is why this helper returns void. A
    // failure here marks the test as failed but does not end the calling test's body.
    ASSERT_NE(manager, (SC_HANDLE)NULL);
    std::string path = Quote(BinDir() + "minisvc.exe");
    // Started on demand, the service stays stopped until a test runs it. It gets no event source
    // key, unlike one made by -i, and so a later -u on it reports that the registry folder could
    // not be deleted.
    SC_HANDLE service = CreateServiceA(manager, kMini, kMini, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, path.c_str(), NULL, NULL, NULL,
                                       NULL, NULL);
    ASSERT_NE(service, (SC_HANDLE)NULL) << GetLastError();
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

// Returns the class string that a registry key was given at its creation. A key that cannot be
// opened gives "<no key>", which keeps it apart from a key with an empty class.
std::string KeyClass(const std::string& path)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    char keyClass[256] = {0};
    DWORD size = sizeof keyClass;
    RegQueryInfoKeyA(key, keyClass, &size, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    RegCloseKey(key);
    return keyClass;
}

// The registry keeps the terminating null as part of a string's data, so "ab" is expected as three
// bytes. Appending the literal "\0" would add nothing, because it is read as an empty C string;
// hence the string of one null character.
std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }

// Gives each test a machine without the test services, a deleted log and an event offset at the
// end of what has been written so far. The tests can therefore compare complete lists of log lines
// and events instead of searching for single entries.
class ConsoleProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(GetFileAttributesA(StderrPath().c_str()), INVALID_FILE_ATTRIBUTES)
            << "run through ctest: the events are read from " << StderrPath();
        // TearDown cleans up as well, but a run that was killed never got there.
        CleanUp();
        DeleteFileA(LogPath().c_str());
        // The result is dropped on purpose: the call moves the shared offset past events that
        // earlier tests left unread, such as those of the install from a drive root.
        ChildEvents();
    }
    void TearDown() override { CleanUp(); }
    static void CleanUp()
    {
        DeleteServiceNamed(kName);
        DeleteServiceNamed(kMini);
        // No test installs this name; several depend on its absence.
        DeleteServiceNamed("ZelE2ENone");
    }

    // The log lines written since the last call.
    std::vector<std::string> NewLogLines()
    {
        // The log may only grow between two calls in one test. If it were deleted after 50 bytes
        // had been seen and then written anew with 80, the first 50 of the new bytes would be
        // missed.
        std::string all = ReadFileBytes(LogPath());
        std::string fresh = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return Lines(fresh);
    }

private:
    // GoogleTest makes a new fixture object for each test, so this starts at 0 again, in step with
    // SetUp deleting the log.
    size_t seen_ = 0;
};

TEST_F(ConsoleProgram, UsageEchoAndExitValues)
{
    struct Case {
        std::string args;
        DWORD exitCode;
        std::string out;
    };
    // The count in the last case includes the program: the program, -I and six values make 8, one
    // fewer than the shortest install that the tests below see accepted. The name is echoed before
    // the count is refused. An unknown option with a name echoes it and ends with 0.
    const Case cases[] = {
        {"", kFailed, kUsage},
        {"-i", kFailed, kUsage},
        {"-u", kFailed, kUsage},
        {"-x ZelE2E", 0, "Service name      : ZelE2E\r\n"},
        {"-service a b", 0, "Service name      : a\r\n"},
        {"-I a b c d e f", kFailed,
         std::string("Service name      : a\r\nNumber of arguments (8) is wrong.\r\n\r\n") + kUsage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Deleted before each case, so that the file found afterwards must come from this run.
        DeleteFileA(LogPath().c_str());
        RunResult r = Zel(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        // Opened in every run, created empty when nothing is logged.
        EXPECT_TRUE(GetFileAttributesA(LogPath().c_str()) != INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(ReadFileBytes(LogPath()), "");
    }
}

TEST_F(ConsoleProgram, InstallCreatesTheServiceAndItsRegistryAndRemoveTakesThemAway)
{
    const std::string exeWithBlank = "C:\\Program Files\\Java\\bin\\java.exe";
    struct Case {
        // The two groups are the halves of the monitor's parameters. The first opens a double
        // quote and takes up to three, the second takes the fourth to the seventh and closes the
        // quote. For "seven" the stored values are java " p1 p2 p3 and then "C:\p 4" p5 p6 p7"
        // with a blank in front. Without parameters each group is a lone quote.
        const char* name;
        std::vector<std::string> parameters;
        std::string executable, quotedExecutable;
        std::string firstGroup, secondGroup;
        std::string account, password;
    };
    const Case cases[] = {
        {"no parameters", {}, "C:\\mon\\java.exe", "C:\\mon\\java.exe", "\"", "\"",
         "LocalSystem", "ignored"},
        {"-x and a path with a blank", {"-x", "C:\\a b\\c"}, exeWithBlank,
         "\"" + exeWithBlank + "\"", "\" -x \"C:\\a b\\c\"", "\"", ".\\zeluser", "S3cret!pw"},
        {"seven", {"p1", "p2", "p3", "C:\\p 4", "p5", "p6", "p7"}, "java", "java",
         "\" p1 p2 p3", " \"C:\\p 4\" p5 p6 p7\"", "localsystem", ""},
        {"nine: the last two ignored", {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"},
         "java", "java", "\" p1 p2 p3", " p4 p5 p6 p7\"", "LocalSystem", "pw"},
        // Forward slashes: the executable is quoted, a parameter keeps its rule.
        {"forward slashes", {"D:/cfg dir/zel.cfg"}, "D:/Apps/Zel Tools/mon.exe", "\"D:/Apps/Zel Tools/mon.exe\"",
         "\" D:/cfg dir/zel.cfg", "\"", "LocalSystem", ""},
        // Accounts without a password of their own are stored as typed.
        {"virtual account", {}, "java", "java", "\"", "\"", "NT SERVICE\\ZelE2E", "S3cret!pw"},
        {"network service", {}, "java", "java", "\"", "\"", "NT AUTHORITY\\NetworkService", ""},
    };
    const std::string parametersKey = std::string(kServices) + kName + "\\Parameters";
    const std::string eventKey = std::string(kEventSources) + kName;
    // Every case installs the same name, so each must end with its -u having removed the service;
    // otherwise the next install fails because the name exists.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-i", kName, "Zel E2E monitor", c.executable,
                                         "C:\\zel work", c.account, c.password, "QOR 1"};
        args.insert(args.end(), c.parameters.begin(), c.parameters.end());
        RunResult r = Zel(Arguments(args));

        EXPECT_EQ(r.exitCode, 0u);
        // The password shows as nine asterisks whatever its length, here 0, 2, 7 or 9 characters,
        // so the output does not give the length away either.
        EXPECT_EQ(r.out, "Service name      : ZelE2E\r\n"
                         "Display name      : Zel E2E monitor \r\n"
                         "User login        : " + c.account + " \r\n"
                         "User password     : *********\r\n"
                         "Executable module : " + c.quotedExecutable + "\r\n"
                         "Working directory : C:\\zel work\r\n"
                         "Qor instance name : QOR 1\r\n"
                         "First parameters  : " + c.firstGroup + "\r\n"
                         "Second parameters : " + c.secondGroup + "\r\n" +
                         (c.parameters.size() > 7
                              ? "The arguments after the seventh parameter are ignored: 'p8' 'p9'\r\n"
                              : ""));
        // The whole list is compared, so the order counts: ignored arguments, success, the refused
        // recovery flag, then the account lookups.
        std::vector<std::string> log = {"Service wrapper: Service ZelE2E has been successfully installed.",
                                        kRecoveryRefusedByWine};
        // What -i did not use is named once, before the service is made.
        if (c.parameters.size() > 7)
            log.insert(log.begin(), "Service wrapper: The arguments after the seventh parameter are ignored: 'p8' 'p9'");
        // Wine's service manager takes an account that does not exist (Windows
        // refuses it with 1057), and its lookup then finds none (1332) for
        // the right to log on as a service and the entry on the log; nor
        // does it know the virtual account of a service (Windows does).
        if (c.account == ".\\zeluser")
            log.push_back("Service wrapper: LookupAccountName failed, error code = 534; the account .\\zeluser "
                          "may lack the right to log on as a service (SeServiceLogonRight), without which the "
                          "service does not start.");
        // The program writes these codes in hexadecimal: 534 is 1332. The .\zeluser case gets both
        // lookup entries, the virtual account just this one, and LocalSystem and NetworkService
        // neither.
        if (c.account == ".\\zeluser" || c.account == "NT SERVICE\\ZelE2E")
            log.push_back("Service wrapper: LookupAccountName failed, error code = 534; the account " + c.account +
                          " may be unable to write this log.");
        EXPECT_EQ(NewLogLines(), log);
        std::vector<Event> events = ChildEvents();
        // Type 4 is an information event, and its text lacks the prefix of the log line. The
        // refused recovery flag and the failed lookups reach the log but make no event while the
        // log can be written.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, 4);
        EXPECT_EQ(events[0].text, "Service has been successfully installed.");
        // An empty password is left out because find("") succeeds at position 0. The log is
        // searched whole, earlier cases included, so a password must not be a word already logged:
        // "ignored" works in the first case but would fail after the one with nine parameters,
        // whose log line contains it.
        if (!c.password.empty()) {
            EXPECT_EQ(r.out.find(c.password), std::string::npos);
            EXPECT_EQ(ReadFileBytes(LogPath()).find(c.password), std::string::npos);
        }

        ServiceConfig config = QueryConfig(kName);
        ASSERT_TRUE(config.found);
        EXPECT_EQ(config.type, (DWORD)SERVICE_WIN32_OWN_PROCESS);
        EXPECT_EQ(config.start, (DWORD)SERVICE_AUTO_START);
        EXPECT_EQ(config.errorControl, (DWORD)SERVICE_ERROR_NORMAL);
        // Expected without quotes, so this test needs a deliverables folder whose path has no
        // blank. The quoted form is checked with a copy of the program in another folder.
        EXPECT_EQ(config.binaryPath, Deliverables() + "ZelService.exe -service ZelE2E");
        EXPECT_EQ(config.account, c.account);
        EXPECT_EQ(config.displayName, "Zel E2E monitor");

        struct Expected {
            std::string path, value;
            DWORD type;
            std::string data;
        };
        // Data is compared as raw bytes. The DWORD 7 is the sum of the error (1), warning (2) and
        // information (4) types, stored with its low byte first; the explicit length 4 keeps the
        // string from ending at the first null.
        const Expected values[] = {
            {std::string(kServices) + kName, "Description", REG_SZ,
             Sz("Starts Moravex Zel monitor")},
            {parametersKey, "CommandLine1", REG_SZ, Sz(c.quotedExecutable + " " + c.firstGroup)},
            {parametersKey, "CommandLine2", REG_SZ, Sz(c.secondGroup)},
            {parametersKey, "WorkingDirectory", REG_SZ, Sz("C:\\zel work")},
            {parametersKey, "QorInstance", REG_SZ, Sz("QOR 1")},
            {eventKey, "EventMessageFile", REG_EXPAND_SZ,
             Sz(CurrentDirectory() + "\\Zelmsg.dll")},
            {eventKey, "TypesSupported", REG_DWORD, std::string("\7\0\0\0", 4)},
        };
        for (const Expected& e : values) {
            RegValue v = ReadValue(HKEY_LOCAL_MACHINE, e.path, e.value);
            EXPECT_TRUE(v.found) << e.value;
            EXPECT_EQ(v.type, e.type) << e.value;
            EXPECT_EQ(v.data, e.data) << e.value;
        }
        // The class is the same for every account in the table; it does not follow the account
        // that the service runs under.
        EXPECT_EQ(KeyClass(parametersKey), "LocalSystem");
        EXPECT_EQ(KeyClass(eventKey), "LocalSystem");

        r = Zel(Arguments({"-u", kName}));
        EXPECT_EQ(r.exitCode, 0u);
        EXPECT_EQ(r.out, "Service name      : ZelE2E\r\n");
        EXPECT_EQ(NewLogLines(), std::vector<std::string>{
            "Service wrapper: Service ZelE2E has been successfully removed."});
        EXPECT_TRUE(ChildEvents().empty());
        EXPECT_FALSE(QueryConfig(kName).found);
        // The program itself must have deleted this key, since the fixture's cleanup has not run
        // yet.
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, eventKey));
    }
}

TEST_F(ConsoleProgram, InstallFromADriveRootRegistersTheMessageFileWithTwoBackslashes)
{
    RunResult r = Zel(Arguments({"-i", kName, "Zel", "java", "C:\\", "LocalSystem", "", "Q"}),
                      "C:\\");
    ASSERT_EQ(r.exitCode, 0u) << r.out;
    RegValue v = ReadValue(HKEY_LOCAL_MACHINE, std::string(kEventSources) + kName,
                           "EventMessageFile");
    EXPECT_EQ(v.type, (DWORD)REG_EXPAND_SZ);
    // The current directory of a drive root already ends in a backslash, and the program adds
    // another before the file name. The literal stands for C:\\Zelmsg.dll with two backslashes;
    // from any other folder there is one.
    EXPECT_EQ(v.data, Sz("C:\\\\Zelmsg.dll"));
}

TEST_F(ConsoleProgram, InstallUnderAnExistingNameChangesNothingOfTheService)
{
    const std::string parametersKey = std::string(kServices) + kName + "\\Parameters";
    ASSERT_EQ(Zel(Arguments({"-i", kName, "First", "first.exe", "C:\\one", "LocalSystem", "",
                             "Q1", "a"})).exitCode, 0u);
    // Drops the entries and events of the first install, so that the checks below see those of the
    // second alone.
    NewLogLines();
    ChildEvents();

    RunResult r = Zel(Arguments({"-i", kName, "Second", "second.exe", "C:\\two", "LocalSystem",
                                 "", "Q2", "b"}));
    EXPECT_EQ(r.exitCode, kFailed);
    // This code is printed in decimal, unlike the hexadecimal ones of the other messages.
    EXPECT_EQ(NewLogLines(), (std::vector<std::string>{
        "Service wrapper: Failed to create service 'ZelE2E' due to system CreateService() "
        "procedure.",
        "Service wrapper: CreateService error code '1073', message: The specified service "
        "already exists in this database."}));
    EXPECT_TRUE(ChildEvents().empty());
    EXPECT_EQ(QueryConfig(kName).displayName, "First");
    // The second install would write to the same Parameters key, so the old value shows that it
    // stopped before touching the registry.
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, parametersKey, "CommandLine1").data,
              Sz("first.exe \" a"));
    // The existing service keeps its event source.
    EXPECT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, std::string(kEventSources) + kName,
                          "TypesSupported").found);
}

TEST_F(ConsoleProgram, RequestsForANameNotInstalled)
{
    struct Case {
        const char* option;
        std::vector<std::string> log;
        std::vector<std::string> events;   // error events
    };
    // 424 is hexadecimal for 1060, no such service. After failing to open the service, -u still
    // tries the event source, which gives its second line. Of the three requests, -r alone writes
    // an event.
    const Case cases[] = {
        {"-u",
         {"Service wrapper: System OpenService() method failed; Service error code = 424",
          "Service wrapper: Registry folder for event messaging could not be deleted."},
         {}},
        {"-r",
         {"Service wrapper: OpenService 'ZelE2ENone' handle failed; Service error code = 424",
          "Service wrapper: Failed to run service ZelE2ENone."},
         {"Could not open service handler in module RunService."}},
        {"-s",
         {"Service wrapper: OpenService 'ZelE2ENone' failed, error code = 424",
          "Service wrapper: Failed to kill service ZelE2ENone."},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        RunResult r = Zel(std::string(c.option) + " ZelE2ENone");
        EXPECT_EQ(r.exitCode, kFailed);
        EXPECT_EQ(r.out, "Service name      : ZelE2ENone\r\n");
        EXPECT_EQ(NewLogLines(), c.log);
        std::vector<Event> events = ChildEvents();
        // Fatal, because the loop below uses the same index for both lists.
        ASSERT_EQ(events.size(), c.events.size());
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].type, 1);
            EXPECT_EQ(events[i].text, c.events[i]);
        }
    }
}

TEST_F(ConsoleProgram, StartAndStopAnInstalledService)
{
    CreateMiniService();
    const std::string p = "Service wrapper: ";

    RunResult r = Zel(Arguments({"-r", kMini, "start", "arguments"}));
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{p + "Ran service ZelE2EMini."});
    // The service has to be running before the next -r, which is expected to fail with 420,
    // hexadecimal for 1056, already running.
    EXPECT_TRUE(WaitForState(kMini, SERVICE_RUNNING));

    r = Zel(Arguments({"-r", kMini}));
    EXPECT_EQ(r.exitCode, kFailed);
    EXPECT_EQ(NewLogLines(), (std::vector<std::string>{
        p + "StartService 'ZelE2EMini' failed; Service error code = 420",
        p + "Failed to run service ZelE2EMini."}));
    std::vector<Event> events = ChildEvents();
    // No events were read after the first -r, so a count of one also shows that the successful
    // start wrote none.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 1);
    EXPECT_EQ(events[0].text,
              "Could not change service status to SERVICE_RUNNING in module RunService.");

    r = Zel(Arguments({"-s", kMini, "ignored"}));
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{p + "Killed service ZelE2EMini."});
    // The next -s needs a service that has fully stopped to get 426, hexadecimal for 1062, not
    // started.
    EXPECT_TRUE(WaitForState(kMini, SERVICE_STOPPED));

    r = Zel(Arguments({"-s", kMini}));
    EXPECT_EQ(r.exitCode, kFailed);
    EXPECT_EQ(NewLogLines(), (std::vector<std::string>{
        p + "ControlService 'ZelE2EMini' failed, error code = 426",
        p + "Failed to kill service ZelE2EMini."}));
    // Covers both -s runs: neither the stop that worked nor the one that failed writes an event.
    EXPECT_TRUE(ChildEvents().empty());
}

// A log that cannot be opened (a reader holds it without sharing writes, or
// a folder stands in its place) loses nothing and silences nothing: each mode
// does its work and ends with its own result, and each entry it would have
// written is a warning event, after one that says why. The held log is
// tried again for a quarter of a second first.
TEST_F(ConsoleProgram, WithoutItsLogEveryEntryIsAnEventAndTheModesAct)
{
    // Wine's debug channel doubles the backslashes of an event's text.
    std::string logPath;
    for (char ch : LogPath())
        logPath += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    const std::string notOpened = "Unable to open log file '" + logPath + "', error code = ";
    const std::string instead = "; the entries of this run are written to the event log instead.";
    struct Case {
        const char* how;
        std::string code;   // the error, in hexadecimal
    };
    const Case cases[] = {{"held without write sharing", "20"}, {"a folder in its place", "5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Made anew for each case, because the -u further down removes it.
        CreateMiniService();
        DeleteFileA(LogPath().c_str());
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.code == "20") {
            // The file is first created empty, then reopened for reading with read sharing alone.
            // The program's attempt to open it for writing then meets a sharing violation, 32 or
            // hexadecimal 20, and the empty file lets the end of the case show that nothing was
            // written.
            HANDLE made = CreateFileA(LogPath().c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
            ASSERT_NE(INVALID_HANDLE_VALUE, made);
            CloseHandle(made);
            held = CreateFileA(LogPath().c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
            ASSERT_NE(INVALID_HANDLE_VALUE, held);
        } else {
            ASSERT_TRUE(CreateDirectoryA(LogPath().c_str(), NULL));
        }
        const std::string reason = notOpened + c.code + instead;
        // Let go of whatever keeps the log out, however the case ends.
        struct LetGo {
            // A reference, so that the destructor sees when the body has already closed the handle
            // and does not close it twice.
            HANDLE& held;
            ~LetGo()
            {
                if (held != INVALID_HANDLE_VALUE)
                    CloseHandle(held);
                held = INVALID_HANDLE_VALUE;
                // DeleteFileA does not remove a folder, so one left here would stay in the log's
                // place for the tests that follow. In the held case this call simply fails on the
                // file.
                RemoveDirectoryA(LogPath().c_str());
            }
        } letGo{held};

        RunResult r = Zel("-s ZelE2ENone");
        EXPECT_EQ(r.exitCode, kFailed);
        EXPECT_EQ(r.out, "Service name      : ZelE2ENone\r\n");
        std::vector<Event> events = ChildEvents();
        // One event gives the reason, then come the two entries that -s would have logged, with
        // their prefix kept. Type 2 is a warning.
        ASSERT_EQ(events.size(), 3u);
        const char* const texts[] = {reason.c_str(),
                                     "Service wrapper: OpenService 'ZelE2ENone' failed, error code = 424",
                                     "Service wrapper: Failed to kill service ZelE2ENone."};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(events[i].type, 2);
            EXPECT_EQ(events[i].text, texts[i]);
        }

        // The removal is done, not skipped.
        r = Zel(std::string("-u ") + kMini);
        // The service was made without an event source, so its key cannot be deleted. That is
        // reported, but the exit value stays 0 because the service itself was removed.
        EXPECT_EQ(r.exitCode, 0u);
        EXPECT_FALSE(QueryConfig(kMini).found);
        events = ChildEvents();
        std::vector<std::string> seen;
        for (const Event& e : events) {
            EXPECT_EQ(e.type, 2) << e.text;
            seen.push_back(e.text);
        }
        EXPECT_EQ(seen, (std::vector<std::string>{
                            reason, "Service wrapper: Service ZelE2EMini has been successfully removed.",
                            "Service wrapper: Registry folder for event messaging could not be deleted."}));
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
            held = INVALID_HANDLE_VALUE;
            EXPECT_EQ(ReadFileBytes(LogPath()), "");
        }
    }
}

TEST_F(ConsoleProgram, TextsLongerThanTheirBuffersAreRefused)
{
    // 601 is the first length over the limit. A service name that is too long is refused before it
    // is echoed, while the display name is checked after the "Service name" line, so the two
    // outputs differ.
    const std::string longName(601, 'n');
    RunResult r = Zel("-u " + longName);
    EXPECT_EQ(r.exitCode, kFailed);
    EXPECT_EQ(r.out, "The service name is longer than 600 characters; nothing has been done.\r\n");
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{
        "Service wrapper: The service name is longer than 600 characters; nothing has been "
        "done."});

    r = Zel(Arguments({"-i", kName, std::string(601, 'd'), "java", "C:\\w", "LocalSystem", "",
                       "Q"}));
    EXPECT_EQ(r.exitCode, kFailed);
    EXPECT_EQ(r.out, "Service name      : ZelE2E\r\n"
                     "The display name is longer than 600 characters; nothing has been done.\r\n");
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{
        "Service wrapper: The display name is longer than 600 characters; nothing has been "
        "done."});
    // The refusal must come before anything is created: neither the service nor its event source
    // may exist.
    EXPECT_FALSE(QueryConfig(kName).found);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kEventSources) + kName));
}

// The log lies beside the program; the binary path quotes a program path with
// a blank; a program file without a three-letter extension logs to the current
// directory.
TEST_F(ConsoleProgram, ProgramPlaceDecidesLogAndBinaryPath)
{
    const std::string folder = "C:\\Program Files\\Zel Svc";
    // The results of these calls are not checked, since the folders may already exist. A folder
    // that cannot be used shows up in the copy below, which is fatal.
    CreateDirectoryA("C:\\Program Files", NULL);
    CreateDirectoryA(folder.c_str(), NULL);
    const std::string program = folder + "\\ZelService.exe";
    ASSERT_TRUE(CopyFileA((Deliverables() + "ZelService.exe").c_str(), program.c_str(), FALSE));
    DeleteFileA((folder + "\\ZelService.log").c_str());

    RunResult r = Zel(Arguments({"-i", kName, "Zel", "java", "C:\\w", "LocalSystem", "", "Q"}),
                      NULL, program);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(QueryConfig(kName).binaryPath, "\"" + program + "\" -service ZelE2E");
    EXPECT_EQ(ReadFileBytes(folder + "\\ZelService.log"),
              "Service wrapper: Service ZelE2E has been successfully installed.\r\n" +
                  std::string(kRecoveryRefusedByWine) + "\r\n");
    // SetUp deleted the log beside the usual program, so any bytes here would have been written by
    // the copy.
    EXPECT_EQ(ReadFileBytes(LogPath()), "");

    // The four-letter extension is the point of this copy. It runs with the work folder as its
    // current directory, and the log is expected there.
    const std::string odd = folder + "\\ZelSvc.prog";
    ASSERT_TRUE(CopyFileA(program.c_str(), odd.c_str(), FALSE));
    const std::string workDir = folder + "\\work";
    CreateDirectoryA(workDir.c_str(), NULL);
    DeleteFileA((workDir + "\\ZelService.log").c_str());
    r = Zel("-u ZelE2ENone", workDir.c_str(), odd);
    EXPECT_EQ(r.exitCode, kFailed);
    // An unknown name makes -u write exactly two lines, so the count shows that the complete log
    // went to this folder.
    EXPECT_EQ(Lines(ReadFileBytes(workDir + "\\ZelService.log")).size(), 2u);

    // Files go before their folders, because RemoveDirectoryA removes empty folders only. The
    // service still names the deleted copy as its program until TearDown deletes it.
    DeleteFileA(odd.c_str());
    DeleteFileA((workDir + "\\ZelService.log").c_str());
    RemoveDirectoryA(workDir.c_str());
    DeleteFileA(program.c_str());
    DeleteFileA((folder + "\\ZelService.log").c_str());
    RemoveDirectoryA(folder.c_str());
}

}  // namespace
