// ZelService.exe as a service under Wine's SCM, with the monitor stand-in as
// the monitor: installed with -i, started with -r, controlled through
// ControlService, stopped with -s, removed with -u. Checked: the service's
// state and exit codes, what the stand-in saw at each launch, the log beside
// the program and the events the service wrote (Wine's SCM-started services
// print them into the file that the fixture names ZEL_WINE_SERVICE_LOG).
#include "wintest.h"

#include <aclapi.h>
#include <dbghelp.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace wintest;

namespace {

const char NAME[] = "ZelRtProgram";
const char PARAMETERS_KEY[] = "SYSTEM\\CurrentControlSet\\Services\\ZelRtProgram\\Parameters";

// The file that receives the standard error of services started by Wine's SCM.
std::string ServiceErrorLog()
{
    const char* env = getenv("ZEL_WINE_ENV");
    if (env == nullptr)
        return "";
    const std::string key = "ZEL_WINE_SERVICE_LOG=\"";
    for (const std::string& line : Lines(ReadFileBytes(UnixToWindows(env))))
        if (line.compare(0, key.size(), key) == 0)
            return UnixToWindows(line.substr(key.size(), line.size() - key.size() - 1));
    return "";
}

std::string Bin() { return BinDir(); }
std::string StandIn() { return Bin() + "monitor_standin.exe"; }
std::string WorkDir() { return Bin() + "rt-work"; }
std::string RecordPath() { return Bin() + "rt-record.txt"; }

RunResult Zel(const std::string& args)
{
    return RunProgram(Quote(Deliverables() + "ZelService.exe") + " " + args);
}

// Whether `lines` holds `wanted` in this order, other lines between them.
::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& wanted)
{
    size_t at = 0;
    for (const std::string& w : wanted) {
        while (at < lines.size() && lines[at] != w)
            ++at;
        if (at == lines.size()) {
            std::string all;
            for (const std::string& l : lines)
                all += "\n  " + l;
            return ::testing::AssertionFailure() << "missing (in order): " << w << "\nin:" << all;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

size_t Count(const std::vector<std::string>& lines, const std::string& line)
{
    return std::count(lines.begin(), lines.end(), line);
}

// One launch of the stand-in, as its record tells it.
struct Launch {
    std::string commandLine, directory, instance;
    bool stopFileAtStart = false;
    bool sawStopFile = false;
    std::string end;
    DWORD pid = 0;
    DWORD child = 0;          // its own child, for "child"
    std::string job;          // "yes", "no" or "unknown": whether it ran in a job
    std::string earlyJob;     // the same, for "earlychild", before its main
    DWORD callsStopped = 0;   // GetTickCount after its last native call, for "calls"
    DWORD stalled = 0;        // GetTickCount once its native is stuck, for "stall"
    DWORD stallThread = 0;    // the thread of that native
};

std::vector<Launch> Launches()
{
    std::vector<Launch> launches;
    for (const std::string& line : Lines(ReadFileBytes(RecordPath()))) {
        auto value = [&](const char* key) -> const char* {
            size_t n = strlen(key);
            return line.compare(0, n, key) == 0 ? line.c_str() + n : nullptr;
        };
        if (line == "launch") {
            launches.emplace_back();
            continue;
        }
        if (launches.empty())
            continue;
        Launch& l = launches.back();
        if (const char* v = value("commandline="))
            l.commandLine = v;
        else if (const char* v = value("directory="))
            l.directory = v;
        else if (const char* v = value("QORINSTANCE="))
            l.instance = v;
        else if (line == "QORINSTANCE absent")
            l.instance = "(absent)";
        else if (line == "stopfile=present")
            l.stopFileAtStart = true;
        else if (line == "stopfile seen")
            l.sawStopFile = true;
        else if (const char* v = value("end "))
            l.end = v;
        else if (const char* v = value("pid="))
            l.pid = strtoul(v, nullptr, 10);
        else if (const char* v = value("child="))
            l.child = strtoul(v, nullptr, 10);
        else if (const char* v = value("job="))
            l.job = v;
        else if (const char* v = value("earlyjob="))
            l.earlyJob = v;
        else if (const char* v = value("calls stopped "))
            l.callsStopped = strtoul(v, nullptr, 10);
        else if (const char* v = value("stalled "))
            l.stalled = strtoul(v, nullptr, 10);
        else if (const char* v = value("stallthread="))
            l.stallThread = strtoul(v, nullptr, 10);
    }
    return launches;
}

// The stand-in's record once launch `index` has written its child's id. It
// writes that line after its "launch", and under load after the control or
// start that made it has returned; once written it stays: 20 s bounds only a
// child that never came.
std::vector<Launch> LaunchesOnceChildThere(size_t index)
{
    std::vector<Launch> launches = Launches();
    for (int i = 0; i < 200 && (launches.size() <= index || launches[index].child == 0); ++i) {
        Sleep(100);
        launches = Launches();
    }
    return launches;
}

// A cause of the platform's that the log shows: under load Wine now and then
// fails to start a process, and CreateProcess gives 1359 (ERROR_INTERNAL_ERROR:
// the new process ended while Wine was still starting it). The service then
// logs the failure and stops, as it must; the test cannot go on as planned.
std::string PlatformCause(const std::vector<std::string>& log)
{
    // The monitor's start (the service's CreateProcess), or the service's own
    // (the SCM's, which "-r" reports).
    const std::string monitor = "Service wrapper: Failed to start program '";
    const std::string service = "Service wrapper: StartService '";
    const std::string code = "; Service error code = 54F";
    for (const std::string& line : log) {
        if (line.size() <= code.size() || line.compare(line.size() - code.size(), code.size(), code) != 0)
            continue;
        if (line.compare(0, monitor.size(), monitor) == 0)
            return "\nthe platform's cause, not the service's: Wine could not start the monitor (CreateProcess "
                   "gave 1359, ERROR_INTERNAL_ERROR: the new process ended while Wine was starting it)\n"
                   WINE_START_FAILURE;
        if (line.compare(0, service.size(), service) == 0)
            return "\nthe platform's cause, not the service's: Wine's SCM could not start the service's process "
                   "(1359, ERROR_INTERNAL_ERROR)\n" WINE_START_FAILURE;
    }
    return "";
}

void SetText(const char* name, const std::string& text)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, PARAMETERS_KEY, 0, KEY_SET_VALUE, &key));
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

class RuntimeProgram : public ::testing::Test {
protected:
    size_t logStart_ = 0;
    size_t eventsStart_ = 0;
    HANDLE serviceProcess_ = NULL;

    std::string LogPath() const { return Deliverables() + "ZelService.log"; }

    void SetUp() override
    {
        RemoveService();
        CreateDirectoryA(WorkDir().c_str(), NULL);
        DeleteFileA((WorkDir() + "\\Zelmonit.stp").c_str());
        DeleteFileA(RecordPath().c_str());
        logStart_ = ReadFileBytes(LogPath()).size();
        ASSERT_FALSE(ServiceErrorLog().empty()) << "ZEL_WINE_ENV does not name the service log";
        eventsStart_ = ReadFileBytes(ServiceErrorLog()).size();
    }

    void TearDown() override
    {
        RemoveService();
        if (serviceProcess_ != NULL)
            CloseHandle(serviceProcess_);
        serviceProcess_ = NULL;
    }

    // Stops (without -s) and removes a service left over by an earlier run.
    static void RemoveService()
    {
        SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = OpenServiceA(scm, NAME, SERVICE_ALL_ACCESS);
        if (service != NULL) {
            SERVICE_STATUS status;
            if (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED)
                ControlService(service, SERVICE_CONTROL_STOP, &status);
            CloseServiceHandle(service);
            Zel(std::string("-u ") + NAME);
        }
        CloseServiceHandle(scm);
    }

    // Installs the stand-in (or another build's) as the monitor, with these behaviour words.
    void Install(const std::string& behaviour, const std::string& program = StandIn())
    {
        RunResult r = Zel(std::string("-i ") + NAME + " \"Zel runtime test\" " + Quote(program) + " " +
                          Quote(WorkDir()) + " LocalSystem none QORTEST record=" + RecordPath() + " " +
                          behaviour);
        ASSERT_EQ(0u, r.exitCode) << r.out;
    }

    // The command line that the install composes for the stand-in.
    std::string CommandLine1(const std::string& behaviour) const
    {
        return StandIn() + " \" record=" + RecordPath() + " " + behaviour;
    }

    void Start()
    {
        RunResult r = Zel(std::string("-r ") + NAME);
        EXPECT_EQ(0u, r.exitCode) << r.out << r.err << LogText();
        KeepProcess();
    }

    // The log since the test began, for a failure message: "-r" tells its
    // error only there.
    std::string LogText() const
    {
        std::string all = "the log:";
        for (const std::string& line : Log())
            all += "\n  " + line;
        return all + PlatformCause(Log());
    }

    // Holds the service's process, to wait for its end: its log is written
    // out when it ends.
    void KeepProcess()
    {
        SERVICE_STATUS_PROCESS s = Status();
        if (s.dwProcessId != 0 && serviceProcess_ == NULL)
            serviceProcess_ = OpenProcess(SYNCHRONIZE, FALSE, s.dwProcessId);
    }

    void WaitForServiceProcess(DWORD timeoutMs = 20000)
    {
        ASSERT_NE(nullptr, serviceProcess_);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(serviceProcess_, timeoutMs));
    }

    // For a service that may have ended before its process could be held:
    // its log is complete once its last line is there.
    void WaitForServiceEnd(const std::string& lastLine)
    {
        if (serviceProcess_ != NULL) {
            WaitForServiceProcess();
            return;
        }
        for (int i = 0; i < 100 && Count(Log(), lastLine) == 0; ++i)
            Sleep(100);
    }

    SERVICE_STATUS_PROCESS Status()
    {
        SERVICE_STATUS_PROCESS s = {};
        SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceA(scm, NAME, SERVICE_QUERY_STATUS);
        DWORD needed = 0;
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s, &needed);
        CloseServiceHandle(service);
        CloseServiceHandle(scm);
        return s;
    }

    // Polls the SCM for a state that stays once reached (a monitor that ends by
    // itself stops the service on its own time): 20 s is many times what the
    // slowest route takes. A failure lists the states seen and when.
    ::testing::AssertionResult WaitForState(DWORD state)
    {
        std::string seen;
        DWORD last = 0xFFFFFFFF, t0 = GetTickCount();
        for (int i = 0; i < 200; ++i) {
            DWORD now = Status().dwCurrentState;
            if (now == state)
                return ::testing::AssertionSuccess();
            if (now != last)
                seen += " " + std::to_string(now) + " at " + std::to_string(GetTickCount() - t0) + " ms;";
            last = now;
            Sleep(100);
        }
        return ::testing::AssertionFailure() << "state " << state << " not reached in 20 s; seen (0: the SCM gave none):"
                                             << seen;
    }

    // Sends one control and waits for the handler to finish with it.
    bool Control(DWORD code, DWORD* elapsedMs = nullptr, DWORD* error = nullptr)
    {
        SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceA(scm, NAME, SERVICE_ALL_ACCESS);
        SERVICE_STATUS status;
        DWORD t0 = GetTickCount();
        BOOL ok = ControlService(service, code, &status);
        if (error)
            *error = ok ? 0 : GetLastError();
        if (elapsedMs)
            *elapsedMs = GetTickCount() - t0;
        CloseServiceHandle(service);
        CloseServiceHandle(scm);
        return ok != FALSE;
    }

    // -s, which returns once the handler has done the stop (4000 ms at least).
    void StopWithCommand()
    {
        DWORD t0 = GetTickCount();
        RunResult r = Zel(std::string("-s ") + NAME);
        DWORD elapsed = GetTickCount() - t0;
        EXPECT_EQ(0u, r.exitCode) << r.out;
        EXPECT_GE(elapsed, 4000u);
        WaitForServiceProcess();
        EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), Status().dwCurrentState);
    }

    // What tells a stop or restart that never began apart: the control's
    // result (1062: the service had stopped, its monitor ended by itself),
    // the SCM's view and the log.
    std::string NoStopFile(const std::string& controlResult)
    {
        SERVICE_STATUS_PROCESS s = Status();
        return "no stop file within 20 s of the control; its result: " + controlResult + "; the SCM: state " +
               std::to_string(s.dwCurrentState) + ", exit codes " + std::to_string(s.dwWin32ExitCode) + "/" +
               std::to_string(s.dwServiceSpecificExitCode) + "; " + LogText();
    }

    // The log lines written since the test began (the service's once it has ended).
    std::vector<std::string> Log() const { return Lines(ReadFileBytes(LogPath()).substr(logStart_)); }

    std::vector<Event> Events() const
    {
        std::string all = ReadFileBytes(ServiceErrorLog());
        return ParseEvents(all.substr(std::min(eventsStart_, all.size())));
    }

    size_t CountEvents(int type, const std::string& text) const
    {
        size_t n = 0;
        for (const Event& e : Events())
            n += e.type == type && e.text == text;
        return n;
    }
};

// A process of the monitor's tree, held from while it runs, so that its id
// cannot pass to another process meanwhile.
class Held {
public:
    explicit Held(DWORD pid) : handle_(pid != 0 ? OpenProcess(SYNCHRONIZE, FALSE, pid) : NULL) {}
    ~Held()
    {
        if (handle_ != NULL)
            CloseHandle(handle_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    bool Running() const { return handle_ != NULL && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }
    // The bounds given are many times the step's time on the slowest route:
    // they only keep a hang from holding the run.
    bool EndsWithin(DWORD ms) const { return handle_ != NULL && WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0; }

private:
    HANDLE handle_;
};

const char NO_STOP_FILE[] = "Service wrapper: Unable to remove stopping file 'Zelmonit.stp'.";
const char EXIT_0[] = "Service wrapper: Zel monitor process exit code retrieved: 0.";
const char COMPLETED[] = "Service wrapper: Zel monitor has been successfully completed.";
const char COMPLETED_EVENT[] = "Zel monitor has been successfully completed.";
const char COMPLETED_WITH_CODE[] =
    "Service wrapper: Zel Monitor has been completed. Please, refer to Zel log messages.";
const char COMPLETED_WITH_CODE_EVENT[] = "Zel monitor has been completed. Please, refer to Zel log messages.";
const char STOPPED[] = "Service wrapper: Service has been stopped successfully.";
const char THREAD_TERMINATED[] = "Service wrapper: Thread terminated.";
const char PROCESS_TERMINATED[] = "Service wrapper: Process terminated.";
const char NOT_STARTED_EVENT[] = "Could not start Zel monitor executable process.";

// Install, start, pause, continue, interrogate, restart by a user-defined
// control, stop, remove: with a monitor that obeys the stop file.
TEST_F(RuntimeProgram, LifecycleWithAMonitorThatObeysTheStopFile)
{
    Install("obey");
    Start();
    ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), Status().dwCurrentState);
    const std::string commandLine = CommandLine1("obey") + " \"";
    std::vector<Launch> launches = Launches();
    ASSERT_EQ(1u, launches.size());
    EXPECT_EQ(commandLine, launches[0].commandLine);
    EXPECT_EQ(WorkDir(), launches[0].directory);
    EXPECT_EQ("QORTEST", launches[0].instance);
    EXPECT_FALSE(launches[0].stopFileAtStart);

    EXPECT_TRUE(Control(SERVICE_CONTROL_PAUSE));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_PAUSED), Status().dwCurrentState);
    EXPECT_TRUE(Control(SERVICE_CONTROL_CONTINUE));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), Status().dwCurrentState);
    EXPECT_TRUE(Control(SERVICE_CONTROL_INTERROGATE));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), Status().dwCurrentState);

    // The old monitor obeys the stop file; the service goes on with a new one.
    DWORD elapsed = 0;
    EXPECT_TRUE(Control(200, &elapsed));
    EXPECT_GE(elapsed, 6000u);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), Status().dwCurrentState);
    launches = Launches();
    ASSERT_EQ(2u, launches.size());
    EXPECT_TRUE(launches[0].sawStopFile);
    EXPECT_FALSE(launches[1].stopFileAtStart);
    EXPECT_EQ(commandLine, launches[1].commandLine);

    StopWithCommand();
    launches = Launches();
    ASSERT_EQ(2u, launches.size());
    EXPECT_TRUE(launches[1].sawStopFile);
    // The stop file stays until the next launch.
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((WorkDir() + "\\Zelmonit.stp").c_str()));
    EXPECT_EQ(0u, Status().dwWin32ExitCode);

    const std::string started = "Service wrapper: Started program '" + commandLine + "'.";
    std::vector<std::string> log = Log();
    EXPECT_TRUE(InOrder(log, {NO_STOP_FILE, started, EXIT_0, COMPLETED, started, EXIT_0, COMPLETED, STOPPED}));
    EXPECT_EQ(1u, Count(log, NO_STOP_FILE));
    EXPECT_EQ(0u, Count(log, THREAD_TERMINATED));
    EXPECT_EQ(2u, CountEvents(4, COMPLETED_EVENT));

    RunResult r = Zel(std::string("-u ") + NAME);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_TRUE(InOrder(Log(), {"Service wrapper: Service ZelRtProgram has been successfully removed."}));
}

// A stop or a restart, the monitor ignoring the stop file and ended by force:
// the service is never reported failed for it.
TEST_F(RuntimeProgram, MonitorThatIgnoresTheStopFileIsEndedByForce)
{
    for (const char* how : {"-s", "SCM stop", "restart, then SCM stop"}) {
        SCOPED_TRACE(how);
        TearDown();
        SetUp();
        Install("ignore");
        Start();
        bool restart = std::string(how) == "restart, then SCM stop";
        if (restart) {
            EXPECT_TRUE(Control(200));
            SERVICE_STATUS_PROCESS s = Status();
            EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), s.dwCurrentState);
            EXPECT_EQ(0u, s.dwWin32ExitCode);
            EXPECT_EQ(0u, s.dwServiceSpecificExitCode);
        }
        if (std::string(how) == "-s") {
            StopWithCommand();
        } else {
            EXPECT_TRUE(Control(SERVICE_CONTROL_STOP));
            WaitForServiceProcess();
        }
        SERVICE_STATUS_PROCESS s = Status();
        EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), s.dwCurrentState);
        EXPECT_EQ(0u, s.dwWin32ExitCode);
        EXPECT_EQ(0u, s.dwServiceSpecificExitCode);

        std::vector<std::string> log = Log();
        EXPECT_TRUE(InOrder(log, {THREAD_TERMINATED, PROCESS_TERMINATED, STOPPED}));
        EXPECT_EQ(1u, Count(log, STOPPED));
        for (const std::string& line : log)
            EXPECT_EQ(std::string::npos, line.find("exit code retrieved")) << line;
        EXPECT_EQ(0u, Events().size());
        std::vector<Launch> launches = Launches();
        ASSERT_EQ(restart ? 2u : 1u, launches.size());
        EXPECT_FALSE(launches[0].sawStopFile);
    }
}

// A monitor that ends by itself stops the service, also when it ends within
// the pause after its launch; any code but 0 reaches the SCM as the service's
// failure (ERROR_SERVICE_SPECIFIC_ERROR and the code), so that its recovery
// can restart it.
TEST_F(RuntimeProgram, MonitorThatEndsByItselfStopsTheService)
{
    const struct {
        const char* behaviour;
        const char* logged;
        DWORD win32ExitCode, specificExitCode;
    } cases[] = {
        {"exit 2500 3", "3", ERROR_SERVICE_SPECIFIC_ERROR, 3},
        {"exit 2500 0xC0000005", "-1073741819", ERROR_SERVICE_SPECIFIC_ERROR, 0xC0000005},
        {"exit 2500 0", "0", 0, 0},
        {"now 3", "3", ERROR_SERVICE_SPECIFIC_ERROR, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        TearDown();
        SetUp();
        Install(c.behaviour);
        Zel(std::string("-r ") + NAME);
        KeepProcess();
        ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
        WaitForServiceEnd(STOPPED);
        SERVICE_STATUS_PROCESS s = Status();
        EXPECT_EQ(c.win32ExitCode, s.dwWin32ExitCode);
        EXPECT_EQ(c.specificExitCode, s.dwServiceSpecificExitCode);

        bool success = c.win32ExitCode == 0;
        std::vector<std::string> log = Log();
        EXPECT_TRUE(InOrder(log, {std::string("Service wrapper: Zel monitor process exit code retrieved: ") +
                                      c.logged + ".",
                                  success ? COMPLETED : COMPLETED_WITH_CODE, STOPPED}));
        EXPECT_EQ(1u, Count(log, STOPPED));
        if (success)
            EXPECT_EQ(1u, CountEvents(4, COMPLETED_EVENT));
        else
            EXPECT_EQ(1u, CountEvents(2, COMPLETED_WITH_CODE_EVENT));
    }
}

// The ids of the ZelService.exe processes that run now.
std::vector<DWORD> ZelServicesRunning();

// Reads the whole log over and over while the writers take their turns, as
// an administrator's viewer does. Windows refuses a read of bytes that another
// handle holds locked; Wine reads them all the same but keeps the locks, so
// each read first asks for the bytes it covers as Windows would need them.
class LogReader {
public:
    explicit LogReader(const std::string& path) : path_(path) { thread_ = CreateThread(NULL, 0, Run, this, 0, NULL); }
    ~LogReader() { Stop(); }
    void Stop()
    {
        if (thread_ != NULL) {
            InterlockedExchange(&stop_, 1);
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
            thread_ = NULL;
        }
    }
    unsigned reads = 0, refused = 0;
    std::string firstRefusal;

private:
    static DWORD WINAPI Run(LPVOID self)
    {
        LogReader* r = static_cast<LogReader*>(self);
        std::vector<char> data;
        while (!r->stop_) {
            HANDLE file = CreateFileA(r->path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                      OPEN_EXISTING, 0, NULL);
            DWORD size = file != INVALID_HANDLE_VALUE ? GetFileSize(file, NULL) : 0;
            if (size != 0 && size != INVALID_FILE_SIZE) {
                OVERLAPPED whole = {};
                std::string refusal;
                if (!LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, size, 0, &whole))
                    refusal = "bytes 0 to " + std::to_string(size) + " locked, error " + std::to_string(GetLastError());
                else
                    UnlockFileEx(file, 0, size, 0, &whole);
                data.resize(size);
                DWORD got = 0;
                if (refusal.empty() && (!ReadFile(file, data.data(), size, &got, NULL) || got != size))
                    refusal = "read " + std::to_string(got) + " of " + std::to_string(size) + " bytes, error " +
                              std::to_string(GetLastError());
                ++r->reads;
                if (!refusal.empty() && r->refused++ == 0)
                    r->firstRefusal = refusal;
            }
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
            Sleep(1);
        }
        return 0;
    }
    std::string path_;
    volatile LONG stop_ = 0;
    HANDLE thread_;
};

// A monitor that ends at once, over and over, started by "-r": the "-r" run
// logs its result at the very moment the service logs the monitor's end (the
// SCM answers the start with the stopped report). Every entry of both is kept
// whole; the monitor's end is told in full, once; and another process reads
// the whole log all the while. The runs are independent of each other: they
// are made in parts, each a test of its own, which run side by side.
class RuntimeProgramParts : public RuntimeProgram, public ::testing::WithParamInterface<int> {
public:
    static const int PARTS = 4;
    // This part's share of `total` runs.
    static int Share(int total, int part) { return total / PARTS + (part < total % PARTS ? 1 : 0); }
};

TEST_P(RuntimeProgramParts, EveryEndOfTheMonitorIsLoggedWhole)
{
    // Each 32-bit process start takes seconds where qemu runs it.
    const char* arch = getenv("ZEL_DELIVERABLES_ARCH");
    const int runs = Share(arch != nullptr && std::string(arch) == "win32" ? 15 : 80, GetParam());
    Install("now 3");
    LogReader reader(LogPath());
    const std::string exit3 = "Service wrapper: Zel monitor process exit code retrieved: 3.";
    int incomplete = 0;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        logStart_ = ReadFileBytes(LogPath()).size();
        RunResult r = Zel(std::string("-r ") + NAME);
        ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
        // The log is complete once the service's process has ended.
        for (DWORD pid : ZelServicesRunning()) {
            Held process(pid);
            ASSERT_TRUE(process.EndsWithin(20000) || !process.Running());
        }
        std::vector<std::string> log = Log();
        size_t results = Count(log, "Service wrapper: Ran service ZelRtProgram.") +
                         Count(log, "Service wrapper: Failed to run service ZelRtProgram.");
        bool whole = InOrder(log, {exit3, COMPLETED_WITH_CODE, STOPPED}) && Count(log, exit3) == 1 &&
                     Count(log, STOPPED) == 1 && results == 1;
        for (const std::string& line : log)
            whole = whole && line.compare(0, 17, "Service wrapper: ") == 0;
        if (!whole) {
            ++incomplete;
            std::string all;
            for (const std::string& l : log)
                all += "\n  " + l;
            // What tells a lost entry from a run that never took place or a
            // disk that was full.
            ULARGE_INTEGER free = {};
            GetDiskFreeSpaceExA(Bin().c_str(), &free, NULL, NULL);
            const size_t after = ReadFileBytes(LogPath()).size();
            const SERVICE_STATUS_PROCESS s = Status();
            std::string cause = PlatformCause(log);
            if (after == logStart_ && (!r.started || r.exitCode != 0))
                cause = "\nnothing was written and the -r run failed: it never reached its first entry (Wine "
                        "could not start or run that process), so the service was never started";
            ADD_FAILURE() << "the log of the monitor's end and of the -r run is not whole:" << all
                          << "\nthe log held " << logStart_ << " bytes before the run, " << after << " after; "
                          << free.QuadPart / (1024 * 1024) << " MB free on its disk"
                          << "\nthe -r run: " << (r.started ? "exit code " + std::to_string(r.exitCode) : "not started")
                          << "\n  output: " << r.out << "\n  error: " << r.err << "\nthe SCM: state "
                          << s.dwCurrentState << ", exit codes " << s.dwWin32ExitCode << "/"
                          << s.dwServiceSpecificExitCode << cause;
        }
        SERVICE_STATUS_PROCESS s = Status();
        EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR), s.dwWin32ExitCode);
        EXPECT_EQ(3u, s.dwServiceSpecificExitCode);
    }
    reader.Stop();
    printf("%d runs, %d with an entry lost or torn; the log read whole %u times meanwhile\n", runs, incomplete,
           reader.reads);
    EXPECT_GT(reader.reads, 0u);
    EXPECT_EQ(0u, reader.refused) << "a read of the whole log was refused while entries were written: "
                                  << reader.firstRefusal;
}
INSTANTIATE_TEST_SUITE_P(Runs, RuntimeProgramParts, ::testing::Range(0, RuntimeProgramParts::PARTS));

// A value missing or of another type: the service stops with exit codes 2
// and 2, the entry naming the value, the error event; nothing is launched.
TEST_F(RuntimeProgram, ParametersValueMissingOrNotAString)
{
    const struct {
        const char* value;
        bool asDword;
        const char* entry;
    } cases[] = {
        {"WorkingDirectory", false, "Service wrapper: Cannot locate Working_Directory registry information."},
        {"QorInstance", true, "Service wrapper: Cannot locate Qor_Instance registry information."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TearDown();
        SetUp();
        Install("obey");
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, PARAMETERS_KEY, 0, KEY_SET_VALUE, &key));
        if (c.asDword) {
            DWORD one = 1;
            RegSetValueExA(key, c.value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
        } else {
            RegDeleteValueA(key, c.value);
        }
        RegCloseKey(key);

        Zel(std::string("-r ") + NAME);
        KeepProcess();
        ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
        SERVICE_STATUS_PROCESS s = Status();
        EXPECT_EQ(2u, s.dwWin32ExitCode);
        EXPECT_EQ(2u, s.dwServiceSpecificExitCode);
        WaitForServiceEnd(c.entry);
        EXPECT_TRUE(InOrder(Log(), {c.entry}));
        EXPECT_EQ(1u, CountEvents(1, NOT_STARTED_EVENT));
        EXPECT_TRUE(Launches().empty());
    }
}

// How the launch follows the Parameters values: a working directory that does
// not exist, an empty instance name, the "<empty>" marker in any letter case,
// and an empty CommandLine2, which is not the marker.
TEST_F(RuntimeProgram, LaunchFollowsTheParametersValues)
{
    const struct {
        const char* workingDirectory;  // null: as installed
        const char* instance;
        const char* commandLine2;
        const char* tail;              // what follows CommandLine1 on the command line
    } cases[] = {
        {"C:\\zel-no-such-directory", "", "<eMPty>", ""},
        {nullptr, "QOR2", "", " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine2);
        TearDown();
        SetUp();
        Install("obey");
        if (c.workingDirectory)
            SetText("WorkingDirectory", c.workingDirectory);
        SetText("QorInstance", c.instance);
        SetText("CommandLine2", c.commandLine2);
        Start();
        ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), Status().dwCurrentState);
        StopWithCommand();

        std::vector<Launch> launches = Launches();
        ASSERT_EQ(1u, launches.size());
        EXPECT_EQ(CommandLine1("obey") + c.tail, launches[0].commandLine);
        EXPECT_EQ(c.instance[0] ? std::string(c.instance) : "(absent)", launches[0].instance);
        EXPECT_TRUE(launches[0].sawStopFile);
        std::vector<std::string> log = Log();
        if (c.workingDirectory) {
            // The service's own directory, where the stop file then lies too
            // (Wine: C:\windows or C:\windows\system32; Windows: the latter).
            const char* dir = launches[0].directory.c_str();
            EXPECT_TRUE(_stricmp("C:\\windows", dir) == 0 || _stricmp("C:\\windows\\system32", dir) == 0) << dir;
            EXPECT_TRUE(InOrder(log, {std::string("Service wrapper: Unable to change working directory to ") +
                                          c.workingDirectory + ".",
                                      "Service wrapper: Started program '" + CommandLine1("obey") + "'."}));
            EXPECT_EQ(1u, CountEvents(1, "Unable to change working directory in module StartProcess."));
            DeleteFileA((launches[0].directory + "\\Zelmonit.stp").c_str());
        } else {
            EXPECT_EQ(WorkDir(), launches[0].directory);
        }
    }
}

// The event message file gives both event IDs the insertion string as text
// (read as data: a 64-bit test reads the 32-bit file too).
TEST(EventMessageFile, FormatsEveryEventIdAsItsText)
{
    std::string path = Deliverables() + "Zelmsg.dll";
    HMODULE module = LoadLibraryExA(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module) << path << " error " << GetLastError();
    for (DWORD id : {0x400003EAu, 0xC00003E9u, 0x800003EBu}) {
        SCOPED_TRACE(id);
        const char* text = "Zel monitor has been successfully completed.";
        DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>(text)};
        char out[256] = {0};
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id,
                                 0, out, sizeof out, reinterpret_cast<va_list*>(args));
        ASSERT_NE(0u, n) << "error " << GetLastError();
        EXPECT_STREQ(text, out);
    }
    FreeLibrary(module);
}

// ---- The monitor's whole process tree ends with it. The stand-in's "child"
// starts a child of its own that ignores the stop file.


// The ids of the stand-in processes that run now (monitors and their children).
std::vector<DWORD> StandInsRunning()
{
    return ProcessIds("monitor_standin.exe");
}

std::vector<DWORD> ZelServicesRunning()
{
    return ProcessIds("ZelService.exe");
}

std::vector<DWORD> Sorted(std::vector<DWORD> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

// No entry of a job that could not be made: Wine has what the job needs.
void ExpectNoJobFailure(const std::vector<std::string>& log)
{
    for (const std::string& line : log)
        EXPECT_EQ(std::string::npos, line.find("JobObject failed")) << line;
}

// After -s nothing of the tree runs, whether the monitor obeys the stop file
// (its watcher ends the child) or is ended by force, and also when the
// monitor starts its child before its main: it is in its job from its first
// instruction.
TEST_F(RuntimeProgram, StopEndsTheMonitorsWholeTree)
{
    for (const char* behaviour : {"child obey", "child ignore", "earlychild ignore"}) {
        SCOPED_TRACE(behaviour);
        TearDown();
        SetUp();
        Install(behaviour);
        Start();
        ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), Status().dwCurrentState);
        std::vector<Launch> launches = LaunchesOnceChildThere(0);
        ASSERT_EQ(1u, launches.size());
        EXPECT_EQ("yes", launches[0].job);
        if (std::string(behaviour) == "earlychild ignore") {
            EXPECT_EQ("yes", launches[0].earlyJob) << "the monitor ran before it was in its job";
        }
        ASSERT_NE(0u, launches[0].child) << "the stand-in could not start its child";
        Held monitor(launches[0].pid), child(launches[0].child);
        ASSERT_TRUE(monitor.Running());
        ASSERT_TRUE(child.Running());
        EXPECT_EQ(Sorted({launches[0].pid, launches[0].child}), StandInsRunning());

        StopWithCommand();
        EXPECT_TRUE(monitor.EndsWithin(5000));
        EXPECT_TRUE(child.EndsWithin(5000));
        EXPECT_TRUE(StandInsRunning().empty());

        std::vector<std::string> log = Log();
        ExpectNoJobFailure(log);
        if (std::string(behaviour) == "child obey")
            EXPECT_TRUE(InOrder(log, {EXIT_0, COMPLETED, STOPPED}));
        else
            EXPECT_TRUE(InOrder(log, {THREAD_TERMINATED, PROCESS_TERMINATED, STOPPED}));
    }
}

// A restart by a user-defined control ends the old tree before the new launch:
// afterwards exactly one child runs, the new monitor's.
TEST_F(RuntimeProgram, RestartLeavesOnlyTheNewTree)
{
    Install("child obey");
    Start();
    std::vector<Launch> launches = LaunchesOnceChildThere(0);
    ASSERT_EQ(1u, launches.size());
    ASSERT_NE(0u, launches[0].child);
    Held oldMonitor(launches[0].pid), oldChild(launches[0].child);
    ASSERT_TRUE(oldChild.Running());

    EXPECT_TRUE(Control(200));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), Status().dwCurrentState);
    launches = LaunchesOnceChildThere(1);
    ASSERT_EQ(2u, launches.size());
    EXPECT_TRUE(launches[0].sawStopFile);
    EXPECT_EQ("yes", launches[1].job);
    ASSERT_NE(0u, launches[1].child);
    EXPECT_TRUE(oldMonitor.EndsWithin(5000));
    EXPECT_TRUE(oldChild.EndsWithin(5000));
    Held newMonitor(launches[1].pid), newChild(launches[1].child);
    EXPECT_TRUE(newMonitor.Running());
    EXPECT_TRUE(newChild.Running());
    EXPECT_EQ(Sorted({launches[1].pid, launches[1].child}), StandInsRunning());

    StopWithCommand();
    EXPECT_TRUE(newMonitor.EndsWithin(5000));
    EXPECT_TRUE(newChild.EndsWithin(5000));
    EXPECT_TRUE(StandInsRunning().empty());
    ExpectNoJobFailure(Log());
}

// However the service process ends, nothing of the monitor's tree outlives it.
TEST_F(RuntimeProgram, KilledServiceProcessTakesTheMonitorsTreeWithIt)
{
    Install("child ignore");
    Start();
    std::vector<Launch> launches = LaunchesOnceChildThere(0);
    ASSERT_EQ(1u, launches.size());
    ASSERT_NE(0u, launches[0].child);
    Held monitor(launches[0].pid), child(launches[0].child);
    ASSERT_TRUE(monitor.Running());
    ASSERT_TRUE(child.Running());

    HANDLE service = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, Status().dwProcessId);
    ASSERT_NE(nullptr, service);
    EXPECT_TRUE(TerminateProcess(service, 1));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(service, 10000));
    CloseHandle(service);

    EXPECT_TRUE(monitor.EndsWithin(10000));
    EXPECT_TRUE(child.EndsWithin(10000));
    EXPECT_TRUE(StandInsRunning().empty());
    // Wine's SCM goes on reporting the service running with the ended process's
    // id (Windows reports it stopped); the teardown removes it all the same.
}

// ---- The monitor's output kept in a file (OutputFile, OutputLimitKB).

std::string OutputPath() { return WorkDir() + "\\monitor.out"; }

// A file's or a folder's access list as SDDL; empty when it cannot be read.
std::string Rules(const std::string& path)
{
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl, NULL,
                              &descriptor) != ERROR_SUCCESS)
        return "";
    char* sddl = NULL;
    std::string text;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &sddl, NULL))
        text = sddl;
    LocalFree(sddl);
    LocalFree(descriptor);
    return text;
}

// Sets a folder's list (Wine turns it into the folder's mode).
void SetRules(const std::string& path, const char* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, NULL));
    EXPECT_TRUE(SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor)) << GetLastError();
    LocalFree(descriptor);
}

void DeleteOutputFiles()
{
    for (const char* suffix : {"", ".1", ".2"})
        DeleteFileA((OutputPath() + suffix).c_str());
}

void SetDword(const char* name, DWORD value)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, PARAMETERS_KEY, 0, KEY_SET_VALUE, &key));
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}


// A file's bytes, read as a follower that lets the writer go on and move it
// aside (a reader that holds it without sharing deletion keeps it in place).
std::string ReadShared(const std::string& path)
{
    std::string data;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return data;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, NULL) && got > 0)
        data.append(chunk, got);
    CloseHandle(file);
    return data;
}

struct OutputFile {
    std::string name;
    long long size;
};

// The files of the monitor's output in the working directory (monitor.out and
// whatever begins with it), with their sizes; none of them is opened.
std::vector<OutputFile> OutputFiles()
{
    std::vector<OutputFile> files;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((OutputPath() + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return files;
    do
        files.push_back({found.cFileName, (static_cast<long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow});
    while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(files.begin(), files.end(), [](const OutputFile& a, const OutputFile& b) { return a.name < b.name; });
    return files;
}

// Looks at the folder again and again from a thread of its own while the
// monitor writes: the most files seen at once, the largest, any stray name.
class FolderWatch {
public:
    FolderWatch() { thread_ = CreateThread(NULL, 0, Run, this, 0, NULL); }
    ~FolderWatch() { Stop(); }
    void Stop()
    {
        if (thread_ == NULL)
            return;
        stop_ = 1;
        WaitForSingleObject(thread_, 30000);
        CloseHandle(thread_);
        thread_ = NULL;
    }
    size_t samples = 0, mostFiles = 0;
    long long largest = 0;
    std::string stray;

private:
    static DWORD WINAPI Run(LPVOID self)
    {
        FolderWatch* w = static_cast<FolderWatch*>(self);
        while (!w->stop_) {
            std::vector<OutputFile> files = OutputFiles();
            ++w->samples;
            w->mostFiles = std::max(w->mostFiles, files.size());
            for (const OutputFile& f : files) {
                w->largest = std::max(w->largest, f.size);
                if (f.name != "monitor.out" && f.name != "monitor.out.1")
                    w->stray = f.name;
            }
            Sleep(5);
        }
        return 0;
    }
    volatile LONG stop_ = 0;
    HANDLE thread_;
};

// A monitor that prints to both streams and ends with 1: its lines are in the
// file after the launch line, in the order written; standard input is the
// null device, output and error one pipe, and no file of the service reaches
// it; the service's log is as without the capture.
TEST_F(RuntimeProgram, MonitorOutputAndErrorAreKeptInTheOrderWritten)
{
    DeleteOutputFiles();
    Install("handles print now 1");
    SetText("OutputFile", "monitor.out");
    Zel(std::string("-r ") + NAME);
    KeepProcess();
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
    WaitForServiceEnd(STOPPED);

    std::vector<std::string> file = Lines(ReadFileBytes(OutputPath()));
    ASSERT_EQ(4u, file.size()) << ReadFileBytes(OutputPath());
    EXPECT_TRUE(IsLaunchLine(file[0])) << file[0];
    EXPECT_EQ(std::vector<std::string>({"standin out 1", "standin err 2", "standin out 3"}),
              std::vector<std::string>(file.begin() + 1, file.end()));

    std::vector<std::string> record = Lines(ReadFileBytes(RecordPath()));
    EXPECT_TRUE(InOrder(record, {"stdin=char", "stdout=pipe", "stderr=pipe", "stdout and stderr the same handle"}));
    EXPECT_EQ(1u, Count(record, "handle pipe")) << "a pipe beside the monitor's output";
    for (const std::string& line : record) {
        for (const char* name : {"ZelService.log", "monitor.out", "Zelmonit.stp"})
            EXPECT_EQ(std::string::npos, line.find(name)) << line;
    }

    std::vector<std::string> log = Log();
    EXPECT_TRUE(InOrder(log, {NO_STOP_FILE, "Service wrapper: Zel monitor process exit code retrieved: 1.",
                              COMPLETED_WITH_CODE, STOPPED}));
    for (const std::string& line : log)
        EXPECT_EQ(std::string::npos, line.find("output file")) << line;
    // Created with the protected list: Wine keeps of it what the file's mode
    // can say, and other users get nothing.
    EXPECT_EQ(std::string::npos, Rules(OutputPath()).find(";;;WD)")) << Rules(OutputPath());
}

// Without OutputFile the monitor holds no pipe or file of the service: only
// its own current directory, the console devices that a process started
// without one gets, and, with the check on, the progress record, which the
// launch's list names (Wine shows a section as a disk without a path). That
// the list is all it inherits is shown through the seam: under Wine the
// service has no other inheritable handle to pass on.
TEST_F(RuntimeProgram, MonitorWithoutOutputFileInheritsOnlyTheProgressRecord)
{
    for (bool check : {false, true}) {
        SCOPED_TRACE(check ? "HangTimeout 60" : "no check");
        TearDown();
        SetUp();
        Install("handles now 0");
        if (check)
            SetDword("HangTimeout", 60);
        Zel(std::string("-r ") + NAME);
        KeepProcess();
        ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
        WaitForServiceEnd(STOPPED);
        std::vector<std::string> record = Lines(ReadFileBytes(RecordPath()));
        ASSERT_EQ(1u, Count(record, "launch")) << LogText();
        const std::string ownDirectory = "handle disk \\\\?\\" + WorkDir();
        size_t sections = 0;
        for (const std::string& line : record) {
            if (line.rfind("handle ", 0) != 0)
                continue;
            sections += line == "handle disk";
            EXPECT_TRUE(line == "handle char" || line == "handle disk" || _stricmp(line.c_str(), ownDirectory.c_str()) == 0)
                << line;
        }
        EXPECT_EQ(check ? 1u : 0u, sections);
        EXPECT_EQ(check ? 1u : 0u, Count(record, "progress handle held"));
    }
}

// A monitor that writes 50 MB as fast as it can: at no time does the folder
// hold more than the file and <file>.1, nor either more than the limit; the
// latest output is in the current file; the stop takes its usual time.
TEST_F(RuntimeProgram, FloodOfOutputStaysWithinTwoFilesOfTheLimit)
{
    const long long LIMIT = 4096 * 1024;
    DeleteOutputFiles();
    Install("flood 50 obey");
    SetText("OutputFile", "monitor.out");
    SetDword("OutputLimitKB", 4096);
    FolderWatch watch;
    DWORD t0 = GetTickCount();
    Start();
    // Until the monitor's last line is in the current file.
    bool done = false;
    std::string current;
    while (!done && GetTickCount() - t0 < 600000) {
        current = ReadShared(OutputPath());
        done = current.size() >= 12 && current.compare(current.size() - 12, 12, "flood done\r\n") == 0;
        if (!done)
            Sleep(200);
    }
    DWORD elapsed = GetTickCount() - t0;
    watch.Stop();
    ASSERT_TRUE(done) << "the last line never reached the current file";
    printf("50 MB kept in %lu ms (from the start request); the folder seen %u times\n", elapsed,
           static_cast<unsigned>(watch.samples));
    EXPECT_LE(watch.mostFiles, 2u);
    EXPECT_LE(watch.largest, LIMIT);
    EXPECT_EQ("", watch.stray);
    std::vector<OutputFile> files = OutputFiles();
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ(LIMIT, files[1].size);   // monitor.out.1, a whole part
    // 50 MB in lines of 64 bytes: the last line before "flood done" is the 819200th.
    EXPECT_NE(std::string::npos, current.find("flood 00819200 xxx"));
    EXPECT_EQ(std::string::npos, current.find("flood 00819201 "));

    StopWithCommand();
    EXPECT_TRUE(InOrder(Log(), {EXIT_0, COMPLETED, STOPPED}));
}

// A monitor that never stops writing and ignores the stop file, while an
// administrator follows the file (without sharing its deletion): the file
// grows as it is read, the stop ends the monitor by force as usual, not held
// up by its output, and the limit holds all the while.
TEST_F(RuntimeProgram, StopOfAMonitorThatNeverStopsWritingWhileTheFileIsRead)
{
    const long long LIMIT = 1024 * 1024;
    DeleteOutputFiles();
    Install("flood 0");
    SetText("OutputFile", "monitor.out");
    SetDword("OutputLimitKB", 1024);
    FolderWatch watch;
    Start();
    // As a viewer opens it: sharing reading and writing. A new part may be
    // starting at that moment.
    HANDLE reader = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 100 && reader == INVALID_HANDLE_VALUE; ++i) {
        reader = CreateFileA(OutputPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_EXISTING, 0, NULL);
        if (reader == INVALID_HANDLE_VALUE)
            Sleep(20);
    }
    ASSERT_NE(INVALID_HANDLE_VALUE, reader) << GetLastError();
    size_t reads = 0, bytes = 0;
    char chunk[65536];
    for (DWORD t0 = GetTickCount(); GetTickCount() - t0 < 3000;) {
        DWORD got = 0;
        if (ReadFile(reader, chunk, sizeof chunk, &got, NULL) && got > 0) {
            ++reads;
            bytes += got;
        } else {
            Sleep(50);
        }
    }
    CloseHandle(reader);
    printf("read %u bytes in %u reads while the monitor wrote\n", static_cast<unsigned>(bytes),
           static_cast<unsigned>(reads));
    EXPECT_GE(reads, 2u) << "the file did not grow while it was read";

    DWORD t0 = GetTickCount();
    StopWithCommand();
    DWORD elapsed = GetTickCount() - t0;
    printf("stop took %lu ms\n", elapsed);
    // A guard against a stop that waits for the copying, not a speed target.
    EXPECT_LT(elapsed, 30000u);
    watch.Stop();
    EXPECT_TRUE(InOrder(Log(), {THREAD_TERMINATED, PROCESS_TERMINATED, STOPPED}));
    EXPECT_TRUE(StandInsRunning().empty());
    EXPECT_LE(watch.mostFiles, 2u);
    EXPECT_LE(watch.largest, LIMIT);
    EXPECT_EQ("", watch.stray);
}

// A file that cannot be opened, or one behind a link to a folder (Wine shows
// zel-link, which the build puts beside the tests, as a reparse point): the
// monitor is launched all the same, one entry names the file and the error
// code or the link, and nothing is written behind the link.
TEST_F(RuntimeProgram, OutputFileThatCannotBeOpenedOrLiesBehindALink)
{
    const std::string missing = "C:\\zel-no-such-folder\\monitor.out";
    const std::string link = Bin() + "zel-link";
    const std::string behindLink = link + "\\monitor.out";
    const struct {
        std::string path;
        std::string entry;
    } cases[] = {
        {missing, "Service wrapper: Unable to open output file '" + missing +
                      "', error code = 3; the Zel monitor is started without its output kept."},
        {behindLink, "Service wrapper: Output file '" + behindLink + "' lies behind a link or junction at '" + link +
                         "'; the Zel monitor is started without its output kept."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TearDown();
        SetUp();
        Install("obey");
        SetText("OutputFile", c.path);
        Start();
        ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), Status().dwCurrentState);
        StopWithCommand();
        ASSERT_EQ(1u, Launches().size());
        EXPECT_TRUE(Launches()[0].sawStopFile);
        std::vector<std::string> log = Log();
        EXPECT_TRUE(InOrder(log, {NO_STOP_FILE, c.entry,
                                  "Service wrapper: Started program '" + CommandLine1("obey") + " \"'.", EXIT_0,
                                  STOPPED}));
        EXPECT_EQ(1u, Count(log, c.entry));
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((Bin() + "zel-link-target\\monitor.out").c_str()));
    }
}

// The folders on the output's path are held while the service writes there:
// neither the file's folder nor one above it can be renamed or replaced
// (Windows and Wine refuse with ERROR_SHARING_VIOLATION), and the file
// written is the one named.
TEST_F(RuntimeProgram, FoldersOfTheOutputFileAreHeldAgainstRenaming)
{
    const std::string top = "C:\\zel-held";
    const std::string folder = top + "\\out";
    RunProgram("cmd /c rmdir /s /q " + top + " " + top + "-moved 2>nul");
    ASSERT_TRUE(CreateDirectoryA(top.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
    Install("obey");
    SetText("OutputFile", folder + "\\monitor.out");
    Start();
    ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), Status().dwCurrentState);
    for (const std::string& held : {folder, top}) {
        SCOPED_TRACE(held);
        BOOL moved = MoveFileA(held.c_str(), (held + "-moved").c_str());
        DWORD error = GetLastError();
        EXPECT_FALSE(moved);
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), error);
    }
    StopWithCommand();
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((folder + "\\monitor.out").c_str()));
}

// ---- The folders that a launch trusts.

// Wine's debug channel doubles each backslash of an event's text.
std::string AsWinePrintsIt(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

// A working directory, a folder of the monitor's program and the program
// file that Everyone may write in (Wine turns such a list into the mode and
// back, and gives every other level its owner, the administrator running the
// tests): one error entry and one error event for each, naming it and why,
// nothing for the levels above, and the monitor is not started: the
// service's start fails as a launch that failed. With AllowOpenFolders 1 the
// same are warnings and the monitor runs.
TEST_F(RuntimeProgram, LaunchRefusesFoldersAndAProgramThatOrdinaryUsersMayWriteIn)
{
    const std::string folder = Bin() + "rt-open-prog";
    const std::string program = folder + "\\monitor_standin.exe";
    CreateDirectoryA(folder.c_str(), NULL);
    ASSERT_TRUE(CopyFileA(StandIn().c_str(), program.c_str(), FALSE)) << GetLastError();
    const char OPEN[] = "D:(A;OICI;FA;;;WD)";
    SetRules(WorkDir(), OPEN);
    SetRules(folder, OPEN);
    SetRules(program, "D:(A;;FA;;;WD)");
    Install("obey");
    SetText("CommandLine1", program + " \" record=" + RecordPath() + " obey");
    // Back to reading and running for Everyone, as a new folder has it,
    // however the test ends.
    struct Close {
        std::string folder, program;
        ~Close()
        {
            const char CLOSED[] = "D:(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;WD)";
            SetRules(WorkDir(), CLOSED);
            if (GetFileAttributesA(program.c_str()) != INVALID_FILE_ATTRIBUTES)
                SetRules(program, "D:(A;;FA;;;SY)(A;;0x1200a9;;;WD)");
            if (GetFileAttributesA(folder.c_str()) != INVALID_FILE_ATTRIBUTES)
                SetRules(folder, CLOSED);
        }
    } close{folder, program};

    // What Wine makes of mode 777 for Everyone.
    const std::string why = "lets Everyone create or write files, create folders or append, delete what it holds, "
                            "delete it (rights 0x00010046)";
    const auto texts = [&](bool allowed) {
        const std::string end = allowed ? ". The Zel monitor is started all the same." : ". The Zel monitor has not been started.";
        std::vector<std::string> all;
        for (const std::string& open : {WorkDir(), folder})
            all.push_back("Folder '" + open + "' can be changed by others than the administrators and the service's "
                          "account: '" + open + "' " + why + end);
        all.push_back("Program file '" + program + "' can be changed by others than the administrators: it " + why + end);
        return all;
    };
    const auto expectEach = [&](const std::vector<std::string>& all, int type) {
        std::vector<std::string> log = Log();
        for (const std::string& text : all) {
            SCOPED_TRACE(text);
            EXPECT_EQ(1u, Count(log, "Service wrapper: " + text)) << LogText();
            // Wine's debug channel cuts a long text short: the event begins as the entry does.
            const std::string event = AsWinePrintsIt(text);
            size_t events = 0;
            for (const Event& e : Events())
                events += e.type == type && e.text.size() > 100 && event.compare(0, e.text.size(), e.text) == 0;
            EXPECT_EQ(1u, events);
        }
    };

    Zel(std::string("-r ") + NAME);
    KeepProcess();
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
    WaitForServiceEnd(STOPPED);
    SERVICE_STATUS_PROCESS s = Status();
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), s.dwWin32ExitCode);
    EXPECT_TRUE(Launches().empty());
    expectEach(texts(false), 1);
    EXPECT_EQ(1u, CountEvents(1, "Could not start Zel monitor executable process."));
    for (const std::string& line : Log())
        EXPECT_EQ(std::string::npos, line.find("Started program")) << line;

    TearDown();
    serviceProcess_ = NULL;
    logStart_ = ReadFileBytes(LogPath()).size();
    eventsStart_ = ReadFileBytes(ServiceErrorLog()).size();
    Install("obey");
    SetText("CommandLine1", program + " \" record=" + RecordPath() + " obey");
    SetDword("AllowOpenFolders", 1);
    Start();
    ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), Status().dwCurrentState);
    StopWithCommand();
    ASSERT_EQ(1u, Launches().size());
    expectEach(texts(true), 2);
    std::vector<std::string> log = Log();
    EXPECT_TRUE(InOrder(log, {"Service wrapper: " + texts(true)[0], "Service wrapper: " + texts(true)[2], NO_STOP_FILE,
                              "Service wrapper: Started program '" + program + " \" record=" + RecordPath() +
                                  " obey \"'.",
                              EXIT_0, STOPPED}));
    DeleteFileA(program.c_str());
    RemoveDirectoryA(folder.c_str());
}

// ---- A reader of the log that holds the writers' lock byte and never lets
// go, as anyone who may read the log can.

// Runs a command line and says how long it took.
RunResult Timed(const std::string& what, const std::string& commandLine)
{
    DWORD t0 = GetTickCount();
    RunResult r = RunProgram(commandLine);
    printf("%s took %lu ms while the lock was held\n", what.c_str(), GetTickCount() - t0);
    return r;
}

// Held for the whole sequence: the service's start and stop, "-u" of a
// service that does not exist and the packages' helper each go on without
// it (one that waited for it would never end), and every entry of each is
// in the log, whole.
TEST_F(RuntimeProgram, LogLockHeldByAReaderDelaysNoWriter)
{
    Install("obey");
    HANDLE reader = CreateFileA(LogPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    OVERLAPPED turn = {};
    turn.OffsetHigh = 0x7FFFFFFF;
    ASSERT_TRUE(LockFileEx(reader, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &turn));

    const std::string zel = Quote(Deliverables() + "ZelService.exe");
    RunResult start = Timed("-r", zel + " -r " + NAME);
    EXPECT_EQ(0u, start.exitCode) << start.out;
    KeepProcess();
    RunResult stop = Timed("-s", zel + " -s " + NAME);
    EXPECT_EQ(0u, stop.exitCode) << stop.out;
    WaitForServiceProcess();
    RunResult remove = Timed("-u of an unknown service", zel + " -u ZelRtNoSuchService");
    EXPECT_EQ(static_cast<DWORD>(-1), remove.exitCode) << remove.out;
    RunResult helper = Timed("zelstop recovery", Quote(Deliverables() + "zelstop.exe") + " recovery " + zel + " " +
                                                      NAME + " 60");
    EXPECT_EQ(0u, helper.exitCode) << helper.out;

    // Still held: nobody took the turn meanwhile.
    EXPECT_TRUE(UnlockFileEx(reader, 0, 1, 0, &turn));
    CloseHandle(reader);
    std::vector<std::string> log = Log();
    EXPECT_TRUE(InOrder(log, {NO_STOP_FILE, "Service wrapper: Started program '" + CommandLine1("obey") + " \"'.",
                              std::string("Service wrapper: Ran service ") + NAME + ".", EXIT_0, COMPLETED,
                              STOPPED, std::string("Service wrapper: Killed service ") + NAME + ".",
                              "Service wrapper: System OpenService() method failed; Service error code = 424",
                              "Service wrapper: Registry folder for event messaging could not be deleted.",
                              std::string("Service wrapper: Recovery of service ") + NAME +
                                  ": restart after 60 s, 60 s, then 300 s; failure count reset after 86400 s."}));
    const std::string all = ReadFileBytes(LogPath()).substr(logStart_);
    EXPECT_TRUE(!all.empty() && all.back() == '\n') << "the log ends inside an entry";
    for (const std::string& line : log)
        EXPECT_EQ(0u, line.find("Service wrapper: ")) << "not a whole entry: " << line;
}

}  // namespace

// ---- Controls that overlap: the second is sent while a stop or a restart
// holds the handler (Wine runs a handler per control).

// Sends one control through the SCM: 0, or the error of ControlService.
DWORD SendControl(DWORD code)
{
    SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceA(scm, NAME, SERVICE_ALL_ACCESS);
    SERVICE_STATUS status;
    DWORD error = ControlService(service, code, &status) ? 0 : GetLastError();
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
    return error;
}

// A control sent from a thread of its own, while the test goes on.
class SentAside {
public:
    explicit SentAside(DWORD code) : code_(code) { thread_ = CreateThread(NULL, 0, Send, this, 0, NULL); }
    ~SentAside() { Wait(); }
    bool Done() const { return WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }
    DWORD Wait()
    {
        if (thread_ != NULL) {
            WaitForSingleObject(thread_, 60000);
            CloseHandle(thread_);
            thread_ = NULL;
        }
        return error_;
    }

private:
    static DWORD WINAPI Send(LPVOID self)
    {
        SentAside* s = static_cast<SentAside*>(self);
        s->error_ = SendControl(s->code_);
        return 0;
    }
    DWORD code_;
    DWORD error_ = 0xFFFFFFFF;
    HANDLE thread_;
};

const DWORD BY_COMMAND = 0;   // the second stop sent by "ZelService -s"

// Until the stop file appears in the working directory (it stays there until
// the next launch). 20 s bounds only a stop that never reaches the handler: a
// control takes well under a second, on every route.
bool WaitForStopFile()
{
    const std::string file = WorkDir() + "\\Zelmonit.stp";
    for (int i = 0; i < 200; ++i) {
        if (GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
        Sleep(100);
    }
    return false;
}

// The stand-in's record once it holds `count` launches. The service logs a
// launch and gives the new monitor 2 s before the control that made it
// returns; a monitor that Wine starts more slowly under load writes its
// "launch" a moment later. A launch, once written, stays: 20 s bounds only a
// launch that never came, many times what a start takes on every route.
std::vector<Launch> LaunchesOnceThere(size_t count)
{
    std::vector<Launch> launches = Launches();
    for (int i = 0; i < 200 && launches.size() < count; ++i) {
        Sleep(100);
        launches = Launches();
    }
    return launches;
}

std::string ResultOf(SentAside& control)
{
    return control.Done() ? std::to_string(control.Wait()) : std::string("none yet");
}

// During a stop: the stop is reported pending, a second control is refused
// (1061) or answered, and never ends the service early: the stop's entries
// and its one stopped report are all there, and the monitor has ended.
TEST_F(RuntimeProgram, ControlsSentDuringAStopLeaveTheStopWhole)
{
    for (DWORD second : {static_cast<DWORD>(SERVICE_CONTROL_STOP), BY_COMMAND, 200ul,
                         static_cast<DWORD>(SERVICE_CONTROL_INTERROGATE)}) {
        SCOPED_TRACE(second == BY_COMMAND ? std::string("-s") : std::to_string(second));
        TearDown();
        SetUp();
        Install("ignore");
        Start();
        ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), Status().dwCurrentState);
        Held monitor(Launches()[0].pid);
        SentAside stop(SERVICE_CONTROL_STOP);
        // The handler reports the stop pending, then writes the stop file, and
        // ends the monitor only after its 4 s grace: once the file is there,
        // a state read while the monitor still runs is the pending stop's.
        ASSERT_TRUE(WaitForStopFile()) << NoStopFile(ResultOf(stop));
        SERVICE_STATUS_PROCESS pending = Status();
        const bool inTheGrace = monitor.Running();
        if (inTheGrace)
            EXPECT_EQ(static_cast<DWORD>(SERVICE_STOP_PENDING), pending.dwCurrentState);
        else
            ADD_FAILURE() << "the monitor ended before the state was read: this test was held up for the "
                             "whole 4 s grace (a machine too busy), the stop could not be overlapped";
        if (second == BY_COMMAND) {
            RunResult r = Zel(std::string("-s ") + NAME);
            EXPECT_NE(0u, r.exitCode) << "a second stop succeeded";
        } else {
            DWORD error = SendControl(second);
            EXPECT_TRUE(error == 0 || error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL) << error;
        }
        EXPECT_EQ(0u, stop.Wait());
        WaitForServiceProcess();
        EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), Status().dwCurrentState);
        EXPECT_TRUE(monitor.EndsWithin(5000));
        std::vector<std::string> log = Log();
        EXPECT_TRUE(InOrder(log, {THREAD_TERMINATED, PROCESS_TERMINATED, STOPPED}));
        EXPECT_EQ(1u, Count(log, STOPPED));
        EXPECT_EQ(1u, Launches().size());
    }
}

// During a restart a control waits for it and is then handled as usual.
TEST_F(RuntimeProgram, ControlsSentDuringARestartWaitForIt)
{
    for (DWORD second : {static_cast<DWORD>(SERVICE_CONTROL_STOP), 200ul,
                         static_cast<DWORD>(SERVICE_CONTROL_INTERROGATE)}) {
        SCOPED_TRACE(second);
        TearDown();
        SetUp();
        Install("ignore");
        Start();
        ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), Status().dwCurrentState);
        SentAside restart(200);
        // The restart holds the handler from its stop file on, for its 4 s
        // grace and the new launch.
        ASSERT_TRUE(WaitForStopFile()) << NoStopFile(ResultOf(restart));
        EXPECT_EQ(0u, SendControl(second));
        EXPECT_EQ(0u, restart.Wait());
        // Every launch that the service logged reached the stand-in's record.
        const std::string startedLine = "Service wrapper: Started program '" + CommandLine1("ignore") + " \"'.";
        if (second == SERVICE_CONTROL_STOP) {
            WaitForServiceProcess();
            EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), Status().dwCurrentState);
            EXPECT_EQ(2u, Count(Log(), startedLine)) << LogText();
            EXPECT_EQ(2u, LaunchesOnceThere(2).size()) << LogText();
            EXPECT_EQ(1u, Count(Log(), STOPPED));
            EXPECT_TRUE(StandInsRunning().empty());
        } else {
            EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), Status().dwCurrentState);
            const size_t launches = second == 200 ? 3u : 2u;
            EXPECT_EQ(launches, Count(Log(), startedLine)) << LogText();
            EXPECT_EQ(launches, LaunchesOnceThere(launches).size()) << LogText();
            StopWithCommand();
        }
    }
}

// ---- A monitor that stops making progress (HangTimeout). The stand-in of the
// deliverables' own build calls the natives of that build's zellib.dll, with
// the QORAPP double beside it, through the tests' JNI environment.

std::string NativeStandIn() { return Deliverables() + "monitor_standin.exe"; }

const char EXIT_TIMEOUT[] = "Service wrapper: Zel monitor process exit code retrieved: 1460.";

// The seconds of the one entry that begins with prefix and ends with " s"; -1
// when there is none, -2 when there are several.
int HangSeconds(const std::vector<std::string>& lines, const std::string& prefix)
{
    int seconds = -1;
    for (const std::string& line : lines) {
        if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size() + 2 ||
            line.compare(line.size() - 2, 2, " s") != 0)
            continue;
        if (seconds != -1)
            return -2;
        seconds = atoi(line.c_str() + prefix.size());
    }
    return seconds;
}

const char NO_PROGRESS[] = "Service wrapper: Zel monitor made no progress for ";
const char CALL_STUCK[] = "Service wrapper: Zel monitor: a native call on thread ";
const char DUMP_WRITTEN[] = "Service wrapper: Zel monitor: minidump of process ";

std::string StuckEntry(DWORD thread)
{
    return CALL_STUCK + std::to_string(thread) + " has not returned for ";
}

std::string DumpsFolder() { return Deliverables() + "dumps"; }

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << path;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
    CloseHandle(file);
}

// The minidump files of this service in the dumps folder.
std::vector<std::string> DumpFiles()
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((DumpsFolder() + "\\" + NAME + "-*.dmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

void DeleteDumpFiles()
{
    for (const std::string& name : DumpFiles())
        DeleteFileA((DumpsFolder() + "\\" + name).c_str());
}

// What a minidump file holds, read by its stream directory.
struct Minidump {
    bool valid = false;
    std::vector<DWORD> threads;
    std::vector<std::string> modules;   // file names, lower case
};

Minidump ReadMinidump(const std::string& path)
{
    Minidump dump;
    std::string bytes = ReadFileBytes(path);
    auto at = [&](size_t offset, size_t size) -> const char* {
        return offset + size <= bytes.size() ? bytes.data() + offset : nullptr;
    };
    const auto* header = reinterpret_cast<const MINIDUMP_HEADER*>(at(0, sizeof(MINIDUMP_HEADER)));
    if (header == nullptr || header->Signature != 0x504D444Du)   // "MDMP"
        return dump;
    const auto* directory = reinterpret_cast<const MINIDUMP_DIRECTORY*>(
        at(header->StreamDirectoryRva, header->NumberOfStreams * sizeof(MINIDUMP_DIRECTORY)));
    if (directory == nullptr)
        return dump;
    dump.valid = true;
    for (ULONG32 i = 0; i < header->NumberOfStreams; ++i) {
        const MINIDUMP_DIRECTORY& stream = directory[i];
        if (stream.StreamType == ThreadListStream) {
            const auto* list = reinterpret_cast<const MINIDUMP_THREAD_LIST*>(at(stream.Location.Rva, 4));
            if (list == nullptr ||
                at(stream.Location.Rva + 4, list->NumberOfThreads * sizeof(MINIDUMP_THREAD)) == nullptr)
                continue;
            for (ULONG32 t = 0; t < list->NumberOfThreads; ++t)
                dump.threads.push_back(list->Threads[t].ThreadId);
        } else if (stream.StreamType == ModuleListStream) {
            const auto* list = reinterpret_cast<const MINIDUMP_MODULE_LIST*>(at(stream.Location.Rva, 4));
            if (list == nullptr ||
                at(stream.Location.Rva + 4, list->NumberOfModules * sizeof(MINIDUMP_MODULE)) == nullptr)
                continue;
            for (ULONG32 m = 0; m < list->NumberOfModules; ++m) {
                const auto* name = reinterpret_cast<const MINIDUMP_STRING*>(at(list->Modules[m].ModuleNameRva, 4));
                if (name == nullptr || at(list->Modules[m].ModuleNameRva + 4, name->Length) == nullptr)
                    continue;
                std::string narrow;
                for (ULONG32 c = 0; c < name->Length / 2; ++c)
                    narrow += static_cast<char>(tolower(name->Buffer[c] & 0x7F));
                dump.modules.push_back(narrow.substr(narrow.find_last_of("\\/") + 1));
            }
        }
    }
    return dump;
}

// The dumps' entries: "...minidump of process <pid> written to '<path>' (<n> bytes)."
std::vector<std::string> WrittenDumps(const std::vector<std::string>& log)
{
    std::vector<std::string> paths;
    for (const std::string& line : log) {
        if (line.compare(0, strlen(DUMP_WRITTEN), DUMP_WRITTEN) != 0)
            continue;
        size_t open = line.find(" written to '");
        size_t close = line.rfind("' (");
        if (open != std::string::npos && close != std::string::npos && close > open)
            paths.push_back(line.substr(open + 13, close - open - 13));
    }
    return paths;
}

// Both kinds of hang: the one entry and warning event within 3 to 5 s of the
// last progress, the monitor ended with 1460 and the service reported failed
// (1066, 1460), so that the SCM's recovery restarts it. With HangDumps 0 no
// dump, within 10 s as before; by default a minidump of the monitor within
// the dumps' bound more, naming the stuck thread, with zellib and the double
// among its modules, and the dumps of only the two newest earlier hangs kept.
const char STATUS_KEY[] = "SYSTEM\\CurrentControlSet\\Services\\ZelRtProgram\\Status";

// A text of the Status key, without its terminating zero; "" when missing.
std::string StatusText(const char* name)
{
    RegValue v = ReadValue(HKEY_LOCAL_MACHINE, STATUS_KEY, name);
    if (!v.found || v.type != REG_SZ || v.data.empty())
        return "";
    return v.data.substr(0, v.data.size() - 1);
}

// A count or code of the Status key; 0xFFFFFFFF when missing or no REG_DWORD.
DWORD StatusDword(const char* name)
{
    RegValue v = ReadValue(HKEY_LOCAL_MACHINE, STATUS_KEY, name);
    DWORD value = 0xFFFFFFFF;
    if (v.found && v.type == REG_DWORD && v.data.size() == sizeof value)
        memcpy(&value, v.data.data(), sizeof value);
    return value;
}

// "2027-01-04T12:38:01Z", within a day of now.
bool IsUtcTime(const std::string& text)
{
    SYSTEMTIME t = {};
    if (text.size() != 20 || sscanf(text.c_str(), "%4hu-%2hu-%2huT%2hu:%2hu:%2huZ", &t.wYear, &t.wMonth, &t.wDay,
                                    &t.wHour, &t.wMinute, &t.wSecond) != 6)
        return false;
    FILETIME then, now;
    if (!SystemTimeToFileTime(&t, &then))
        return false;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER a, b;
    a.LowPart = then.dwLowDateTime, a.HighPart = then.dwHighDateTime;
    b.LowPart = now.dwLowDateTime, b.HighPart = now.dwHighDateTime;
    ULONGLONG day = 24ull * 3600 * 10000000;
    return a.QuadPart <= b.QuadPart + day && b.QuadPart <= a.QuadPart + day;
}

TEST_F(RuntimeProgram, MonitorThatStopsMakingProgressIsEndedAsAFailure)
{
    struct Case {
        const char* how;
        const char* behaviour;
        bool stuck;              // a call sticks: else no native call at all
        bool outputFile;
        bool dumps;              // HangDumps absent (3): else 0
    };
    const Case cases[] = {
        // 15 s of calls every 200 ms, then none: never judged while it calls.
        {"no native call, HangDumps 0", "calls 200 75 ignore", false, false, false},
        // With OutputFile the launch's list of inherited handles names the record.
        {"one call stuck, others go on", "stall calls 200 0", true, true, true},
    };
    // Three earlier hangs' dumps, the oldest with two processes.
    const std::string earlier = DumpsFolder() + "\\" + NAME + "-";
    const std::vector<std::string> oldest = {earlier + "20260101-000000-10.dmp", earlier + "20260101-000000-11.dmp"};
    const std::vector<std::string> newer = {earlier + "20260102-000000-20.dmp", earlier + "20260103-000000-30.dmp"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TearDown();
        SetUp();
        DeleteOutputFiles();
        DeleteDumpFiles();
        CreateDirectoryA(DumpsFolder().c_str(), NULL);
        for (const std::string& f : c.dumps ? oldest : std::vector<std::string>())
            WriteFileBytes(f, "old");
        for (const std::string& f : newer)
            WriteFileBytes(f, "old");
        Install(c.behaviour, NativeStandIn());
        SetDword("HangTimeout", 3);
        if (!c.dumps)
            SetDword("HangDumps", 0);
        if (c.outputFile)
            SetText("OutputFile", "monitor.out");
        // A dbghelp.dll beside the service that is not the system's, whose
        // dump always fails: the service takes the system's only. Windows'
        // standard search takes the program's folder first; Wine prefers its
        // own dbghelp unless told for the program to search as Windows does.
        const std::string planted = Deliverables() + "dbghelp.dll";
        const char overrides[] = "Software\\Wine\\AppDefaults\\ZelService.exe\\DllOverrides";
        if (c.dumps) {
            ASSERT_TRUE(CopyFileA((Deliverables() + "planted_dbghelp.dll").c_str(), planted.c_str(), FALSE));
            HKEY key;
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, overrides, 0, NULL, 0, KEY_SET_VALUE, NULL,
                                                     &key, NULL));
            RegSetValueExA(key, "dbghelp", 0, REG_SZ, reinterpret_cast<const BYTE*>("native,builtin"), 15);
            RegCloseKey(key);
        }
        Start();
        // Generous: 2 s of launch pause, 15 s of calls, the hang's 3 s, its
        // dumps' 30 s and its end.
        WaitForServiceProcess(90000);
        DWORD endedAt = GetTickCount();
        DeleteFileA(planted.c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, overrides);

        std::vector<Launch> launches = Launches();
        ASSERT_EQ(1u, launches.size());
        DWORD lastProgress = c.stuck ? launches[0].stalled : launches[0].callsStopped;
        ASSERT_NE(0u, lastProgress) << "the stand-in was ended before its last progress";
        EXPECT_GE(endedAt - lastProgress, 3000u);
        EXPECT_LE(endedAt - lastProgress, c.dumps ? 40000u : 10000u);

        std::vector<std::string> log = Log();
        std::string prefix = c.stuck ? StuckEntry(launches[0].stallThread) : NO_PROGRESS;
        int seconds = HangSeconds(log, prefix);
        EXPECT_GE(seconds, 3) << LogText();
        EXPECT_LE(seconds, 5);
        EXPECT_EQ(-1, HangSeconds(log, c.stuck ? NO_PROGRESS : CALL_STUCK));
        std::string entry = prefix + std::to_string(seconds) + " s";
        EXPECT_TRUE(InOrder(log, {entry, EXIT_TIMEOUT, COMPLETED_WITH_CODE, STOPPED}));
        EXPECT_EQ(0u, Count(log, THREAD_TERMINATED));
        EXPECT_EQ(1u, CountEvents(2, entry.substr(strlen("Service wrapper: "))));

        std::vector<std::string> dumps = WrittenDumps(log);
        if (!c.dumps) {
            EXPECT_TRUE(dumps.empty());
            EXPECT_EQ(2u, DumpFiles().size());
        } else {
            ASSERT_EQ(1u, dumps.size()) << LogText();
            std::string name = NAME + std::string("-");
            EXPECT_EQ(DumpsFolder() + "\\" + name, dumps[0].substr(0, DumpsFolder().size() + 1 + name.size()));
            EXPECT_EQ("-" + std::to_string(launches[0].pid) + ".dmp",
                      dumps[0].substr(dumps[0].size() - std::to_string(launches[0].pid).size() - 5));
            EXPECT_EQ("MDMP", ReadFileBytes(dumps[0]).substr(0, 4));
            Minidump dump = ReadMinidump(dumps[0]);
            ASSERT_TRUE(dump.valid);
            EXPECT_NE(dump.threads.end(), std::find(dump.threads.begin(), dump.threads.end(),
                                                    launches[0].stallThread));
            for (const char* module : {"zellib.dll", "qorapp.dll"})
                EXPECT_NE(dump.modules.end(), std::find(dump.modules.begin(), dump.modules.end(), module))
                    << module;
            std::string written;
            for (const std::string& line : log)
                if (line.find(dumps[0]) != std::string::npos)
                    written = line;
            EXPECT_TRUE(InOrder(log, {entry, written, EXIT_TIMEOUT}));
            // Wine prints the event's text with each backslash doubled.
            std::string event;
            for (char ch : written.substr(strlen("Service wrapper: ")))
                event += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
            EXPECT_EQ(1u, CountEvents(4, event));
            // The oldest hang's files went; the two newer stay beside the new one.
            for (const std::string& f : oldest)
                EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(f.c_str())) << f;
            for (const std::string& f : newer)
                EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(f.c_str())) << f;
            EXPECT_EQ(3u, DumpFiles().size());
            // For the test that reads the dump's stack (dump_stack_test.sh):
            // <ZEL_HANG_DUMP_COPY>.dmp and, in .thread, the stuck thread.
            char copy[MAX_PATH] = {0};
            DWORD n = GetEnvironmentVariableA("ZEL_HANG_DUMP_COPY", copy, sizeof copy);
            if (n > 0 && n < sizeof copy) {
                std::string to = UnixToWindows(copy);
                EXPECT_TRUE(CopyFileA(dumps[0].c_str(), (to + ".dmp").c_str(), FALSE)) << to;
                WriteFileBytes(to + ".thread", std::to_string(launches[0].stallThread));
            }
        }

        SERVICE_STATUS_PROCESS s = Status();
        EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), s.dwCurrentState);
        EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR), s.dwWin32ExitCode);
        EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), s.dwServiceSpecificExitCode);
        // The hang in the Status key: its thread (0 when no one call stuck),
        // the dump, the end.
        EXPECT_EQ("hung", StatusText("LastEndReason"));
        EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), StatusDword("LastExitCode"));
        EXPECT_EQ(1u, StatusDword("TotalHangs"));
        EXPECT_EQ(0u, StatusDword("TotalEndsByItself"));
        EXPECT_EQ(c.stuck ? launches[0].stallThread : 0u, StatusDword("LastHangThread"));
        EXPECT_TRUE(IsUtcTime(StatusText("LastHang"))) << StatusText("LastHang");
        EXPECT_EQ(c.dumps ? dumps[0] : std::string(), StatusText("LastDump"));
        EXPECT_TRUE(StandInsRunning().empty());
        DeleteDumpFiles();
    }
}

// The Status key through a service's life, as reg query shows it: the
// launches since the start and since the install, how the last monitor
// ended and with which code, through a restart, a stop, a new start whose
// monitor ends by itself, and the removal, which takes the key with it.
TEST_F(RuntimeProgram, StatusKeyTellsTheLaunchesAndHowTheLastMonitorEnded)
{
    Install("obey");
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, STATUS_KEY));
    Start();
    std::vector<Launch> launches = Launches();
    ASSERT_EQ(1u, launches.size());
    EXPECT_EQ("running", StatusText("State"));
    EXPECT_EQ(launches[0].pid, StatusDword("MonitorPid"));
    EXPECT_TRUE(IsUtcTime(StatusText("MonitorStarted"))) << StatusText("MonitorStarted");
    EXPECT_TRUE(IsUtcTime(StatusText("ServiceStarted"))) << StatusText("ServiceStarted");
    EXPECT_EQ(1u, StatusDword("Launches"));
    EXPECT_EQ(1u, StatusDword("TotalLaunches"));

    EXPECT_TRUE(Control(SERVICE_CONTROL_PAUSE));
    EXPECT_EQ("paused", StatusText("State"));
    EXPECT_TRUE(Control(SERVICE_CONTROL_CONTINUE));
    EXPECT_TRUE(Control(200));
    launches = Launches();
    ASSERT_EQ(2u, launches.size());
    EXPECT_EQ("running", StatusText("State"));
    EXPECT_EQ("restarted", StatusText("LastEndReason"));
    EXPECT_EQ(0u, StatusDword("LastExitCode"));
    EXPECT_TRUE(IsUtcTime(StatusText("LastEnd"))) << StatusText("LastEnd");
    EXPECT_EQ(launches[1].pid, StatusDword("MonitorPid"));
    EXPECT_EQ(2u, StatusDword("Launches"));

    StopWithCommand();
    EXPECT_EQ("stopped", StatusText("State"));
    EXPECT_EQ("stopped", StatusText("LastEndReason"));
    EXPECT_EQ(0u, StatusDword("MonitorPid"));
    EXPECT_EQ(0u, StatusDword("TotalEndsByItself"));

    // The totals outlive the service's run; Launches counts from its start.
    SetText("CommandLine1", CommandLine1("exit 2500 3"));
    CloseHandle(serviceProcess_);
    serviceProcess_ = NULL;
    Zel(std::string("-r ") + NAME);
    KeepProcess();
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
    WaitForServiceEnd(STOPPED);
    EXPECT_EQ("stopped", StatusText("State"));
    EXPECT_EQ("ended by itself", StatusText("LastEndReason"));
    EXPECT_EQ(3u, StatusDword("LastExitCode"));
    EXPECT_EQ(1u, StatusDword("Launches"));
    EXPECT_EQ(3u, StatusDword("TotalLaunches"));
    EXPECT_EQ(1u, StatusDword("TotalEndsByItself"));
    EXPECT_EQ(0u, StatusDword("TotalHangs"));
    for (const std::string& line : Log())
        EXPECT_EQ(std::string::npos, line.find("Status key")) << line;

    RunResult r = Zel(std::string("-u ") + NAME);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, STATUS_KEY));
}

// StopAtShutdown: the service accepts the pre-shutdown notification
// (0x103) and sets its pre-shutdown time-out, which Wine keeps and gives
// back; without it the accepted controls are 3 and the time-out is the SCM's
// own (Wine's 180 s, as before Windows 10 1703). Wine's SCM sends neither
// the pre-shutdown nor the shutdown notification at wineboot --shutdown or
// --end-session, and ControlService cannot send it (87, as on Windows): the
// stop it makes is shown through the seam.
TEST_F(RuntimeProgram, StopAtShutdownAcceptsThePreshutdownNotificationWithItsTimeout)
{
    for (DWORD seconds : {0u, 30u}) {
        SCOPED_TRACE(seconds);
        TearDown();
        SetUp();
        Install("ignore");
        if (seconds != 0)
            SetDword("StopAtShutdown", seconds);
        Start();
        SERVICE_STATUS_PROCESS s = Status();
        EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), s.dwCurrentState);
        EXPECT_EQ(seconds != 0 ? 0x103u : 3u, s.dwControlsAccepted);
        SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceA(scm, NAME, SERVICE_QUERY_CONFIG);
        SERVICE_PRESHUTDOWN_INFO info = {};
        DWORD needed = 0;
        EXPECT_TRUE(QueryServiceConfig2A(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, reinterpret_cast<BYTE*>(&info),
                                         sizeof info, &needed));
        CloseServiceHandle(service);
        CloseServiceHandle(scm);
        EXPECT_EQ(seconds != 0 ? seconds * 1000 : 180000u, info.dwPreshutdownTimeout);
        // A stop is what it always was.
        EXPECT_TRUE(Control(SERVICE_CONTROL_STOP));
        WaitForServiceProcess();
        EXPECT_EQ("stopped", StatusText("LastEndReason"));
        std::vector<std::string> log = Log();
        EXPECT_TRUE(InOrder(log, {THREAD_TERMINATED, PROCESS_TERMINATED, STOPPED}));
        for (const std::string& line : log)
            EXPECT_EQ(std::string::npos, line.find("pre-shutdown")) << line;
    }
}

// The record is the same for both word sizes: a service of one judges a
// monitor whose zellib is of the other, and names its stuck thread.
TEST_F(RuntimeProgram, ServiceJudgesAMonitorOfTheOtherWordSize)
{
    std::string other;
    if (Deliverables32Bit()) {
        other = BinDir();
    } else {
        char dir[MAX_PATH] = {0};
        DWORD n = GetEnvironmentVariableA("ZEL_WIN32_BIN_DIR", dir, sizeof dir);
        if (n == 0 || n >= sizeof dir)
            GTEST_SKIP() << "no 32-bit build to take the monitor from";
        other = UnixToWindows(dir) + "\\";
    }
    Install("stall calls 200 0", other + "monitor_standin.exe");
    SetDword("HangTimeout", 3);
    // The record is what this shows; a dump across word sizes is another matter.
    SetDword("HangDumps", 0);
    Start();
    WaitForServiceProcess(60000);
    std::vector<Launch> launches = Launches();
    ASSERT_EQ(1u, launches.size());
    ASSERT_NE(0u, launches[0].stallThread);
    std::vector<std::string> log = Log();
    int seconds = HangSeconds(log, StuckEntry(launches[0].stallThread));
    EXPECT_GE(seconds, 3) << LogText();
    EXPECT_LE(seconds, 5);
    EXPECT_EQ(-1, HangSeconds(log, NO_PROGRESS));
    SERVICE_STATUS_PROCESS s = Status();
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR), s.dwWin32ExitCode);
    EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), s.dwServiceSpecificExitCode);
}

// Never judged: with the check off (absent, 0) the stuck stand-in runs on, as
// does a monitor that never calls a native or one that keeps calling with it
// on; a stop then ends each as usual, at once after its grace.
TEST_F(RuntimeProgram, MonitorIsNotJudgedWithoutTheCheckOrBeforeItsFirstCall)
{
    struct Case {
        const char* how;
        const char* behaviour;
        int hangTimeout;   // -1: absent
    };
    const Case cases[] = {
        {"HangTimeout absent, calls stop", "calls 200 2 ignore", -1},
        {"HangTimeout 0, calls stop", "calls 200 2 ignore", 0},
        {"HangTimeout 3, never a call", "ignore", 3},
        {"HangTimeout 3, calls go on", "calls 200 0", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TearDown();
        SetUp();
        Install(c.behaviour, NativeStandIn());
        if (c.hangTimeout >= 0)
            SetDword("HangTimeout", static_cast<DWORD>(c.hangTimeout));
        Start();
        std::vector<Launch> launches = Launches();
        ASSERT_EQ(1u, launches.size());
        Held monitor(launches[0].pid);
        // More than twice a HangTimeout of 3 s after the last call.
        EXPECT_FALSE(monitor.EndsWithin(7000));
        DWORD elapsed = 0;
        EXPECT_TRUE(Control(SERVICE_CONTROL_STOP, &elapsed));
        EXPECT_LT(elapsed, 9000u);
        WaitForServiceProcess();
        SERVICE_STATUS_PROCESS s = Status();
        EXPECT_EQ(0u, s.dwWin32ExitCode);
        EXPECT_EQ(0u, s.dwServiceSpecificExitCode);
        std::vector<std::string> log = Log();
        EXPECT_EQ(-1, HangSeconds(log, NO_PROGRESS));
        EXPECT_EQ(-1, HangSeconds(log, CALL_STUCK));
        EXPECT_TRUE(InOrder(log, {THREAD_TERMINATED, PROCESS_TERMINATED, STOPPED}));
        EXPECT_EQ(0u, Events().size());
    }
}

// The hang's event has a message of its own, with the entry's text first.
TEST(EventMessageFile, FormatsTheHangEventWithItsText)
{
    std::string path = Deliverables() + "Zelmsg.dll";
    HMODULE module = LoadLibraryExA(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module) << path << " error " << GetLastError();
    const char* text = "Zel monitor made no progress for 3 s";
    DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>(text)};
    char out[512] = {0};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, 0x800003ECu, 0,
                             out, sizeof out, reinterpret_cast<va_list*>(args));
    ASSERT_NE(0u, n) << "error " << GetLastError();
    EXPECT_STREQ("Zel monitor made no progress for 3 s. The service ends the Zel monitor with exit code 1460 and "
                 "stops, so that its recovery restarts it.",
                 out);
    FreeLibrary(module);
}
