// Service mode through the platform seam: the order of log entries, events
// and status reports of each sequence, with the failures that Wine cannot
// produce. The monitor is a fake: its process handle is an event that is set
// when it ends. Events, status reports and the other faked calls are written
// into the log as bracketed lines, so that the log file is one ordered trace:
//   [status <type> <state> <accepted> <win32 exit> <specific exit> <checkpoint> <hint>]
//   [event <type> <id> <text>]
//   [sleep <ms>]  [post <message>]  [ctrl <event>]  [terminate]
// and, where a test asks for them, the calls on the monitor's job objects
// (numbered from 1 in the order of creation; the monitor by its launch):
//   [job <n> created]  [job <n> kill on close]  [job <n> assign monitor <m>]
//   [job <n> terminate <exit code>]  [resume monitor <m>]
// (numbers in hexadecimal where the log writes them so, else decimal).
#include "access.h"
#include "dumps.h"
#include "logfile.h"
#include "platform.h"
#include "progress.h"
#include "state.h"
#include "runtime.h"
#include "status.h"
#include "supervision.h"
#include "texts.h"
#include "fault_walk.h"
#include "wintest.h"

#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using wintest::IsLaunchLine;
using wintest::Lines;
using wintest::ReadFileBytes;
using wintest::HeldPath;
using wintest::NullListOwnedBySystem;
using Trace = std::vector<std::string>;

namespace {

const char NAME[] = "ZelRtSeam";
const char SERVICE_KEY[] = "SYSTEM\\CurrentControlSet\\Services\\ZelRtSeam";
const char PARAMETERS_KEY[] = "SYSTEM\\CurrentControlSet\\Services\\ZelRtSeam\\Parameters";
const char COMMAND_LINE_1[] = "C:\\zel\\java.exe \" -a -b";
const char COMMAND_LINE_2[] = " -c\"";
const char INSTANCE[] = "QORINST";
const std::string STARTED =
    "Service wrapper: Started program 'C:\\zel\\java.exe \" -a -b  -c\"'.";
const std::string NO_STOP_FILE = "Service wrapper: Unable to remove stopping file 'Zelmonit.stp'.";
const std::string RUNNING = "[status 30 4 3 0 0 0 0]";
const std::string PAUSED = "[status 30 7 3 0 0 0 0]";
const std::string STOPPED = "[status 30 1 3 0 0 0 0]";
// The monitor ended by itself with 3: ERROR_SERVICE_SPECIFIC_ERROR and the code.
const std::string FAILED_3 = "[status 30 1 3 42A 3 0 0]";
const std::string STOPPED_OK = "Service wrapper: Service has been stopped successfully.";
const std::string STOPPED_FAILED =
    "Service wrapper: Could not change service status to STOPPED due to System "
    "SetServiceStatus() or Zel Monitor has been already stopped.";
const std::string NOT_STARTED_EVENT =
    "[event 1 C00003E9 Could not start Zel monitor executable process.]";
const std::string START_FAILED_REPORT = "[status 30 1 3 2 2 0 0]";
const std::string STOP_PENDING = "[status 30 3 3 0 0 1 10000]";
// What a restart does to the old monitor; a stop is reported pending first.
const Trace STOP_REQUEST = {"[post 12]", "[post 10]", "[ctrl 0]", "[ctrl 1]", "[sleep 4000]"};
const Trace STOPPING = {STOP_PENDING, "[post 12]", "[post 10]", "[ctrl 0]", "[ctrl 1]", "[sleep 4000]"};
const Trace COMPLETED_0 = {
    "Service wrapper: Zel monitor process exit code retrieved: 0.",
    "Service wrapper: Zel monitor has been successfully completed.",
    "[event 4 400003EA Zel monitor has been successfully completed.]"};
const Trace COMPLETED_3 = {
    "Service wrapper: Zel monitor process exit code retrieved: 3.",
    "Service wrapper: Zel Monitor has been completed. Please, refer to Zel log messages.",
    "[event 2 400003EA Zel monitor has been completed. Please, refer to Zel log messages.]"};

Trace operator+(Trace a, const Trace& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Monitor {
    HANDLE process;   // an event, set when the monitor ends
    HANDLE thread;    // its primary thread: an event too
    bool suspended;
    DWORD exitCode;
    std::string commandLine;
    std::string directory;
    std::string instance;
    bool stopFileAtLaunch;
    bool captured;   // launched with the capture's standard handles
    HANDLE progress; // the section that ZEL_PROGRESS_HANDLE names, or null
};

// What the fakes do; reset for every test.
struct Fakes {
    DWORD registerError = 0;
    DWORD lastErrorAfterRegistration = 0;
    DWORD createProcessError = 0;
    DWORD createThreadError = 0;
    bool joinWatcherAtCreation = false;
    DWORD exitCodeError = 0;
    // Fail the Nth report (from 1) of this state with this error.
    DWORD failState = 0, failOccurrence = 0, failError = 0;
    DWORD reportsOfState[8] = {};
    // Wine: a stopped report from another thread waits until the running
    // control handler returns.
    bool stoppedReportWaitsForHandler = false;
    DWORD handlerThread = 0;
    HANDLE handlerReturned = NULL;
    HANDLE watcherBlocked = NULL;
    std::function<void(DWORD)> onSleep;
    std::vector<Monitor> monitors;
    std::vector<HANDLE> threads;
    // The monitor's job: real job objects, never given a process; the calls
    // are written into the log only when traceJobs is set.
    bool traceJobs = false;
    DWORD createJobError = 0, setJobError = 0, assignJobError = 0;
    DWORD resumeError = 0;
    std::vector<HANDLE> jobs;
    // What a captured monitor writes into its standard output at its launch.
    std::string monitorOutput;
    // The inheritable handles of this process before the test's launches,
    // and those that a captured launch added to them.
    bool checkInheritance = false;
    std::vector<HANDLE> inheritableBefore, inheritableAdded;
    // The folders' rules as SDDL, by path (the protected list for any other;
    // "" for rules that cannot be read), and the folders asked for.
    std::map<std::string, std::string> folderRules;
    std::vector<std::string> folderAsked;
    // Files opened in place of others, by path: a folder swapped for a link
    // between the check and the open.
    std::map<std::string, std::string> openInstead;
    // The list of every file created through the seam, as SDDL, by path.
    std::vector<std::pair<std::string, std::string>> createdWith;
    // The progress record: the sections made (name and inheritance) and the
    // handles that the launch's list names; the request for a thread dump.
    int sectionsMade = 0;
    bool sectionNamed = false, sectionInheritable = false;
    std::vector<HANDLE> handleList;
    // The latest launch: every inheritable handle given (never), or a list.
    bool inheritedAll = false, listedAtLaunch = false;
    DWORD updateAttributeError = 0;
    bool attachConsoleWorks = false;
    PHANDLER_ROUTINE consoleHandler = nullptr;
    DWORD consoleFreedAt = 0, terminatedAt = 0;
    HANDLE consoleFreed = NULL;
    // A launcher that the break ends at once, with this code (-1: it does
    // not end), and the processes of its tree that still run then.
    long long breakEndsMonitorWith = -1;
    DWORD treeProcesses = 0;
    // The running time that the progress check reads: a step of 1 s per
    // reading, and one jump of an hour (a paused machine) at reading jumpAt.
    int clockReadings = 0, clockJumpAt = -1;
};
Fakes F;

const char PROTECTED_RULES[] = "O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)";

DWORD WINAPI FakeFolderRules(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner, PSID*,
                             PACL* dacl, PACL*, PSECURITY_DESCRIPTOR* descriptor)
{
    EXPECT_EQ(SE_FILE_OBJECT, type);
    EXPECT_EQ(static_cast<SECURITY_INFORMATION>(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION), what);
    std::string path = HeldPath(handle);
    F.folderAsked.push_back(path);
    auto found = F.folderRules.find(path);
    std::string sddl = found == F.folderRules.end() ? PROTECTED_RULES : found->second;
    if (sddl.empty())
        return ERROR_ACCESS_DENIED;
    // Owned by SYSTEM, with no list at all (which Wine's SDDL parser does not take).
    if (sddl == "D:NO_ACCESS_CONTROL") {
        *descriptor = NullListOwnedBySystem();
    } else if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, descriptor,
                                                                     NULL)) {
        return GetLastError();
    }
    BOOL present = FALSE, defaulted = FALSE;
    if (dacl != NULL) {
        GetSecurityDescriptorDacl(*descriptor, &present, dacl, &defaulted);
        if (!present)
            *dacl = NULL;
    }
    if (owner != NULL)
        GetSecurityDescriptorOwner(*descriptor, owner, &defaulted);
    return ERROR_SUCCESS;
}

HANDLE WINAPI RecordingCreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags, HANDLE model)
{
    if (security != NULL && security->lpSecurityDescriptor != NULL) {
        char* sddl = NULL;
        if (ConvertSecurityDescriptorToStringSecurityDescriptorA(security->lpSecurityDescriptor, SDDL_REVISION_1,
                                                                 DACL_SECURITY_INFORMATION, &sddl, NULL)) {
            F.createdWith.emplace_back(path, sddl);
            LocalFree(sddl);
        }
    }
    auto instead = F.openInstead.find(path);
    if (instead != F.openInstead.end())
        path = instead->second.c_str();
    return RealPlatformCalls.CreateFileA(path, access, share, security, disposition, flags, model);
}

void Note(const char* format, ...)
{
    char text[1400];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    WriteLog("%s\n", text);
}

// The latest monitor with this handle: an ended monitor's handle is closed,
// and its value may come again for a later one.
Monitor* FindMonitor(HANDLE process)
{
    for (size_t i = F.monitors.size(); i > 0; --i)
        if (F.monitors[i - 1].process == process)
            return &F.monitors[i - 1];
    return nullptr;
}

SERVICE_STATUS_HANDLE WINAPI FakeRegister(LPCSTR name, LPHANDLER_FUNCTION handler)
{
    EXPECT_STREQ(NAME, name);
    EXPECT_EQ(&ServiceHandler, handler);
    if (F.registerError != 0) {
        SetLastError(F.registerError);
        return NULL;
    }
    SetLastError(F.lastErrorAfterRegistration);
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5EED);
}

// With StopAtShutdown on: the extended handler, and the pre-shutdown
// time-out that the start sets (the service opened by name for it).
SERVICE_STATUS_HANDLE WINAPI FakeRegisterEx(LPCSTR name, LPHANDLER_FUNCTION_EX handler, LPVOID context)
{
    EXPECT_STREQ(NAME, name);
    EXPECT_EQ(&ServiceHandlerEx, handler);
    EXPECT_EQ(nullptr, context);
    Note("[register extended handler]");
    SetLastError(0);
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5EED);
}

DWORD TimeoutError;   // ChangeServiceConfig2's failure, 0: accepted

SC_HANDLE WINAPI FakeOpenManager(LPCSTR, LPCSTR, DWORD access)
{
    EXPECT_EQ(static_cast<DWORD>(SC_MANAGER_CONNECT), access);
    return reinterpret_cast<SC_HANDLE>(0x3C);
}

SC_HANDLE WINAPI FakeOpenService(SC_HANDLE, LPCSTR name, DWORD access)
{
    EXPECT_STREQ(NAME, name);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG), access);
    return reinterpret_cast<SC_HANDLE>(0x3D);
}

DWORD TimeoutHeld = 180000;   // what the configuration holds before the start

BOOL WINAPI FakeQueryConfig2(SC_HANDLE service, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed)
{
    EXPECT_EQ(reinterpret_cast<SC_HANDLE>(0x3D), service);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_CONFIG_PRESHUTDOWN_INFO), level);
    *needed = sizeof(SERVICE_PRESHUTDOWN_INFO);
    if (size < sizeof(SERVICE_PRESHUTDOWN_INFO)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    reinterpret_cast<SERVICE_PRESHUTDOWN_INFO*>(buffer)->dwPreshutdownTimeout = TimeoutHeld;
    return TRUE;
}

BOOL WINAPI FakeCloseService(SC_HANDLE) { return TRUE; }

BOOL WINAPI FakeChangeConfig2(SC_HANDLE service, DWORD level, LPVOID info)
{
    EXPECT_EQ(reinterpret_cast<SC_HANDLE>(0x3D), service);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_CONFIG_PRESHUTDOWN_INFO), level);
    Note("[preshutdown timeout %u]", static_cast<SERVICE_PRESHUTDOWN_INFO*>(info)->dwPreshutdownTimeout);
    if (TimeoutError != 0) {
        SetLastError(TimeoutError);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI FakeSetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS s)
{
    EXPECT_EQ(reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5EED), handle);
    if (F.stoppedReportWaitsForHandler && s->dwCurrentState == SERVICE_STOPPED &&
        GetCurrentThreadId() != F.handlerThread) {
        SetEvent(F.watcherBlocked);
        if (WaitForSingleObject(F.handlerReturned, 10000) != WAIT_OBJECT_0)
            Note("[stopped report blocked for 10 s]");
    }
    Note("[status %X %u %u %X %X %u %u]", s->dwServiceType, s->dwCurrentState,
         s->dwControlsAccepted, s->dwWin32ExitCode, s->dwServiceSpecificExitCode,
         s->dwCheckPoint, s->dwWaitHint);
    DWORD occurrence = ++F.reportsOfState[s->dwCurrentState & 7];
    if (s->dwCurrentState == F.failState && occurrence == F.failOccurrence) {
        SetLastError(F.failError);
        return FALSE;
    }
    return TRUE;
}

// The handles of this process that a child launched with inheritance would get.
std::vector<HANDLE> InheritableHandles()
{
    std::vector<HANDLE> handles;
    for (ULONG_PTR value = 4; value < 0x4000; value += 4) {
        DWORD flags = 0;
        HANDLE h = reinterpret_cast<HANDLE>(value);
        if (GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT))
            handles.push_back(h);
    }
    return handles;
}

bool Inheritable(HANDLE h)
{
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT);
}

BOOL WINAPI FakeCreateProcess(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                              LPSECURITY_ATTRIBUTES, BOOL inherit, DWORD flags, LPVOID environment,
                              LPCSTR directory, LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info)
{
    // The launch as the monitor's contract fixes it.
    EXPECT_EQ(nullptr, application);
    // Suspended until it is in its job.
    bool extended = (flags & EXTENDED_STARTUPINFO_PRESENT) != 0;
    bool captured = extended && (startup->dwFlags & STARTF_USESTDHANDLES) != 0;
    EXPECT_EQ(static_cast<DWORD>(NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED), flags & ~EXTENDED_STARTUPINFO_PRESENT);
    EXPECT_EQ(nullptr, environment);
    EXPECT_EQ(nullptr, directory);
    EXPECT_STREQ("", startup->lpDesktop);
    // Only the handles that a list names are inherited: without one, none.
    EXPECT_EQ(extended, inherit != FALSE);
    F.inheritedAll = inherit && !extended;
    F.listedAtLaunch = extended;
    if (!extended) {
        EXPECT_EQ(sizeof(STARTUPINFOA), startup->cb);
        EXPECT_EQ(0u, startup->dwFlags);
    } else if (!captured) {
        // The progress record alone, no standard handles.
        const STARTUPINFOEXA* extendedInfo = reinterpret_cast<const STARTUPINFOEXA*>(startup);
        EXPECT_EQ(sizeof(STARTUPINFOEXA), startup->cb);
        EXPECT_EQ(0u, startup->dwFlags);
        EXPECT_NE(nullptr, extendedInfo->lpAttributeList);
    } else {
        // Output and error into one pipe, in the order written; input from
        // the null device; the two handles inheritable, and listed as the only
        // ones the monitor inherits.
        const STARTUPINFOEXA* extended = reinterpret_cast<const STARTUPINFOEXA*>(startup);
        EXPECT_EQ(sizeof(STARTUPINFOEXA), startup->cb);
        EXPECT_EQ(static_cast<DWORD>(STARTF_USESTDHANDLES), startup->dwFlags);
        EXPECT_EQ(startup->hStdOutput, startup->hStdError);
        EXPECT_EQ(static_cast<DWORD>(FILE_TYPE_PIPE), GetFileType(startup->hStdOutput));
        EXPECT_EQ(static_cast<DWORD>(FILE_TYPE_CHAR), GetFileType(startup->hStdInput));
        EXPECT_TRUE(Inheritable(startup->hStdOutput));
        EXPECT_TRUE(Inheritable(startup->hStdInput));
        EXPECT_NE(nullptr, extended->lpAttributeList);
        // What the launch made inheritable beside what this process had
        // (where a test asks: probing every handle takes a while).
        std::vector<HANDLE> added;
        if (F.checkInheritance)
            for (HANDLE h : InheritableHandles())
                if (std::find(F.inheritableBefore.begin(), F.inheritableBefore.end(), h) == F.inheritableBefore.end())
                    added.push_back(h);
        F.inheritableAdded = added;
        DWORD written = 0;
        if (!F.monitorOutput.empty()) {
            EXPECT_TRUE(WriteFile(startup->hStdOutput, F.monitorOutput.data(),
                                  static_cast<DWORD>(F.monitorOutput.size()), &written, NULL));
        }
    }
    if (F.createProcessError != 0) {
        SetLastError(F.createProcessError);
        return FALSE;
    }
    Monitor m = {};
    m.process = CreateEventA(NULL, TRUE, FALSE, NULL);
    m.commandLine = commandLine;
    char cwd[MAX_PATH] = {0};
    GetCurrentDirectoryA(MAX_PATH, cwd);
    m.directory = cwd;
    char instance[700] = {0};
    if (GetEnvironmentVariableA("QORINSTANCE", instance, sizeof instance) > 0)
        m.instance = instance;
    else
        m.instance = "(absent)";
    m.stopFileAtLaunch = GetFileAttributesA("Zelmonit.stp") != INVALID_FILE_ATTRIBUTES;
    char progress[40] = {0};
    if (GetEnvironmentVariableA("ZEL_PROGRESS_HANDLE", progress, sizeof progress) > 0)
        m.progress = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(strtoull(progress, nullptr, 10)));
    m.captured = captured;
    F.monitors.push_back(m);
    info->hProcess = m.process;
    info->hThread = CreateEventA(NULL, TRUE, FALSE, NULL);
    F.monitors.back().thread = info->hThread;
    F.monitors.back().suspended = true;
    info->dwProcessId = 4000 + static_cast<DWORD>(F.monitors.size());
    info->dwThreadId = 5000 + static_cast<DWORD>(F.monitors.size());
    return TRUE;
}

HANDLE WINAPI FakeCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                               LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                               LPDWORD id)
{
    // The thread that copies the monitor's output is not watched here.
    if (routine != &WatchMonitor)
        return CreateThread(security, stack, routine, parameter, flags, id);
    if (F.createThreadError != 0) {
        SetLastError(F.createThreadError);
        return NULL;
    }
    HANDLE thread = CreateThread(security, stack, routine, parameter, flags, id);
    HANDLE mine = NULL;
    DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &mine, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    F.threads.push_back(mine);
    if (F.joinWatcherAtCreation)
        WaitForSingleObject(mine, 10000);
    return thread;
}

BOOL WINAPI FakeGetExitCode(HANDLE process, LPDWORD code)
{
    if (F.exitCodeError != 0) {
        SetLastError(F.exitCodeError);
        return FALSE;
    }
    Monitor* m = FindMonitor(process);
    if (m == nullptr)
        return FALSE;
    *code = WaitForSingleObject(m->process, 0) == WAIT_OBJECT_0 ? m->exitCode : STILL_ACTIVE;
    return TRUE;
}

// As on Windows: an ended process cannot be terminated.
BOOL WINAPI FakeTerminate(HANDLE process, UINT code)
{
    Note("[terminate]");
    F.terminatedAt = GetTickCount();
    Monitor* m = FindMonitor(process);
    if (m == nullptr || WaitForSingleObject(m->process, 0) == WAIT_OBJECT_0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    m->exitCode = code;
    SetEvent(m->process);
    return TRUE;
}

void JobNote(const char* format, ...)
{
    if (!F.traceJobs)
        return;
    char text[200];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    WriteLog("%s\n", text);
}

// 1 for the first job created; a closed handle's value may come again, so the
// latest job with this handle counts.
size_t JobNumber(HANDLE job)
{
    for (size_t i = F.jobs.size(); i > 0; --i)
        if (F.jobs[i - 1] == job)
            return i;
    return 0;
}

size_t MonitorNumber(HANDLE process)
{
    Monitor* m = FindMonitor(process);
    return m == nullptr ? 0 : static_cast<size_t>(m - &F.monitors[0]) + 1;
}

HANDLE WINAPI FakeCreateJob(LPSECURITY_ATTRIBUTES attributes, LPCSTR name)
{
    EXPECT_TRUE(attributes == nullptr || !attributes->bInheritHandle);
    EXPECT_EQ(nullptr, name);
    if (F.createJobError != 0) {
        SetLastError(F.createJobError);
        return NULL;
    }
    HANDLE job = CreateJobObjectA(attributes, name);
    EXPECT_NE(nullptr, job);
    F.jobs.push_back(job);
    JobNote("[job %u created]", static_cast<unsigned>(F.jobs.size()));
    return job;
}

BOOL WINAPI FakeSetJob(HANDLE job, JOBOBJECTINFOCLASS infoClass, LPVOID info, DWORD size)
{
    EXPECT_EQ(JobObjectExtendedLimitInformation, infoClass);
    EXPECT_EQ(sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION), size);
    DWORD flags = static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(info)->BasicLimitInformation.LimitFlags;
    EXPECT_EQ(static_cast<DWORD>(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE), flags);
    JobNote("[job %u %s]", static_cast<unsigned>(JobNumber(job)),
            flags == JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE ? "kill on close" : "other limits");
    if (F.setJobError != 0) {
        SetLastError(F.setJobError);
        return FALSE;
    }
    return SetInformationJobObject(job, infoClass, info, size);
}

BOOL WINAPI FakeAssign(HANDLE job, HANDLE process)
{
    // The monitor, which inherits every inheritable handle, must not get this one.
    DWORD handleFlags = 0;
    EXPECT_TRUE(GetHandleInformation(job, &handleFlags));
    EXPECT_EQ(0u, handleFlags & HANDLE_FLAG_INHERIT);
    JobNote("[job %u assign monitor %u]", static_cast<unsigned>(JobNumber(job)),
            static_cast<unsigned>(MonitorNumber(process)));
    size_t monitor = MonitorNumber(process);
    EXPECT_TRUE(monitor > 0 && F.monitors[monitor - 1].suspended) << "assigned a monitor that runs";
    if (F.assignJobError != 0) {
        SetLastError(F.assignJobError);
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI FakeResume(HANDLE thread)
{
    size_t number = 0;
    for (size_t i = 0; i < F.monitors.size(); ++i)
        if (F.monitors[i].thread == thread)
            number = i + 1;
    EXPECT_NE(0u, number) << "resumed a thread that is no monitor's";
    JobNote("[resume monitor %u]", static_cast<unsigned>(number));
    if (F.resumeError != 0) {
        SetLastError(F.resumeError);
        return static_cast<DWORD>(-1);
    }
    if (number == 0)
        return static_cast<DWORD>(-1);
    EXPECT_TRUE(F.monitors[number - 1].suspended) << "resumed twice";
    F.monitors[number - 1].suspended = false;
    return 1;
}

BOOL WINAPI FakeTerminateJob(HANDLE job, UINT code)
{
    // Still open.
    DWORD handleFlags = 0;
    EXPECT_TRUE(GetHandleInformation(job, &handleFlags));
    JobNote("[job %u terminate %u]", static_cast<unsigned>(JobNumber(job)), code);
    return TRUE;
}

BOOL WINAPI FakePost(DWORD, UINT message, WPARAM, LPARAM)
{
    Note("[post %X]", message);
    return TRUE;
}

// A service has no console; attached to the monitor's, it reaches group 0.
BOOL WINAPI FakeCtrl(DWORD event, DWORD group)
{
    if (group == 0 && F.attachConsoleWorks) {
        Note("[ctrl %u to the console]", event);
        if (F.breakEndsMonitorWith >= 0 && !F.monitors.empty()) {
            F.monitors.back().exitCode = static_cast<DWORD>(F.breakEndsMonitorWith);
            SetEvent(F.monitors.back().process);
        }
        return TRUE;
    }
    Note("[ctrl %u]", event);
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL WINAPI FakeAttachConsole(DWORD process)
{
    Note("[attach console %u]", process);
    EXPECT_NE(nullptr, F.consoleHandler) << "attached before the service ignores the break";
    if (!F.attachConsoleWorks) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI FakeFreeConsole()
{
    Note("[free console]");
    F.consoleFreedAt = GetTickCount();
    if (F.consoleFreed != NULL)
        SetEvent(F.consoleFreed);
    return TRUE;
}

BOOL WINAPI FakeQueryJob(HANDLE, JOBOBJECTINFOCLASS infoClass, LPVOID info, DWORD size, LPDWORD)
{
    EXPECT_EQ(JobObjectBasicAccountingInformation, infoClass);
    EXPECT_EQ(sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION), size);
    ZeroMemory(info, size);
    static_cast<JOBOBJECT_BASIC_ACCOUNTING_INFORMATION*>(info)->ActiveProcesses = F.treeProcesses;
    return TRUE;
}

BOOL WINAPI FakeRunningTime(PULONGLONG units)
{
    ULONGLONG ms = 1000ull * static_cast<ULONGLONG>(F.clockReadings);
    if (F.clockJumpAt >= 0 && F.clockReadings >= F.clockJumpAt)
        ms += 3600ull * 1000;
    ++F.clockReadings;
    *units = ms * 10000;
    return TRUE;
}

// Installed once per process: kept from the first test that asks.
PHANDLER_ROUTINE InstalledConsoleHandler;

BOOL WINAPI FakeSetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add)
{
    EXPECT_TRUE(add);
    InstalledConsoleHandler = routine;
    F.consoleHandler = routine;
    return TRUE;
}

HANDLE WINAPI FakeCreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD high,
                                    DWORD low, LPCSTR name)
{
    ++F.sectionsMade;
    F.sectionNamed = name != nullptr;
    F.sectionInheritable = attributes != nullptr && attributes->bInheritHandle;
    return CreateFileMappingA(file, attributes, protect, high, low, name);
}

BOOL WINAPI FakeUpdateAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags, DWORD_PTR attribute, PVOID value,
                                SIZE_T size, PVOID previous, PSIZE_T returned)
{
    if (attribute == PROC_THREAD_ATTRIBUTE_HANDLE_LIST)
        F.handleList.assign(static_cast<HANDLE*>(value), static_cast<HANDLE*>(value) + size / sizeof(HANDLE));
    if (F.updateAttributeError != 0) {
        SetLastError(F.updateAttributeError);
        return FALSE;
    }
    return UpdateProcThreadAttribute(list, flags, attribute, value, size, previous, returned);
}

void WINAPI FakeSleep(DWORD ms)
{
    Note("[sleep %u]", ms);
    if (F.onSleep)
        F.onSleep(ms);
}

HANDLE WINAPI FakeRegisterEventSource(LPCSTR, LPCSTR source)
{
    EXPECT_STREQ(NAME, source);
    return reinterpret_cast<HANDLE>(0xE7);
}

BOOL WINAPI FakeReportEvent(HANDLE, WORD type, WORD, DWORD id, PSID, WORD count, DWORD, LPCSTR* strings,
                            LPVOID)
{
    EXPECT_EQ(1, count);
    Note("[event %u %X %s]", type, id, strings[0]);
    return TRUE;
}

BOOL WINAPI FakeDeregisterEventSource(HANDLE) { return TRUE; }

BOOL WINAPI FakeDispatcher(const SERVICE_TABLE_ENTRYA* table)
{
    EXPECT_STREQ(NAME, table[0].lpServiceName);
    EXPECT_EQ(&ServiceMain, table[0].lpServiceProc);
    EXPECT_EQ(nullptr, table[1].lpServiceName);
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
}

void SetValue(const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, PARAMETERS_KEY, 0, NULL, 0,
                                             KEY_ALL_ACCESS, NULL, &key, NULL));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size));
    RegCloseKey(key);
}

void SetText(const char* name, const std::string& text)
{
    SetValue(name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

void DeleteValue(const char* name)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, PARAMETERS_KEY, 0, KEY_ALL_ACCESS, &key));
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

// Under Wine the control handler runs on a thread of its own.
DWORD WINAPI StopOnAThreadOfItsOwn(LPVOID)
{
    F.handlerThread = GetCurrentThreadId();
    ServiceHandler(SERVICE_CONTROL_STOP);
    return 0;
}

class RuntimeSeam : public ::testing::Test {
protected:
    PROCESS_INFORMATION record_ = {};
    std::string logPath_;
    std::string workDir_;
    char oldDirectory_[MAX_PATH] = {0};

    void SetUp() override
    {
        F = Fakes();
        F.handlerThread = GetCurrentThreadId();
        F.handlerReturned = CreateEventA(NULL, TRUE, FALSE, NULL);
        F.watcherBlocked = CreateEventA(NULL, TRUE, FALSE, NULL);

        Win = RealPlatformCalls;
        Win.RegisterServiceCtrlHandlerA = FakeRegister;
        Win.SetServiceStatus = FakeSetServiceStatus;
        Win.CreateProcessA = FakeCreateProcess;
        Win.ResumeThread = FakeResume;
        Win.CreateThread = FakeCreateThread;
        Win.GetExitCodeProcess = FakeGetExitCode;
        Win.TerminateProcess = FakeTerminate;
        Win.PostThreadMessageA = FakePost;
        Win.GenerateConsoleCtrlEvent = FakeCtrl;
        Win.Sleep = FakeSleep;
        Win.RegisterEventSourceA = FakeRegisterEventSource;
        Win.ReportEventA = FakeReportEvent;
        Win.DeregisterEventSource = FakeDeregisterEventSource;
        Win.StartServiceCtrlDispatcherA = FakeDispatcher;
        Win.CreateJobObjectA = FakeCreateJob;
        Win.SetInformationJobObject = FakeSetJob;
        Win.AssignProcessToJobObject = FakeAssign;
        Win.TerminateJobObject = FakeTerminateJob;
        Win.GetSecurityInfo = FakeFolderRules;
        Win.CreateFileA = RecordingCreateFile;
        Win.AttachConsole = FakeAttachConsole;
        Win.FreeConsole = FakeFreeConsole;
        Win.SetConsoleCtrlHandler = FakeSetConsoleCtrlHandler;
        Win.CreateFileMappingA = FakeCreateFileMapping;
        Win.UpdateProcThreadAttribute = FakeUpdateAttribute;
        F.consoleHandler = InstalledConsoleHandler;

        GetCurrentDirectoryA(MAX_PATH, oldDirectory_);
        char temp[MAX_PATH] = {0};
        GetTempPathA(MAX_PATH, temp);
        workDir_ = std::string(temp) + "zel-runtime-seam";
        CreateDirectoryA(workDir_.c_str(), NULL);
        DeleteFileA((workDir_ + "\\Zelmonit.stp").c_str());
        DeleteFileA(OutputPath().c_str());
        DeleteFileA((OutputPath() + ".1").c_str());
        logPath_ = std::string(temp) + "zel-runtime-seam.log";

        wintest::DeleteTree(HKEY_LOCAL_MACHINE, SERVICE_KEY);
        SetText("CommandLine1", COMMAND_LINE_1);
        SetText("CommandLine2", COMMAND_LINE_2);
        SetText("WorkingDirectory", workDir_);
        SetText("QorInstance", INSTANCE);

        LogFile = fopen(logPath_.c_str(), "w");
        strcpy(ServiceName, NAME);
        MonitorProcess = &record_;
        InitServiceMode();
    }

    void TearDown() override
    {
        // End whatever still runs, so that no watcher outlives the test.
        F.onSleep = nullptr;
        for (Monitor& m : F.monitors)
            SetEvent(m.process);
        SetEvent(F.handlerReturned);
        for (HANDLE t : F.threads) {
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 10000));
            CloseHandle(t);
        }
        WaitForServiceThreads();
        fclose(LogFile);
        LogFile = NULL;
        SetCurrentDirectoryA(oldDirectory_);
        Win = RealPlatformCalls;
        wintest::DeleteTree(HKEY_LOCAL_MACHINE, SERVICE_KEY);
    }

    Trace Log()
    {
        fflush(LogFile);
        return Lines(ReadFileBytes(logPath_));
    }

    // The log from line `from` on.
    Trace LogFrom(size_t from)
    {
        Trace all = Log();
        return from < all.size() ? Trace(all.begin() + from, all.end()) : Trace();
    }

    void EndMonitor(size_t index, DWORD code)
    {
        ASSERT_LT(index, F.monitors.size());
        F.monitors[index].exitCode = code;
        SetEvent(F.monitors[index].process);
    }

    // Ends the monitor and waits until its watcher has finished.
    void EndMonitorAndWait(size_t index, DWORD code)
    {
        EndMonitor(index, code);
        ASSERT_LT(index, F.threads.size());
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(F.threads[index], 10000));
    }

public:
    void Start() { ServiceMain(0, NULL); }

protected:

    std::string OutputPath() const { return workDir_ + "\\monitor.out"; }

    bool StopFileThere() const
    {
        return GetFileAttributesA((workDir_ + "\\Zelmonit.stp").c_str()) != INVALID_FILE_ATTRIBUTES;
    }
};

const Trace STARTED_RUNNING = {NO_STOP_FILE, STARTED, "[sleep 2000]", RUNNING};

TEST_F(RuntimeSeam, StopOfAMonitorThatIgnoresTheStopFileEndsItByForce)
{
    Start();
    ServiceHandler(SERVICE_CONTROL_STOP);

    EXPECT_EQ(STARTED_RUNNING + STOPPING +
                  Trace({"Service wrapper: Thread terminated.", "[terminate]",
                        "Service wrapper: Process terminated.", STOPPED, STOPPED_OK}),
              Log());
    EXPECT_TRUE(StopFileThere());
    ASSERT_EQ(1u, F.monitors.size());
    EXPECT_EQ(workDir_, F.monitors[0].directory);
    EXPECT_EQ(INSTANCE, F.monitors[0].instance);
    EXPECT_FALSE(F.monitors[0].stopFileAtLaunch);
}

// The monitor ends within the stop wait: its watcher reports, then the handler
// reports the stop once more, as the SCM takes it.
TEST_F(RuntimeSeam, StopOfAMonitorThatObeysTheStopFileReportsTwice)
{
    for (bool secondFails : {false, true}) {
        SCOPED_TRACE(secondFails ? "second stopped report fails" : "second stopped report accepted");
        TearDown();
        SetUp();
        if (secondFails) {
            F.failState = SERVICE_STOPPED;
            F.failOccurrence = 2;
            F.failError = ERROR_INVALID_HANDLE;
        }
        Start();
        F.onSleep = [&](DWORD ms) {
            if (ms == 4000)
                EndMonitorAndWait(0, 0);
        };
        ServiceHandler(SERVICE_CONTROL_STOP);

        EXPECT_EQ(STARTED_RUNNING + STOPPING + COMPLETED_0 +
                      Trace({STOPPED, STOPPED_OK, "[terminate]", STOPPED,
                            secondFails ? STOPPED_FAILED : STOPPED_OK}),
                  Log());
    }
}

// Under Wine the watcher's stopped report cannot finish while the handler
// runs: the handler must neither wait for it nor report over it.
TEST_F(RuntimeSeam, StopWhileTheWatchersReportWaitsForTheHandlerDoesNotDeadlock)
{
    F.stoppedReportWaitsForHandler = true;
    Start();
    F.onSleep = [&](DWORD ms) {
        if (ms == 4000) {
            EndMonitor(0, 0);
            ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(F.watcherBlocked, 10000));
        }
    };
    HANDLE handler = CreateThread(NULL, 0, StopOnAThreadOfItsOwn, NULL, 0, NULL);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(handler, 20000)) << "the handler never returned";
    CloseHandle(handler);
    SetEvent(F.handlerReturned);
    WaitForServiceThreads();

    EXPECT_EQ(STARTED_RUNNING + STOPPING + COMPLETED_0 +
                  Trace({"[terminate]", STOPPED, STOPPED_OK}),
              Log());
}

// A restart whose old monitor obeys the stop file: its end is logged, but the
// service goes on with the new monitor, which is watched.
TEST_F(RuntimeSeam, RestartWhoseMonitorObeysKeepsTheServiceAndWatchesTheNewMonitor)
{
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        TearDown();
        SetUp();
        Start();
        if (paused)
            ServiceHandler(SERVICE_CONTROL_PAUSE);
        F.onSleep = [&](DWORD ms) {
            if (ms == 4000)
                EndMonitorAndWait(0, 0);
        };
        ServiceHandler(200);
        const std::string& state = paused ? PAUSED : RUNNING;
        Trace expected = STARTED_RUNNING + (paused ? Trace({PAUSED}) : Trace({})) + STOP_REQUEST +
                         COMPLETED_0 + Trace({"[terminate]", STARTED, "[sleep 2000]", state});
        EXPECT_EQ(expected, Log());
        ASSERT_EQ(2u, F.monitors.size());
        EXPECT_FALSE(F.monitors[1].stopFileAtLaunch);

        size_t before = Log().size();
        EndMonitorAndWait(1, 3);
        EXPECT_EQ(COMPLETED_3 + Trace({FAILED_3, STOPPED_OK}), LogFrom(before));
    }
}

// After a restart whose launch failed, the ended monitor's handles are closed:
// later stops and restarts leave them alone.
TEST_F(RuntimeSeam, ControlsAfterAFailedRelaunchDoNotTouchTheEndedMonitor)
{
    Start();
    F.onSleep = [&](DWORD ms) {
        if (ms == 4000)
            DeleteValue("CommandLine1");
    };
    ServiceHandler(128);
    ServiceHandler(255);
    ServiceHandler(SERVICE_CONTROL_STOP);

    const std::string noCommandLine = "Service wrapper: Cannot locate CommandLine_1 registry information.";
    EXPECT_EQ(STARTED_RUNNING + STOP_REQUEST +
                  Trace({"Service wrapper: Thread terminated.", "[terminate]",
                        "Service wrapper: Process terminated.", noCommandLine, RUNNING,
                        noCommandLine, RUNNING, STOP_PENDING, STOPPED, STOPPED_OK}),
              Log());
}

// The monitor ends during the pause after its launch: the watcher's stopped
// report stands, whichever thread reports first.
TEST_F(RuntimeSeam, MonitorEndingWithinTheLaunchPauseLeavesTheServiceStopped)
{
    F.joinWatcherAtCreation = true;  // the watcher reports before ServiceMain would
    F.onSleep = [&](DWORD ms) {
        if (ms == 2000)
            EndMonitor(0, 3);
    };
    Start();
    EXPECT_EQ(Trace({NO_STOP_FILE, STARTED, "[sleep 2000]"}) + COMPLETED_3 +
                  Trace({FAILED_3, STOPPED_OK}),
              Log());
}

struct StartCase {
    const char* name;
    std::function<void()> arrange;
    Trace expected;
};

TEST_F(RuntimeSeam, FailedStarts)
{
    auto missing = [](const char* value, const char* entry) {
        return StartCase{value, [value] { DeleteValue(value); },
                         {std::string("Service wrapper: Cannot locate ") + entry + " registry information.",
                          NOT_STARTED_EVENT, START_FAILED_REPORT}};
    };
    std::vector<StartCase> cases = {
        {"handler registration fails", [] { F.registerError = ERROR_INVALID_NAME; },
         {"Service wrapper: RegisterServiceCtrlHandler 'ZelRtSeam' failed; Service error code = 7B",
          "[event 1 C00003E9 Could not register Service Control Handler in module ServiceMain.]"}},
        {"last error set after registration", [] { F.lastErrorAfterRegistration = 0x57; },
         {"[status 30 1 3 57 FFFFFFF 0 0]"}},
        missing("CommandLine1", "CommandLine_1"),
        missing("CommandLine2", "CommandLine_2"),
        missing("WorkingDirectory", "Working_Directory"),
        missing("QorInstance", "Qor_Instance"),
        {"value stored as REG_DWORD", [] { DWORD v = 1; SetValue("QorInstance", REG_DWORD, &v, 4); },
         {"Service wrapper: Cannot locate Qor_Instance registry information.", NOT_STARTED_EVENT,
          START_FAILED_REPORT}},
        {"command line one character too long",
         [] { SetText("CommandLine1", std::string(600, 'a')); SetText("CommandLine2", std::string(599, 'b')); },
         {"Service wrapper: Command line of CommandLine_1 and CommandLine_2 is longer than 1199 "
          "characters; the program has not been started.",
          NOT_STARTED_EVENT, START_FAILED_REPORT}},
        {"instance one character too long", [] { SetText("QorInstance", std::string(589, 'q')); },
         {"Service wrapper: Qor_Instance registry information is longer than 588 characters; the "
          "program has not been started.",
          NOT_STARTED_EVENT, START_FAILED_REPORT}},
        {"launch fails", [] { F.createProcessError = ERROR_FILE_NOT_FOUND; },
         {NO_STOP_FILE,
          "Service wrapper: Failed to start program 'C:\\zel\\java.exe \" -a -b  -c\"'; Service error code = 2",
          NOT_STARTED_EVENT, START_FAILED_REPORT}},
        {"watcher thread cannot be created", [] { F.createThreadError = ERROR_NOT_ENOUGH_MEMORY; },
         {NO_STOP_FILE, STARTED, "[sleep 2000]", "Service wrapper: Error starting thread.",
          NOT_STARTED_EVENT, START_FAILED_REPORT}},
        {"running report fails",
         [] { F.failState = SERVICE_RUNNING; F.failOccurrence = 1; F.failError = ERROR_INVALID_HANDLE; },
         {NO_STOP_FILE, STARTED, "[sleep 2000]", RUNNING,
          "Service wrapper: SetServiceStatus 'ZelRtSeam' failed, error code = 6",
          "[event 1 C00003E9 Could not change service status to SERVICE_RUNNING in module ServiceMain.]"}},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange();
        Start();
        EXPECT_EQ(c.expected, Log());
    }
}

// The longest command line and instance name that fit are launched whole.
TEST_F(RuntimeSeam, LongestValuesThatFitAreLaunchedWhole)
{
    SetText("CommandLine1", std::string(599, 'a'));
    SetText("CommandLine2", std::string(599, 'b'));
    SetText("QorInstance", std::string(588, 'q'));
    Start();
    ASSERT_EQ(1u, F.monitors.size());
    EXPECT_EQ(std::string(599, 'a') + " " + std::string(599, 'b'), F.monitors[0].commandLine);
    EXPECT_EQ(std::string(588, 'q'), F.monitors[0].instance);
}

TEST_F(RuntimeSeam, CommandLineAndEnvironmentOfTheLaunch)
{
    struct Case {
        const char* commandLine2;
        const char* instance;
        std::string expectedCommandLine;
        std::string expectedInstance;
    };
    const std::string one = COMMAND_LINE_1;
    const Case cases[] = {
        {"<empty>", "Q1", one, "Q1"},
        {"<EMPTY>", "Q1", one, "Q1"},
        {"<eMpTy>", "", one, "(absent)"},
        {"", "Q2", one + " ", "Q2"},
        {"<empty> ", "Q2", one + " <empty> ", "Q2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("CommandLine2 '") + c.commandLine2 + "', QorInstance '" + c.instance + "'");
        TearDown();
        SetUp();
        SetText("CommandLine2", c.commandLine2);
        SetText("QorInstance", c.instance);
        Start();
        ASSERT_EQ(1u, F.monitors.size());
        EXPECT_EQ(c.expectedCommandLine, F.monitors[0].commandLine);
        EXPECT_EQ(c.expectedInstance, F.monitors[0].instance);
    }
}

TEST_F(RuntimeSeam, WorkingDirectoryThatCannotBeMadeCurrent)
{
    char before[MAX_PATH] = {0};
    GetCurrentDirectoryA(MAX_PATH, before);
    SetText("WorkingDirectory", "C:\\no\\such\\directory");
    Start();
    EXPECT_EQ(Trace({"Service wrapper: Unable to change working directory to C:\\no\\such\\directory.",
                     "[event 1 C00003E9 Unable to change working directory in module StartProcess.]"}) +
                  STARTED_RUNNING,
              Log());
    ASSERT_EQ(1u, F.monitors.size());
    EXPECT_EQ(std::string(before), F.monitors[0].directory);
}

// ---- The folders that a launch trusts: the working directory and the
// folder of the monitor's program.

std::string FolderOpenEntry(const std::string& folder, const std::string& level, const std::string& why)
{
    return "Service wrapper: Folder '" + folder + "' can be changed by others than the administrators and the "
           "service's account: '" + level + "' " + why + ". The Zel monitor is started all the same.";
}

std::string FolderOpenEvent(const std::string& folder, const std::string& level, const std::string& why)
{
    return "[event 2 800003EB Folder '" + folder + "' can be changed by others than the administrators and the "
           "service's account: '" + level + "' " + why + ". The Zel monitor is started all the same.]";
}

std::string FolderRefusedEntry(const std::string& folder, const std::string& level, const std::string& why)
{
    return "Service wrapper: Folder '" + folder + "' can be changed by others than the administrators and the "
           "service's account: '" + level + "' " + why + ". The Zel monitor has not been started.";
}

std::string FolderRefusedEvent(const std::string& folder, const std::string& level, const std::string& why)
{
    return "[event 1 C00003E9 Folder '" + folder + "' can be changed by others than the administrators and the "
           "service's account: '" + level + "' " + why + ". The Zel monitor has not been started.]";
}

// What a launch refused or warned of gives: for a folder, its level and why;
// for the program file (level empty), why.
Trace FolderVerdictTrace(bool allowOpen, const std::string& folder, const std::string& level, const std::string& why)
{
    if (level.empty()) {
        const std::string text = "Program file '" + folder + "' can be changed by others than the administrators: it " +
                                 why + (allowOpen ? ". The Zel monitor is started all the same."
                                                  : ". The Zel monitor has not been started.");
        return {"Service wrapper: " + text, std::string(allowOpen ? "[event 2 800003EB " : "[event 1 C00003E9 ") +
                                                text + "]"};
    }
    if (allowOpen)
        return {FolderOpenEntry(folder, level, why), FolderOpenEvent(folder, level, why)};
    return {FolderRefusedEntry(folder, level, why), FolderRefusedEvent(folder, level, why)};
}

std::string AccountSid();
void SetDword(const char* name, DWORD value);

// Rules of the working directory, or of a level above it, that let anyone
// but SYSTEM, the Administrators, TrustedInstaller and the service's account
// change, rename or replace it (on the directory itself: create or write
// files there too), or an owner other than those, give one entry and one
// error event naming the folder, the level and why, and the monitor is not
// started: the service's start fails. With AllowOpenFolders 1 they are a
// warning and the launch goes on (any other value refuses). Reading,
// denials and the service's own entry give nothing.
TEST_F(RuntimeSeam, WorkingDirectoryOthersMayChangeIsRefusedAtTheLaunch)
{
    const std::string own = AccountSid();
    const std::string above = workDir_.substr(0, workDir_.rfind('\\'));
    const std::string modify = "create or write files, create folders or append, delete it (rights 0x00010006)";
    const struct {
        std::string sddl;
        std::string aboveSddl;   // empty: the protected list
        std::string level;       // empty: passes
        std::string why;
    } cases[] = {
        {"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1301bf;;;" + own + ")", "", "", ""},
        // A folder made under C:\ProgramData, inheriting its rules.
        {"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIIOID;GA;;;CO)(A;OICIID;0x1200a9;;;BU)"
         "(A;CIID;0x116;;;BU)",
         "", workDir_, "lets Users create or write files, create folders or append (rights 0x00000006)"},
        {"O:SYD:(A;;0x1301bf;;;AU)", "", workDir_, "lets Authenticated Users " + modify},
        {"O:SYD:(A;OICI;0x1200a9;;;WD)", "", "", ""},
        {"O:SYD:(A;;0x4;;;WD)", "", workDir_, "lets Everyone create folders or append (rights 0x00000004)"},
        {"O:SYD:(A;;GW;;;IU)", "", workDir_, "lets Interactive write (rights 0x40000000)"},
        {"O:SYD:(A;;WD;;;BU)", "", workDir_, "lets Users change its rules (rights 0x00040000)"},
        {"O:SYD:(A;OIIO;0x2;;;BU)", "", workDir_, "lets Users create or write files (rights 0x00000002)"},
        {"D:NO_ACCESS_CONTROL", "", workDir_, "lets Everyone do anything (rights 0x10000000)"},
        {"O:SYD:(D;;FA;;;BU)(A;;FA;;;SY)", "", "", ""},
        // A denial is for its own account only: Users keep what they are granted.
        {"O:SYD:(D;;FA;;;S-1-5-21-1-2-3-1001)(A;;0x1301bf;;;BU)", "", workDir_, "lets Users " + modify},
        {"O:SYD:(A;;FA;;;SY)(A;;FA;;;S-1-5-21-1-2-3-1001)", "", workDir_,
         "lets S-1-5-21-1-2-3-1001 create or write files, create folders or append, delete what it holds, delete "
         "it, change its rules, take it over (rights 0x000D0046)"},
        {"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)", "", workDir_,
         "is owned by S-1-5-21-1-2-3-1001, not by SYSTEM, the Administrators or TrustedInstaller"},
        // Above it, others may create, as in C:\ProgramData, but not delete
        // what it holds.
        {PROTECTED_RULES, "O:SYD:P(A;;FA;;;SY)(A;CI;0x116;;;BU)", "", ""},
        {PROTECTED_RULES, "O:SYD:P(A;;FA;;;SY)(A;;0x40;;;BU)", above,
         "lets Users delete what it holds (rights 0x00000040)"},
        {"", "", workDir_, "has rules that cannot be read, error 5"},
    };
    for (const auto& c : cases) {
        for (DWORD allow : {0u, 1u, 2u}) {
            SCOPED_TRACE(c.sddl + " below " + c.aboveSddl + ", AllowOpenFolders " + std::to_string(allow));
            TearDown();
            SetUp();
            if (allow != 0)
                SetDword("AllowOpenFolders", allow);
            F.folderRules[workDir_] = c.sddl;
            if (!c.aboveSddl.empty())
                F.folderRules[above] = c.aboveSddl;
            Start();
            bool refused = !c.level.empty() && allow != 1;
            Trace expected;
            if (!c.level.empty())
                expected = FolderVerdictTrace(!refused, workDir_, c.level, c.why);
            EXPECT_EQ(expected + (refused ? Trace({NOT_STARTED_EVENT, START_FAILED_REPORT}) : STARTED_RUNNING), Log());
            EXPECT_EQ(refused ? 0u : 1u, F.monitors.size());
            // Every level from the root, down to the failing one. The program of
            // this command line does not exist: only the directory is looked at
            // (and, once it passes, the folders of PATH).
            ASSERT_FALSE(F.folderAsked.empty());
            EXPECT_EQ(workDir_.substr(0, 3), F.folderAsked.front());
            const std::string last = c.level == above ? above : workDir_;
            EXPECT_NE(F.folderAsked.end(), std::find(F.folderAsked.begin(), F.folderAsked.end(), last));
            if (refused) {
                EXPECT_EQ(last, F.folderAsked.back());
            }
        }
    }
}

// A level that, once open, is another folder (swapped for a link between
// its name's lookup and the open) is judged by what the handle holds: not
// what its name says, whatever the rules of the folder reached; the launch
// is refused.
TEST_F(RuntimeSeam, WorkingDirectoryOpenedElsewhereIsRefused)
{
    const std::string elsewhere = workDir_ + "-elsewhere";
    CreateDirectoryA(elsewhere.c_str(), NULL);
    F.openInstead[workDir_] = elsewhere;
    Start();
    const std::string why = "is reached through a link: it is not what its name says";
    EXPECT_EQ(FolderVerdictTrace(false, workDir_, workDir_, why) + Trace({NOT_STARTED_EVENT, START_FAILED_REPORT}),
              Log());
    EXPECT_TRUE(F.monitors.empty());
    RemoveDirectoryA(elsewhere.c_str());
}

// A working directory that cannot be made current: the monitor starts in the
// service's own folder, which is judged as the working directory would be.
TEST_F(RuntimeSeam, ServicesOwnFolderIsJudgedWhereTheWorkingDirectoryIsMissing)
{
    char own[MAX_PATH] = {0};
    GetCurrentDirectoryA(MAX_PATH, own);
    SetText("WorkingDirectory", workDir_ + "\\absent");
    F.folderRules[own] = "O:SYD:(A;;0x6;;;BU)";
    const std::string why = "lets Users create or write files, create folders or append (rights 0x00000006)";
    Start();
    EXPECT_EQ(Trace({"Service wrapper: Unable to change working directory to " + workDir_ + "\\absent.",
                     "[event 1 C00003E9 Unable to change working directory in module StartProcess.]"}) +
                  FolderVerdictTrace(false, own, own, why) + Trace({NOT_STARTED_EVENT, START_FAILED_REPORT}),
              Log());
    EXPECT_TRUE(F.monitors.empty());
}

// The folder of the program that the command line starts, found as the
// launch finds it, and the program file itself; at every launch, a
// restart's too; a program in the working directory has its folder judged
// once. Refused, the service's start fails; with AllowOpenFolders, each is
// a warning at each launch.
TEST_F(RuntimeSeam, FolderAndFileOfTheMonitorsProgramAreJudgedAtEachLaunch)
{
    const std::string blank = workDir_ + "\\zel prog";
    const std::string plain = workDir_ + "\\zelprog";
    CreateDirectoryA(blank.c_str(), NULL);
    CreateDirectoryA(plain.c_str(), NULL);
    for (const std::string& program : {blank + "\\mon.exe", plain + "\\mon.exe", workDir_ + "\\mon.exe"})
        fclose(fopen(program.c_str(), "wb"));
    const std::string why = "lets Users create or write files, create folders or append (rights 0x00000006)";
    const struct {
        std::string commandLine1;
        std::string folder;    // empty: only the working directory
        std::string program;   // the file judged, or empty
    } cases[] = {
        {"\"" + blank + "\\mon.exe\" -a", blank, blank + "\\mon.exe"},
        {blank + "\\mon.exe -a", blank, blank + "\\mon.exe"},
        {plain + "\\mon -a", plain, plain + "\\mon.exe"},
        {"mon -a", "", workDir_ + "\\mon.exe"},
        {workDir_ + "\\zel prog\\absent.exe -a", "", ""},
    };
    for (const auto& c : cases) {
        for (bool allow : {false, true}) {
            SCOPED_TRACE(c.commandLine1 + (allow ? ", allowed" : ""));
            TearDown();
            SetUp();
            SetText("CommandLine1", c.commandLine1);
            if (allow)
                SetDword("AllowOpenFolders", 1);
            // Users may create there: a fault in the folder itself, none as a level above.
            for (const std::string& folder : {workDir_, blank, plain})
                F.folderRules[folder] = "O:SYD:(A;;0x6;;;BU)";
            // The file: owned by another user, who may write it.
            const std::string fileWhy = "is owned by S-1-5-21-1-2-3-1001, not by SYSTEM, the Administrators or "
                                        "TrustedInstaller";
            if (!c.program.empty())
                F.folderRules[c.program] = "O:S-1-5-21-1-2-3-1001D:(A;;FA;;;S-1-5-21-1-2-3-1001)";
            Start();
            Trace verdicts = FolderVerdictTrace(allow, workDir_, workDir_, why);
            if (!c.folder.empty())
                verdicts = verdicts + FolderVerdictTrace(allow, c.folder, c.folder, why);
            if (!c.program.empty())
                verdicts = verdicts + FolderVerdictTrace(allow, c.program, "", fileWhy);
            Trace log = Log();
            if (!allow) {
                EXPECT_EQ(verdicts + Trace({NOT_STARTED_EVENT, START_FAILED_REPORT}), log);
                EXPECT_TRUE(F.monitors.empty());
                continue;
            }
            ServiceHandler(200);
            log = Log();
            for (const std::string& line : verdicts)
                EXPECT_EQ(2, std::count(log.begin(), log.end(), line)) << line;
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(verdicts, Trace(log.begin(), log.begin() + std::min(log.size(), verdicts.size())));
            EXPECT_EQ(2u, F.monitors.size());
        }
    }
    for (const std::string& program : {blank + "\\mon.exe", plain + "\\mon.exe", workDir_ + "\\mon.exe"})
        DeleteFileA(program.c_str());
    RemoveDirectoryA(blank.c_str());
    RemoveDirectoryA(plain.c_str());
}

// Every folder of the PATH that the monitor inherits is judged at each
// launch, once even where PATH names it twice: one that others may change
// is a warning entry and event, and the launch goes on.
TEST_F(RuntimeSeam, OpenFoldersOfThePathAreWarnedOfAtEachLaunch)
{
    const std::string open = workDir_ + "\\path open";
    const std::string closed = workDir_ + "\\path closed";
    CreateDirectoryA(open.c_str(), NULL);
    CreateDirectoryA(closed.c_str(), NULL);
    char saved[32768] = {0};
    GetEnvironmentVariableA("PATH", saved, sizeof saved);
    SetEnvironmentVariableA("PATH", (closed + ";\"" + open + "\";;" + open + ";relative\\bin").c_str());
    F.folderRules[open] = "O:SYD:(A;;0x6;;;BU)";
    Start();
    SetEnvironmentVariableA("PATH", saved);
    const std::string why = "lets Users create or write files, create folders or append (rights 0x00000006)";
    const auto warning = [](const std::string& folder, const std::string& level, const std::string& why) {
        return "Folder '" + folder + "' of the Zel monitor's PATH can be changed by others than the administrators: '" +
               level + "' " + why + ". Programs and DLLs that the monitor looks for there could be planted.";
    };
    const std::string form = "is not a path of the form C:\\... or \\\\server\\share\\...";
    EXPECT_EQ(Trace({"Service wrapper: " + warning(open, open, why), "[event 2 800003EB " + warning(open, open, why) + "]",
                     "Service wrapper: " + warning("relative\\bin", "relative\\bin", form),
                     "[event 2 800003EB " + warning("relative\\bin", "relative\\bin", form) + "]"}) +
                  STARTED_RUNNING,
              Log());
    EXPECT_EQ(1u, F.monitors.size());
    RemoveDirectoryA(open.c_str());
    RemoveDirectoryA(closed.c_str());
}

// An exit code that cannot be read is a failure too: ERROR_PROCESS_ABORTED,
// with the error of GetExitCodeProcess as the service-specific code.
TEST_F(RuntimeSeam, ExitCodeThatCannotBeReadCountsAsUnsuccessful)
{
    Start();
    F.exitCodeError = ERROR_INVALID_HANDLE;
    size_t before = Log().size();
    EndMonitorAndWait(0, 0);
    EXPECT_EQ(Trace({"Service wrapper: Cannot get process exit code.",
                     "Service wrapper: Zel Monitor has been completed. Please, refer to Zel log messages.",
                     "[event 2 400003EA Zel monitor has been completed. Please, refer to Zel log messages.]",
                     "[status 30 1 3 42B 6 0 0]", STOPPED_OK}),
              LogFrom(before));
}

TEST_F(RuntimeSeam, PauseContinueInterrogateAndAnEndWhilePaused)
{
    Start();
    size_t before = Log().size();
    ServiceHandler(SERVICE_CONTROL_PAUSE);
    ServiceHandler(SERVICE_CONTROL_PAUSE);
    ServiceHandler(SERVICE_CONTROL_INTERROGATE);
    ServiceHandler(SERVICE_CONTROL_CONTINUE);
    ServiceHandler(SERVICE_CONTROL_CONTINUE);
    ServiceHandler(SERVICE_CONTROL_PAUSE);
    EndMonitorAndWait(0, 0xC0000005);
    EXPECT_EQ(Trace({PAUSED, PAUSED, PAUSED, RUNNING, RUNNING, PAUSED,
                     "Service wrapper: Zel monitor process exit code retrieved: -1073741819.",
                     "Service wrapper: Zel Monitor has been completed. Please, refer to Zel log messages.",
                     "[event 2 400003EA Zel monitor has been completed. Please, refer to Zel log messages.]",
                     "[status 30 1 3 42A C0000005 0 0]", STOPPED_OK}),
              LogFrom(before));
}

// What the SCM is told of the monitor's end: a failure (so that its recovery
// can act) when the monitor ended by itself other than with 0, never when a
// stop asked it to end, whatever its code.
TEST_F(RuntimeSeam, MonitorEndReachesTheScmAsSuccessOrFailure)
{
    struct Case {
        const char* name;
        DWORD exitCode;
        DWORD control;   // sent first, the monitor ending within its grace; 0: none
        Trace reports;   // the stopped reports, in order
    };
    const Case cases[] = {
        {"ends with 0", 0, 0, {STOPPED}},
        {"ends with 3", 3, 0, {FAILED_3}},
        {"ends with 0xC0000005", 0xC0000005, 0, {"[status 30 1 3 42A C0000005 0 0]"}},
        {"ends with 0xFFFFFFFF", 0xFFFFFFFF, 0, {"[status 30 1 3 42A FFFFFFFF 0 0]"}},
        {"ends with 3 within a stop's grace", 3, SERVICE_CONTROL_STOP, {STOPPED, STOPPED}},
        // Not reported; the new monitor's own end with 3 is a failure again.
        {"ends with 3 within a restart's grace", 3, 200, {FAILED_3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Start();
        if (c.control != 0) {
            F.onSleep = [&](DWORD ms) {
                if (ms == 4000)
                    EndMonitorAndWait(0, c.exitCode);
            };
            ServiceHandler(c.control);
            F.onSleep = nullptr;
        } else {
            EndMonitorAndWait(0, c.exitCode);
        }
        if (c.control == 200) {
            ASSERT_EQ(2u, F.monitors.size());
            EndMonitorAndWait(1, 3);
        }
        Trace reports;
        for (const std::string& line : Log())
            if (line.compare(0, 12, "[status 30 1") == 0)
                reports.push_back(line);
        EXPECT_EQ(c.reports, reports);
    }
}

// The SCM refuses these codes before any handler sees them, so the handler
// is called directly.
TEST_F(RuntimeSeam, UnrecognizedControlCodes)
{
    Start();
    const struct {
        DWORD code;
        const char* logged;
    } cases[] = {{0, "0"}, {5, "5"}, {256, "100"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        size_t before = Log().size();
        ServiceHandler(c.code);
        EXPECT_EQ(Trace({std::string("Service wrapper: Unrecognized opcode ") + c.logged,
                         "[event 1 C00003E9 Unrecognized SERVICE_CONTROL_CODE retrieved in module "
                         "ServiceHandler.]",
                         RUNNING}),
                  LogFrom(before));
    }
}

// A failed report leaves the change in the record for the next report.
TEST_F(RuntimeSeam, HandlerReportThatFails)
{
    F.failState = SERVICE_PAUSED;
    F.failOccurrence = 1;
    F.failError = ERROR_INVALID_HANDLE;
    Start();
    size_t before = Log().size();
    ServiceHandler(SERVICE_CONTROL_PAUSE);
    ServiceHandler(SERVICE_CONTROL_INTERROGATE);
    EXPECT_EQ(Trace({PAUSED, "Service wrapper: SetServiceStatus failed, error code = 6",
                     "[event 1 C00003E9 Could not change requested service status in module "
                     "ServiceHandler.]",
                     PAUSED}),
              LogFrom(before));
}

TEST_F(RuntimeSeam, DispatcherThatCannotStart)
{
    EXPECT_EQ(-1, RunServiceMode(3, NULL));
    EXPECT_EQ(Trace({"Service wrapper: StartServiceCtrlDispatcher failed, error code = 427"}), Log());
}

// ---- The monitor's job object: its whole tree ends with it.

const std::string JOB_FAILED_TAIL =
    "; processes started by the Zel monitor will not be ended with it.";

// The job's calls and the resume that follows them.
Trace JobOf(unsigned job, unsigned monitor)
{
    return {"[job " + std::to_string(job) + " created]", "[job " + std::to_string(job) + " kill on close]",
            "[job " + std::to_string(job) + " assign monitor " + std::to_string(monitor) + "]",
            "[resume monitor " + std::to_string(monitor) + "]"};
}

std::string EndJob(unsigned job) { return "[job " + std::to_string(job) + " terminate 0]"; }

// Right after CreateProcessA, before the first log entry of the launch: the
// job with kill on close, its handle not inheritable, the monitor created
// suspended and resumed only once it is in the job (checked by the fakes).
TEST_F(RuntimeSeam, EachLaunchPutsTheMonitorInAJobOfItsOwn)
{
    F.traceJobs = true;
    Start();
    EXPECT_EQ(Trace({NO_STOP_FILE}) + JobOf(1, 1) + Trace({STARTED, "[sleep 2000]", RUNNING}), Log());
}

// The forced path: the stop's steps and entries in their usual order, then the rest
// of the tree.
TEST_F(RuntimeSeam, ForcedStopEndsTheRestOfTheTreeAfterTheMonitor)
{
    F.traceJobs = true;
    Start();
    size_t before = Log().size();
    ServiceHandler(SERVICE_CONTROL_STOP);
    EXPECT_EQ(STOPPING + Trace({"Service wrapper: Thread terminated.", "[terminate]",
                                    "Service wrapper: Process terminated.", EndJob(1), STOPPED, STOPPED_OK}),
              LogFrom(before));
}

// A monitor that obeys within the grace: its watcher ends its tree before the
// service is reported stopped.
TEST_F(RuntimeSeam, StopOfAMonitorThatObeysEndsItsTreeBeforeTheStoppedReport)
{
    F.traceJobs = true;
    Start();
    F.onSleep = [&](DWORD ms) {
        if (ms == 4000)
            EndMonitorAndWait(0, 0);
    };
    size_t before = Log().size();
    ServiceHandler(SERVICE_CONTROL_STOP);
    EXPECT_EQ(STOPPING + Trace({EndJob(1)}) + COMPLETED_0 +
                  Trace({STOPPED, STOPPED_OK, "[terminate]", STOPPED, STOPPED_OK}),
              LogFrom(before));
}

// A monitor that ends by itself: its tree is ended before the service is
// reported stopped.
TEST_F(RuntimeSeam, MonitorThatEndsByItselfTakesItsTreeWithIt)
{
    F.traceJobs = true;
    Start();
    size_t before = Log().size();
    EndMonitorAndWait(0, 3);
    EXPECT_EQ(Trace({EndJob(1)}) + COMPLETED_3 + Trace({FAILED_3, STOPPED_OK}), LogFrom(before));
}

// A restart ends the old tree before the new launch, which gets a job of its
// own; the next stop ends that one.
TEST_F(RuntimeSeam, RestartEndsTheOldTreeAndGivesTheNewMonitorANewJob)
{
    for (bool obeys : {false, true}) {
        SCOPED_TRACE(obeys ? "old monitor obeys" : "old monitor ignores the stop file");
        TearDown();
        SetUp();
        F.traceJobs = true;
        Start();
        if (obeys)
            F.onSleep = [&](DWORD ms) {
                if (ms == 4000)
                    EndMonitorAndWait(0, 0);
            };
        size_t before = Log().size();
        ServiceHandler(200);
        Trace oldEnd = obeys ? Trace({EndJob(1)}) + COMPLETED_0 + Trace({"[terminate]"})
                             : Trace({"Service wrapper: Thread terminated.", "[terminate]",
                                      "Service wrapper: Process terminated.", EndJob(1)});
        // The stop file that the stop has just created is removed without an entry.
        EXPECT_EQ(STOP_REQUEST + oldEnd + JobOf(2, 2) +
                      Trace({STARTED, "[sleep 2000]", RUNNING}),
                  LogFrom(before));
        F.onSleep = nullptr;
        before = Log().size();
        ServiceHandler(SERVICE_CONTROL_STOP);
        EXPECT_EQ(STOPPING + Trace({"Service wrapper: Thread terminated.", "[terminate]",
                                        "Service wrapper: Process terminated.", EndJob(2), STOPPED,
                                        STOPPED_OK}),
                  LogFrom(before));
    }
}

// When the job cannot be made or the monitor not put in it, the monitor is
// resumed all the same and the launch goes on as it always has, with one entry naming the call and its error code; the
// stop then has no tree to end.
TEST_F(RuntimeSeam, LaunchWithoutAJobWhenTheJobFails)
{
    const struct {
        const char* call;
        std::function<void()> arrange;
        Trace jobCalls;
    } cases[] = {
        {"CreateJobObject", [] { F.createJobError = ERROR_ACCESS_DENIED; }, {"[resume monitor 1]"}},
        {"SetInformationJobObject", [] { F.setJobError = ERROR_ACCESS_DENIED; },
         {"[job 1 created]", "[job 1 kill on close]", "[resume monitor 1]"}},
        {"AssignProcessToJobObject", [] { F.assignJobError = ERROR_ACCESS_DENIED; }, JobOf(1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        TearDown();
        SetUp();
        F.traceJobs = true;
        c.arrange();
        Start();
        ServiceHandler(SERVICE_CONTROL_STOP);
        EXPECT_EQ(Trace({NO_STOP_FILE}) + c.jobCalls +
                      Trace({STARTED,
                             std::string("Service wrapper: ") + c.call + " failed, error code = 5" + JOB_FAILED_TAIL,
                             "[sleep 2000]", RUNNING}) +
                      STOPPING +
                      Trace({"Service wrapper: Thread terminated.", "[terminate]",
                             "Service wrapper: Process terminated.", STOPPED, STOPPED_OK}),
                  Log());
    }
}

// Without the job's trace the failed job adds one entry, and nothing else, to
// the usual sequence; a restart then launches the next monitor into a job.
TEST_F(RuntimeSeam, FailedJobIsOneEntryAndTheNextLaunchTriesAgain)
{
    F.assignJobError = ERROR_ACCESS_DENIED;
    Start();
    const std::string failed =
        std::string("Service wrapper: AssignProcessToJobObject failed, error code = 5") + JOB_FAILED_TAIL;
    EXPECT_EQ(Trace({NO_STOP_FILE, STARTED, failed, "[sleep 2000]", RUNNING}), Log());
    F.assignJobError = 0;
    F.traceJobs = true;
    size_t before = Log().size();
    ServiceHandler(200);
    EXPECT_EQ(STOP_REQUEST + Trace({"Service wrapper: Thread terminated.", "[terminate]",
                                    "Service wrapper: Process terminated."}) +
                  JobOf(2, 2) + Trace({STARTED, "[sleep 2000]", RUNNING}),
              LogFrom(before));
}

// A monitor whose primary thread cannot be resumed never ran: it is ended
// with its job, the launch fails as a failed CreateProcess does, and nothing
// of it is left for a stop.
TEST_F(RuntimeSeam, MonitorThatCannotBeResumedIsEndedAndTheLaunchFails)
{
    F.traceJobs = true;
    F.resumeError = ERROR_ACCESS_DENIED;
    Start();
    EXPECT_EQ(Trace({NO_STOP_FILE}) + JobOf(1, 1) +
                  Trace({"[terminate]", EndJob(1),
                         "Service wrapper: Failed to start program 'C:\\zel\\java.exe \" -a -b  -c\"'; "
                         "Service error code = 5",
                         NOT_STARTED_EVENT, START_FAILED_REPORT}),
              Log());
    EXPECT_EQ(nullptr, record_.hProcess);
    EXPECT_EQ(nullptr, record_.hThread);
    size_t before = Log().size();
    ServiceHandler(SERVICE_CONTROL_STOP);
    EXPECT_EQ(Trace({"[status 30 1 3 0 2 0 0]", STOPPED_OK}), LogFrom(before));
}

// ---- The monitor's output kept in a file (OutputFile, OutputLimitKB).

const char OUTPUT_NAME[] = "monitor.out";


// The launch line's length, line end included (its fields have fixed widths).
size_t LaunchLineLength()
{
    char line[100];
    return static_cast<size_t>(snprintf(line, sizeof line, OUTPUT_LAUNCH_LINE, 2026u, 12u, 16u, 18u, 0u, 0u));
}

// Waits until the copier has put the text into the file.
bool FileHolds(const std::string& path, const std::string& text)
{
    for (int i = 0; i < 100; ++i) {
        if (ReadFileBytes(path).find(text) != std::string::npos)
            return true;
        Sleep(50);
    }
    return false;
}

// The monitor's output follows one launch line per launch, in the order
// written; the log keeps its usual entries; the launch made inheritable only
// the monitor's two ends, and afterwards the service holds no inheritable
// handle of its own.
TEST_F(RuntimeSeam, OutputGoesIntoTheFileAfterALaunchLine)
{
    SetText("OutputFile", OUTPUT_NAME);
    F.checkInheritance = true;
    F.inheritableBefore = InheritableHandles();
    F.monitorOutput = "first\r\nsecond\r\n";
    Start();
    EXPECT_EQ(STARTED_RUNNING, Log());
    ASSERT_EQ(1u, F.monitors.size());
    EXPECT_TRUE(F.monitors[0].captured);
    EXPECT_EQ(2u, F.inheritableAdded.size());
    ASSERT_TRUE(FileHolds(OutputPath(), "second\r\n"));

    F.monitorOutput = "third\r\n";
    ServiceHandler(200);
    ServiceHandler(SERVICE_CONTROL_STOP);
    WaitForServiceThreads();
    ASSERT_EQ(2u, F.monitors.size());
    EXPECT_TRUE(F.monitors[1].captured);
    EXPECT_EQ(F.inheritableBefore, InheritableHandles());

    Trace file = Lines(ReadFileBytes(OutputPath()));
    ASSERT_EQ(5u, file.size());
    EXPECT_TRUE(IsLaunchLine(file[0])) << file[0];
    EXPECT_EQ(Trace({"first", "second"}), Trace(file.begin() + 1, file.begin() + 3));
    EXPECT_TRUE(IsLaunchLine(file[3])) << file[3];
    EXPECT_EQ("third", file[4]);
}

// A file that cannot be opened: one entry naming it with the error code, and
// the plain launch; an empty OutputFile is the plain launch without an entry.
TEST_F(RuntimeSeam, OutputFileThatCannotBeOpenedLeavesThePlainLaunch)
{
    const struct {
        const char* name;
        const char* code;   // null: no entry
    } cases[] = {
        {"", nullptr},
        {"outdir", "5"},
        {"C:\\zel-no-such-folder\\monitor.out", "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        CreateDirectoryA((workDir_ + "\\outdir").c_str(), NULL);
        SetText("OutputFile", c.name);
        Start();
        Trace expected = {NO_STOP_FILE};
        if (c.code)
            expected.push_back(std::string("Service wrapper: Unable to open output file '") + c.name +
                               "', error code = " + c.code + "; the Zel monitor is started without its output kept.");
        EXPECT_EQ(expected + Trace({STARTED, "[sleep 2000]", RUNNING}), Log());
        ASSERT_EQ(1u, F.monitors.size());
        EXPECT_FALSE(F.monitors[0].captured);
        RemoveDirectoryA((workDir_ + "\\outdir").c_str());
    }
}

// The account that this process runs as, as SDDL writes it.
std::string AccountSid()
{
    HANDLE token = NULL;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE room[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, room, sizeof room, &size);
    CloseHandle(token);
    char* sid = NULL;
    ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(room)->User.Sid, &sid);
    std::string text = sid != NULL ? sid : "";
    LocalFree(sid);
    return text;
}

// A file that the capture creates, at the launch and for every new part, gets
// the protected list: SYSTEM and the Administrators full control, the
// service's account modify, nothing inherited, nobody else.
TEST_F(RuntimeSeam, OutputFileIsCreatedWithTheProtectedList)
{
    SetText("OutputFile", OUTPUT_NAME);
    DWORD limitKb = 1;
    SetValue("OutputLimitKB", REG_DWORD, &limitKb, sizeof limitKb);
    F.monitorOutput = std::string(3000, 'x');
    Start();
    ServiceHandler(SERVICE_CONTROL_STOP);
    WaitForServiceThreads();
    ASSERT_EQ(AccountSid().compare(0, 6, "S-1-5-"), 0) << AccountSid();
    const std::string protectedList = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1301bf;;;" + AccountSid() + ")";
    size_t parts = 0;
    for (const auto& created : F.createdWith) {
        EXPECT_EQ(OutputPath(), created.first);
        EXPECT_EQ(protectedList, created.second);
        parts += created.first == OutputPath();
    }
    // The launch's file and the two new parts that its 3000 bytes and the launch line need.
    EXPECT_EQ(3u, parts);
    EXPECT_GT(ReadFileBytes(OutputPath() + ".1").size(), 0u);
}

// A name that is not a full path lies in the working directory, and nowhere
// else: not in the current directory when the working directory cannot be
// made current, nor below it.
TEST_F(RuntimeSeam, OutputFileWithoutAFolderLiesInTheWorkingDirectoryOnly)
{
    const std::string missing = workDir_ + "\\missing";
    const struct {
        const char* name;
        bool workDirThere;
        std::string file;   // where it lies; empty: nowhere (one entry, error 3)
    } cases[] = {
        {OUTPUT_NAME, true, workDir_ + "\\monitor.out"},
        {"sub\\part.out", true, workDir_ + "\\sub\\part.out"},
        {OUTPUT_NAME, false, ""},
        {"sub\\part.out", false, ""},
    };
    char current[MAX_PATH] = {0};
    GetCurrentDirectoryA(MAX_PATH, current);
    const std::string stray = std::string(current) + "\\monitor.out";
    CreateDirectoryA((workDir_ + "\\sub").c_str(), NULL);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.workDirThere ? "" : ", the working directory missing"));
        TearDown();
        SetUp();
        DeleteFileA(stray.c_str());
        SetText("OutputFile", c.name);
        if (!c.workDirThere)
            SetText("WorkingDirectory", missing);
        Start();
        ServiceHandler(SERVICE_CONTROL_STOP);
        WaitForServiceThreads();
        Trace log = Log();
        const std::string notKept = std::string("Service wrapper: Unable to open output file '") + c.name +
                                    "', error code = 3; the Zel monitor is started without its output kept.";
        if (c.file.empty()) {
            EXPECT_EQ(1, std::count(log.begin(), log.end(), notKept));
        } else {
            EXPECT_EQ(0, std::count(log.begin(), log.end(), notKept));
            EXPECT_TRUE(IsLaunchLine(Lines(ReadFileBytes(c.file))[0])) << c.file;
            DeleteFileA(c.file.c_str());
        }
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(stray.c_str()));
        EXPECT_EQ(1u, F.monitors.size());
        // The stop went to the current directory.
        DeleteFileA((std::string(current) + "\\Zelmonit.stp").c_str());
    }
    RemoveDirectoryA((workDir_ + "\\sub").c_str());
}

// A link or a junction on the file's path, or a file of more than one name,
// is never followed: one entry naming where it lies, the plain launch, and
// nothing written behind it. (Wine shows its links to folders as reparse
// points; the build puts one, zel-link, beside the tests.)
TEST_F(RuntimeSeam, OutputFileBehindALinkIsRefused)
{
    const std::string link = wintest::BinDir() + "zel-link";
    const std::string target = wintest::BinDir() + "zel-link-target";
    ASSERT_NE(0u, GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) << link;
    const std::string other = workDir_ + "\\other.out";
    const struct {
        std::string name;
        std::string at;
    } cases[] = {
        {link + "\\monitor.out", link},
        {link + "\\sub\\monitor.out", link},
        {OUTPUT_NAME, OutputPath()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        DeleteFileA((target + "\\monitor.out").c_str());
        DeleteFileA(other.c_str());
        fclose(fopen(other.c_str(), "wb"));
        ASSERT_TRUE(CreateHardLinkA(OutputPath().c_str(), other.c_str(), NULL));
        SetText("OutputFile", c.name);
        Start();
        EXPECT_EQ(Trace({NO_STOP_FILE, "Service wrapper: Output file '" + c.name + "' lies behind a link or junction at '" +
                                           c.at + "'; the Zel monitor is started without its output kept.",
                         STARTED, "[sleep 2000]", RUNNING}),
                  Log());
        ASSERT_EQ(1u, F.monitors.size());
        EXPECT_FALSE(F.monitors[0].captured);
        ServiceHandler(SERVICE_CONTROL_STOP);
        WaitForServiceThreads();
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((target + "\\monitor.out").c_str()));
        EXPECT_EQ("", ReadFileBytes(other));
        DeleteFileA(OutputPath().c_str());
    }
    DeleteFileA(other.c_str());
}

// Only C:\... and \\server\share\... are taken: a path of another form is
// refused with one entry, wherever it leads, and nothing is written there
// (Wine's \\.\ reaches the file behind zel-link).
TEST_F(RuntimeSeam, OutputFileOfAnotherFormIsRefused)
{
    const std::string link = wintest::BinDir() + "zel-link";
    const std::string target = wintest::BinDir() + "zel-link-target";
    const std::string names[] = {
        "\\\\.\\" + link + "\\monitor.out",
        "\\\\?\\" + link + "\\monitor.out",
        "\\\\.\\" + OutputPath(),
        "\\\\?\\UNC\\localhost\\C$\\monitor.out",
        "\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\monitor.out",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TearDown();
        SetUp();
        DeleteFileA((target + "\\monitor.out").c_str());
        SetText("OutputFile", name);
        Start();
        EXPECT_EQ(Trace({NO_STOP_FILE, "Service wrapper: Output file '" + name + "' is not a path of the form C:\\... "
                                       "or \\\\server\\share\\...; the Zel monitor is started without its output kept.",
                         STARTED, "[sleep 2000]", RUNNING}),
                  Log());
        ASSERT_EQ(1u, F.monitors.size());
        EXPECT_FALSE(F.monitors[0].captured);
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((target + "\\monitor.out").c_str()));
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(OutputPath().c_str()));
    }
}

// A file that, once open, is not the one asked for (its folder swapped
// between the check and the open) is known by the handle's final path:
// refused as a link, and the launch is the plain one.
TEST_F(RuntimeSeam, OutputFileOpenedElsewhereIsRefused)
{
    const std::string elsewhere = workDir_ + "\\elsewhere";
    CreateDirectoryA(elsewhere.c_str(), NULL);
    F.openInstead[OutputPath()] = elsewhere + "\\monitor.out";
    SetText("OutputFile", OUTPUT_NAME);
    Start();
    EXPECT_EQ(Trace({NO_STOP_FILE, "Service wrapper: Output file 'monitor.out' lies behind a link or junction at '" +
                                       OutputPath() + "'; the Zel monitor is started without its output kept.",
                     STARTED, "[sleep 2000]", RUNNING}),
              Log());
    ASSERT_EQ(1u, F.monitors.size());
    EXPECT_FALSE(F.monitors[0].captured);
    ServiceHandler(SERVICE_CONTROL_STOP);
    WaitForServiceThreads();
    EXPECT_EQ("", ReadFileBytes(elsewhere + "\\monitor.out"));
    DeleteFileA((elsewhere + "\\monitor.out").c_str());
    RemoveDirectoryA(elsewhere.c_str());
}

// Whatever the monitor writes, no part grows past OutputLimitKB: what does not
// fit starts a new part, the current one becoming <file>.1 in place of the one
// before, at the launch as well as while the monitor writes; the latest output
// is in the current part, and there are never more than the two.
TEST_F(RuntimeSeam, OutputFileNeverGrowsPastItsLimit)
{
    const struct {
        const char* what;
        size_t existing;   // bytes in the file before the launch
        size_t written;    // bytes the monitor writes
    } cases[] = {
        {"full at the launch", 1000, 0},
        {"written past the limit again and again", 0, 5000},
        {"both", 1000, 2600},
    };
    const size_t LIMIT = 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        SetText("OutputFile", OUTPUT_NAME);
        DWORD limitKb = 1;
        SetValue("OutputLimitKB", REG_DWORD, &limitKb, sizeof limitKb);
        const std::string existing(c.existing, 'o');
        FILE* f = fopen(OutputPath().c_str(), "wb");
        fwrite(existing.data(), 1, existing.size(), f);
        fclose(f);
        f = fopen((OutputPath() + ".1").c_str(), "wb");
        fputs("older part\r\n", f);
        fclose(f);
        std::string output;
        for (unsigned n = 0; output.size() < c.written; ++n) {
            char line[16];
            snprintf(line, sizeof line, "%08u\r\n", n);
            output += line;
        }
        output.resize(c.written);
        F.monitorOutput = output;

        Start();
        ServiceHandler(SERVICE_CONTROL_STOP);
        WaitForServiceThreads();

        std::string current = ReadFileBytes(OutputPath());
        std::string rotated = ReadFileBytes(OutputPath() + ".1");
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((OutputPath() + ".2").c_str()));
        EXPECT_LE(current.size(), LIMIT);
        if (c.written == 0) {
            EXPECT_EQ(existing, rotated);
            EXPECT_EQ(LaunchLineLength(), current.size());
            EXPECT_TRUE(IsLaunchLine(Lines(current)[0]));
        } else {
            EXPECT_EQ(LIMIT, rotated.size());
            EXPECT_EQ((LaunchLineLength() + c.written) % LIMIT, current.size());
            std::string latest = rotated + current;
            ASSERT_LE(latest.size(), output.size());
            EXPECT_EQ(output.substr(output.size() - latest.size()), latest);
        }
    }
}

// An OutputLimitKB that is absent or 0 is the default limit of 10240 KB: a
// file at the launch that the launch line still fits in stays as it is, one
// that it does not fit in becomes <file>.1.
TEST_F(RuntimeSeam, OutputLimitAbsentOrZeroIsTheDefault)
{
    const size_t DEFAULT_LIMIT = 10240 * 1024;
    const struct {
        bool zero;          // OutputLimitKB 0, else absent
        size_t existing;    // bytes in the file before the launch
        bool rotated;
    } cases[] = {
        {true, DEFAULT_LIMIT - LaunchLineLength(), false},
        {true, DEFAULT_LIMIT - LaunchLineLength() + 1, true},
        {false, DEFAULT_LIMIT - LaunchLineLength(), false},
        {false, DEFAULT_LIMIT - LaunchLineLength() + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zero ? "0" : "absent") + ", " + std::to_string(c.existing) + " bytes");
        TearDown();
        SetUp();
        SetText("OutputFile", OUTPUT_NAME);
        if (c.zero) {
            DWORD limitKb = 0;
            SetValue("OutputLimitKB", REG_DWORD, &limitKb, sizeof limitKb);
        }
        FILE* f = fopen(OutputPath().c_str(), "wb");
        const std::string existing(c.existing, 'o');
        fwrite(existing.data(), 1, existing.size(), f);
        fclose(f);
        DeleteFileA((OutputPath() + ".1").c_str());
        Start();
        ServiceHandler(SERVICE_CONTROL_STOP);
        WaitForServiceThreads();
        const size_t current = ReadFileBytes(OutputPath()).size();
        const size_t rotated = ReadFileBytes(OutputPath() + ".1").size();
        if (c.rotated) {
            EXPECT_EQ(c.existing, rotated);
            EXPECT_EQ(LaunchLineLength(), current);
        } else {
            EXPECT_EQ(c.existing + LaunchLineLength(), current);
            EXPECT_EQ(0u, rotated);
        }
        DeleteFileA(OutputPath().c_str());
        DeleteFileA((OutputPath() + ".1").c_str());
    }
}

// ---- The fault walk: each mode of the service, every call it makes through
// the seam failing in turn.

// The state of the latest status report in the log, or 0 when none was made.
DWORD LastReportedState(const Trace& log)
{
    DWORD state = 0;
    for (const std::string& line : log) {
        unsigned type = 0, s = 0;
        if (sscanf(line.c_str(), "[status %x %u", &type, &s) == 2)
            state = s;
    }
    return state;
}

bool Pending(DWORD state)
{
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
           state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

DWORD WINAPI RunAction(LPVOID action)
{
    (*static_cast<std::function<void()>*>(action))();
    return 0;
}

TEST_F(RuntimeSeam, FaultWalk)
{
    struct Mode {
        const char* name;
        std::function<void(RuntimeSeam*)> setUp;
        DWORD control;   // 0: the start (ServiceMain)
    };
    const Mode modes[] = {
        {"start", nullptr, 0},
        {"stop", [](RuntimeSeam* t) { t->Start(); }, SERVICE_CONTROL_STOP},
        {"pause", [](RuntimeSeam* t) { t->Start(); }, SERVICE_CONTROL_PAUSE},
        {"continue", [](RuntimeSeam* t) { t->Start(); ServiceHandler(SERVICE_CONTROL_PAUSE); },
         SERVICE_CONTROL_CONTINUE},
        {"restart", [](RuntimeSeam* t) { t->Start(); }, 200},
        {"start with output", [](RuntimeSeam*) { SetText("OutputFile", OUTPUT_NAME); }, 0},
    };
    const DWORD handles = walk::HandleCount();
    ASSERT_GT(handles, 0u) << "the handle count is not known";
    size_t pairs = 0;
    for (const Mode& mode : modes) {
        // Run -1 records the calls; run i fails the call at position i.
        std::vector<std::string> recorded;
        std::vector<long> positions = {-1};
        DWORD expectedLeft = 0;
        for (size_t run = 0; run < positions.size(); ++run) {
            long failAt = positions[run];
            const std::string where = walk::Where(mode.name, recorded, failAt);
            SCOPED_TRACE(where);
            TearDown();
            DWORD before = walk::HandleCount();
            SetUp();
            Win = walk::Hooked(Win);
            if (mode.setUp)
                mode.setUp(this);
            size_t logBefore = Log().size();

            walk::Begin(failAt);
            std::function<void()> action = [&] {
                if (mode.control == 0)
                    Start();
                else
                    ServiceHandler(mode.control);
            };
            HANDLE thread = CreateThread(NULL, 0, RunAction, &action, 0, NULL);
            bool ended = WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0;
            CloseHandle(thread);
            ASSERT_TRUE(ended) << "hangs: " << where;
            std::vector<std::string> calls = walk::End();
            if (failAt < 0) {
                recorded = calls;
                for (long p : walk::FailablePositions(calls))
                    positions.push_back(p);
            } else {
                ++pairs;
                // The calls up to the failing one are those of the recording.
                ASSERT_LT(static_cast<size_t>(failAt), calls.size());
                EXPECT_EQ(recorded[failAt], calls[failAt]);
            }

            Trace log = LogFrom(logBefore);   // written out first
            EXPECT_EQ("", walk::BrokenEntry(ReadFileBytes(logPath_), {"Service wrapper: ", "["}));
            DWORD state = LastReportedState(log);
            EXPECT_FALSE(Pending(state)) << "left in state " << state;
            if (mode.control == SERVICE_CONTROL_STOP) {
                EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), state);
            }
            // When the watcher cannot be started, the monitor keeps running,
            // unwatched, and its handles stay: ended by a stop, or with the
            // job when the service process ends after its failed start.
            bool monitorKept = failAt >= 0 && recorded[failAt] == "CreateThread";
            // Reported stopped: no monitor is held any more.
            if (state == SERVICE_STOPPED && !monitorKept) {
                EXPECT_EQ(nullptr, record_.hProcess);
            }
            // Then a stop without faults (when a handler was registered for the
            // SCM to send it): afterwards the service holds nothing, whatever
            // the failure left.
            if (StatusHandle != NULL)
                ServiceHandler(SERVICE_CONTROL_STOP);
            TearDown();
            DWORD left = walk::HandleCount() - before;
            if (failAt < 0) {
                expectedLeft = left;
            } else {
                EXPECT_EQ(expectedLeft, left) << "handles left open";
            }
            SetUp();
        }
    }
    printf("fault walk: %u (mode, call) pairs\n", static_cast<unsigned>(pairs));
}

// ---- The monitor's progress (HangTimeout).

void SetDword(const char* name, DWORD value)
{
    SetValue(name, REG_DWORD, &value, sizeof value);
}

// The record as the monitor's zellib finds it: the section it inherited
// (the same handle value in this process), mapped.
class MonitorsRecord {
public:
    explicit MonitorsRecord(size_t monitor)
        : view_(monitor < F.monitors.size() && F.monitors[monitor].progress != NULL
                    ? static_cast<ProgressRecord*>(MapViewOfFile(F.monitors[monitor].progress, FILE_MAP_WRITE, 0,
                                                                 0, sizeof(ProgressRecord)))
                    : nullptr)
    {
    }
    ~MonitorsRecord()
    {
        if (view_ != nullptr)
            UnmapViewOfFile(view_);
    }
    MonitorsRecord(const MonitorsRecord&) = delete;
    MonitorsRecord& operator=(const MonitorsRecord&) = delete;
    ProgressRecord* operator->() const { return view_; }
    bool Mapped() const { return view_ != nullptr; }

private:
    ProgressRecord* view_;
};

// The seconds in a hang's entry and event vary with the checker's ticks.
Trace WithoutSeconds(Trace lines)
{
    for (std::string& line : lines) {
        size_t at = line.find(" for ");
        if (at == std::string::npos || line.find(" s", at) == std::string::npos)
            continue;
        size_t digits = at + 5;
        size_t end = line.find_first_not_of("0123456789", digits);
        if (end > digits && end != std::string::npos && line.compare(end, 2, " s") == 0)
            line.replace(digits, end - digits, "N");
    }
    return lines;
}

// The check is on only with a HangTimeout: then the launch makes one unnamed,
// inheritable section for the monitor, names it in the environment and, with
// OutputFile, in the list of handles the monitor inherits. Off, the launch is
// the one it always was.
TEST_F(RuntimeSeam, LaunchHandsTheMonitorAnUnnamedRecordOnlyWithTheCheckOn)
{
    struct Case {
        const char* how;
        int hangTimeout;   // -1: absent
        bool outputFile;
    };
    const Case cases[] = {
        {"absent", -1, false}, {"0", 0, false}, {"3", 3, false}, {"3 with OutputFile", 3, true},
        {"absent with OutputFile", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TearDown();
        SetUp();
        if (c.hangTimeout >= 0)
            SetDword("HangTimeout", static_cast<DWORD>(c.hangTimeout));
        if (c.outputFile)
            SetText("OutputFile", "monitor.out");
        Start();
        EXPECT_EQ(STARTED_RUNNING, Log());
        ASSERT_EQ(1u, F.monitors.size());
        bool on = c.hangTimeout > 0;
        EXPECT_EQ(on ? 1 : 0, F.sectionsMade);
        EXPECT_EQ(on, F.monitors[0].progress != NULL);
        if (on) {
            EXPECT_FALSE(F.sectionNamed);
            EXPECT_TRUE(F.sectionInheritable);
            MonitorsRecord record(0);
            ASSERT_TRUE(record.Mapped());
            EXPECT_EQ(PROGRESS_MAGIC, record->magic);
            EXPECT_EQ(static_cast<DWORD>(PROGRESS_SLOTS), record->slots);
            EXPECT_EQ(0u, record->starts);
        }
        // The monitor inherits only what a list names, with or without
        // OutputFile: the capture's two handles and the record, the record
        // alone, or (no list, no inheritance) nothing.
        EXPECT_FALSE(F.inheritedAll);
        EXPECT_EQ(on || c.outputFile, F.listedAtLaunch);
        std::vector<HANDLE> listed;
        if (c.outputFile)
            listed = {F.handleList.size() > 0 ? F.handleList[0] : NULL, F.handleList.size() > 1 ? F.handleList[1] : NULL};
        if (on)
            listed.push_back(F.monitors[0].progress);
        EXPECT_EQ(listed, F.handleList);
        ServiceHandler(SERVICE_CONTROL_STOP);
    }
}

// A list that cannot be made leaves the monitor unwatched rather than hand
// the record to all it starts: logged, no variable, nothing inherited.
TEST_F(RuntimeSeam, RecordThatCannotBeListedIsNotHandedOver)
{
    SetDword("HangTimeout", 3);
    F.updateAttributeError = ERROR_INVALID_PARAMETER;
    Start();
    EXPECT_EQ(Trace({NO_STOP_FILE,
                     "Service wrapper: Unable to make the progress record, error code = 57; the Zel monitor is "
                     "started without the check of its progress.",
                     STARTED, "[sleep 2000]", RUNNING}),
              Log());
    ASSERT_EQ(1u, F.monitors.size());
    EXPECT_EQ(nullptr, F.monitors[0].progress);
    EXPECT_FALSE(F.listedAtLaunch);
    EXPECT_FALSE(F.inheritedAll);
    ServiceHandler(SERVICE_CONTROL_STOP);
}

// Bumps the record's counts every 100 ms while it lives: other calls go on.
class CallsGoingOn {
public:
    explicit CallsGoingOn(ProgressRecord* record) : record_(record), stop_(CreateEventA(NULL, TRUE, FALSE, NULL))
    {
        thread_ = CreateThread(NULL, 0, Run, this, 0, NULL);
    }
    ~CallsGoingOn()
    {
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(stop_);
    }

private:
    static DWORD WINAPI Run(LPVOID self)
    {
        CallsGoingOn* me = static_cast<CallsGoingOn*>(self);
        while (WaitForSingleObject(me->stop_, 100) == WAIT_TIMEOUT) {
            InterlockedIncrement(&me->record_->starts);
            InterlockedIncrement(reinterpret_cast<volatile LONG*>(&me->record_->returns));
        }
        return 0;
    }
    ProgressRecord* record_;
    HANDLE stop_;
    HANDLE thread_;
};

// A hang: the entry naming its kind, the warning event, the thread-dump request
// on the monitor's console (and 5 s for the dump when it could be made), then
// the monitor ended with 1460 and the service reported failed with it.
TEST_F(RuntimeSeam, HangIsReportedDumpedAndEndsTheMonitorAsAFailure)
{
    const std::string exit1460 = "Service wrapper: Zel monitor process exit code retrieved: 1460.";
    const Trace completed = {exit1460, COMPLETED_3[1], COMPLETED_3[2], "[status 30 1 3 42A 5B4 0 0]", STOPPED_OK};
    struct Case {
        const char* how;
        bool callStuck;
        bool consoleWorks;
        Trace hang;
    };
    const Case cases[] = {
        {"no progress, no console to attach to", false, false,
         {"Service wrapper: Zel monitor made no progress for N s",
          "[event 2 800003EC Zel monitor made no progress for N s]", "[attach console 4001]",
          "Service wrapper: The Zel monitor could not be asked for its thread dump: AttachConsole failed, "
          "error code = 6.",
          "[terminate]"}},
        {"a call stuck, the dump asked for", true, true,
         {"Service wrapper: Zel monitor: a native call on thread 4242 has not returned for N s",
          "[event 2 800003EC Zel monitor: a native call on thread 4242 has not returned for N s]",
          "[attach console 4001]",
          "[ctrl 1 to the console]", "[free console]", "[terminate]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TearDown();
        SetUp();
        F.attachConsoleWorks = c.consoleWorks;
        SetDword("HangTimeout", 1);
        // The minidumps are shown end to end and by their own tests below.
        SetDword("HangDumps", 0);
        Start();
        MonitorsRecord record(0);
        ASSERT_TRUE(record.Mapped());
        // The first native call arms the check.
        record->starts = 1;
        if (c.callStuck) {
            record->calls[5] = 1;
            record->threads[5] = 4242;
        } else {
            record->returns = 1;
        }
        {
            std::unique_ptr<CallsGoingOn> others(c.callStuck ? new CallsGoingOn(record.operator->()) : nullptr);
            ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(F.threads[0], 20000));
        }
        EXPECT_EQ(STARTED_RUNNING + c.hang + completed, WithoutSeconds(Log()));
        if (c.consoleWorks) {
            EXPECT_GE(F.terminatedAt - F.consoleFreedAt, 4900u) << "the dump was not given its 5 s";
        }
        // The break that reaches the service too is ignored there.
        ASSERT_NE(nullptr, F.consoleHandler);
        EXPECT_TRUE(F.consoleHandler(CTRL_BREAK_EVENT));
        ServiceHandler(SERVICE_CONTROL_STOP);
    }
}

// A launcher without a handler of its own ends at the break at once (with
// 0xC000013A, or even 0) while the JVM it started prints its dump: the dump
// still gets its 5 s while the tree runs, and the end is the hang's, 1066/1460.
TEST_F(RuntimeSeam, HangBehindALauncherIsTheHangsEndWhateverTheLauncherGives)
{
    struct Case {
        const char* how;
        DWORD launcherCode;
        DWORD treeProcesses;
    };
    const Case cases[] = {
        {"ended by the break's default, the JVM printing", 0xC000013A, 1},
        {"ended with 0, the JVM printing", 0, 1},
        {"ended with 0, nothing of the tree left", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TearDown();
        SetUp();
        F.attachConsoleWorks = true;
        F.breakEndsMonitorWith = c.launcherCode;
        F.treeProcesses = c.treeProcesses;
        Win.QueryInformationJobObject = FakeQueryJob;
        SetDword("HangTimeout", 1);
        // The minidumps are shown end to end and by their own tests.
        SetDword("HangDumps", 0);
        Start();
        {
            MonitorsRecord record(0);
            ASSERT_TRUE(record.Mapped());
            record->starts = 1;
            record->returns = 1;
        }
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(F.threads[0], 20000));
        char exitLine[100];
        snprintf(exitLine, sizeof exitLine, "Service wrapper: Zel monitor process exit code retrieved: %d.",
                 static_cast<int>(c.launcherCode));
        EXPECT_EQ(STARTED_RUNNING +
                      Trace({"Service wrapper: Zel monitor made no progress for N s",
                             "[event 2 800003EC Zel monitor made no progress for N s]", "[attach console 4001]",
                             "[ctrl 1 to the console]", "[free console]", "[terminate]", exitLine, COMPLETED_3[1],
                             COMPLETED_3[2], "[status 30 1 3 42A 5B4 0 0]", STOPPED_OK}),
                  WithoutSeconds(Log()));
        if (c.treeProcesses > 0) {
            EXPECT_GE(F.terminatedAt - F.consoleFreedAt, 4900u) << "the dump was not given its 5 s";
        }
        ServiceHandler(SERVICE_CONTROL_STOP);
    }
}

// The check judges on the time the machine was running, and a jump of that
// clock (a virtual machine paused for an hour) counts as one check's wait:
// the hang is judged after HangTimeout of running, never at the jump.
TEST_F(RuntimeSeam, ClockThatJumpsEndsNoMonitorAtTheJump)
{
    Win.QueryUnbiasedInterruptTime = FakeRunningTime;
    F.clockJumpAt = 2;
    SetDword("HangTimeout", 5);
    Start();
    {
        MonitorsRecord record(0);
        ASSERT_TRUE(record.Mapped());
        record->starts = 1;
        record->returns = 1;
    }
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(F.threads[0], 30000));
    Trace log = Log();
    ASSERT_GT(log.size(), STARTED_RUNNING.size());
    // Armed at the first check, 1 s of running before the jump, the jump one
    // check's second, then the rest: 5 s of running without progress.
    EXPECT_EQ("Service wrapper: Zel monitor made no progress for 5 s", log[STARTED_RUNNING.size()]);
    EXPECT_GE(F.clockReadings, 7);
    ServiceHandler(SERVICE_CONTROL_STOP);
}

// A stop while the hung monitor is given its 5 s for the dump: the stop goes on
// at once, and the monitor's end is the stop's, not a failure.
TEST_F(RuntimeSeam, StopDuringTheWaitForTheThreadDumpIsNotHeldUp)
{
    F.attachConsoleWorks = true;
    F.consoleFreed = CreateEventA(NULL, TRUE, FALSE, NULL);
    SetDword("HangTimeout", 1);
    SetDword("HangDumps", 0);
    Start();
    {
        MonitorsRecord record(0);
        ASSERT_TRUE(record.Mapped());
        record->starts = 1;
        record->returns = 1;
    }
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(F.consoleFreed, 20000));
    DWORD t0 = GetTickCount();
    ServiceHandler(SERVICE_CONTROL_STOP);
    EXPECT_LT(GetTickCount() - t0, 2000u);
    CloseHandle(F.consoleFreed);
    EXPECT_EQ(STARTED_RUNNING +
                  Trace({"Service wrapper: Zel monitor made no progress for N s",
                         "[event 2 800003EC Zel monitor made no progress for N s]", "[attach console 4001]",
                         "[ctrl 1 to the console]", "[free console]"}) +
                  STOPPING +
                  Trace({"Service wrapper: Thread terminated.", "[terminate]", "Service wrapper: Process terminated.",
                         STOPPED, STOPPED_OK}),
              WithoutSeconds(Log()));
}

// ---- The hang's minidumps: their folder and the dumps kept. Real files
// under Wine, which keeps no access list: the list the folder is made with is
// seen at the seam.

BOOL WINAPI RecordingCreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES security)
{
    if (security != NULL && security->lpSecurityDescriptor != NULL) {
        char* sddl = NULL;
        if (ConvertSecurityDescriptorToStringSecurityDescriptorA(security->lpSecurityDescriptor, SDDL_REVISION_1,
                                                                 DACL_SECURITY_INFORMATION, &sddl, NULL)) {
            F.createdWith.emplace_back(path, sddl);
            LocalFree(sddl);
        }
    }
    return RealPlatformCalls.CreateDirectoryA(path, security);
}

void MakeFile(const std::string& path, size_t size)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << path;
    std::string bytes(size, 'd');
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(size), &written, NULL);
    CloseHandle(file);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Made beside the log with SYSTEM and the administrators alone, protected
// (inheriting nothing), their entries inherited by the dumps; found again,
// it is used as it is; a link there (the build makes dumps-link\dumps one) is
// refused with one entry, and nothing is made behind it.
TEST_F(RuntimeSeam, DumpsFolderIsMadeProtectedBesideTheLogAndNeverThroughALink)
{
    Win.CreateDirectoryA = RecordingCreateDirectory;
    char saved[TEXT_SIZE];
    strcpy(saved, LogFileName);
    const std::string home = wintest::BinDir() + "dumps-home";
    CreateDirectoryA(home.c_str(), NULL);
    RemoveDirectoryA((home + "\\dumps").c_str());
    strcpy(LogFileName, (home + "\\ZelService.log").c_str());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "missing" : "found");
        F.createdWith.clear();
        char folder[TEXT_SIZE];
        HANDLE held = INVALID_HANDLE_VALUE;
        ASSERT_TRUE(OpenDumpsFolder(folder, sizeof folder, &held));
        EXPECT_EQ(home + "\\dumps", folder);
        CloseHandle(held);
        ASSERT_EQ(1u, F.createdWith.size());
        EXPECT_EQ("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", F.createdWith[0].second);
    }

    const std::string linked = wintest::BinDir() + "dumps-link";
    strcpy(LogFileName, (linked + "\\ZelService.log").c_str());
    size_t from = Log().size();
    char folder[TEXT_SIZE];
    HANDLE held = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(OpenDumpsFolder(folder, sizeof folder, &held));
    EXPECT_EQ(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(Trace({"Service wrapper: Zel monitor: no minidump written: '" + linked + "\\dumps' is a link."}),
              LogFrom(from));
    EXPECT_FALSE(Exists(wintest::BinDir() + "zel-link-target\\dumps"));
    strcpy(LogFileName, saved);
}

// With HangDumps 3, the dumps of the two newest hangs stay beside the next
// one's; those of older hangs go, all of a hang's processes together. Nothing
// else is touched: another service's dumps, a name of another form, a folder
// named like a dump. The largest dump kept sets the room a new one needs.
TEST_F(RuntimeSeam, OnlyTheNewestHangsDumpsAreKept)
{
    const std::string folder = wintest::BinDir() + "dumps-trim";
    CreateDirectoryA(folder.c_str(), NULL);
    const std::string mine = folder + "\\" + NAME + "-";
    const std::vector<std::pair<std::string, size_t>> old = {
        {mine + "20261201-080000-100.dmp", 10}, {mine + "20261202-080000-200.dmp", 20},
        {mine + "20261202-080000-201.dmp", 30},
    };
    const std::vector<std::pair<std::string, size_t>> kept = {
        {mine + "20261203-080000-300.dmp", 40}, {mine + "20261203-080000-301.dmp", 70},
        {mine + "20261217-235959-4000000000.dmp", 50},
        {folder + "\\Other-20261101-080000-1.dmp", 999}, {mine + "notes.dmp", 998},
        {mine + "20261101-080000-1.dmp.txt", 997},
    };
    for (const auto& f : old)
        MakeFile(f.first, f.second);
    for (const auto& f : kept)
        MakeFile(f.first, f.second);
    const std::string likeADump = mine + "20261101-080000-9.dmp";
    CreateDirectoryA(likeADump.c_str(), NULL);

    ULONGLONG largest = 0;
    TrimDumps(folder.c_str(), 3, &largest);
    for (const auto& f : old)
        EXPECT_FALSE(Exists(f.first)) << f.first;
    for (const auto& f : kept)
        EXPECT_TRUE(Exists(f.first)) << f.first;
    EXPECT_TRUE(Exists(likeADump));
    EXPECT_EQ(70u, largest);

    // The largest HangDumps keeps them all.
    TrimDumps(folder.c_str(), 0xFFFFFFFFu, &largest);
    for (const auto& f : kept)
        EXPECT_TRUE(Exists(f.first)) << f.first;

    // HangDumps 1: only the new hang's will be there.
    TrimDumps(folder.c_str(), 1, &largest);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_FALSE(Exists(kept[i].first)) << kept[i].first;
    EXPECT_EQ(0u, largest);
    for (size_t i = 3; i < kept.size(); ++i) {
        EXPECT_TRUE(Exists(kept[i].first)) << kept[i].first;
        DeleteFileA(kept[i].first.c_str());
    }
    RemoveDirectoryA(likeADump.c_str());
}

// A dump that takes until the test lets it go, then fails as a dump of a
// process that a stop has ended does.
HANDLE DumpStarted, DumpRelease, DumpThread;

BOOL WINAPI FakeDump(HANDLE, DWORD id, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                     PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION)
{
    Note("[dump %lu]", static_cast<unsigned long>(id));
    DumpThread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
    SetEvent(DumpStarted);
    // Bounded: only keeps a broken test from holding the run.
    WaitForSingleObject(DumpRelease, 20000);
    SetLastError(HRESULT_FROM_WIN32(ERROR_PARTIAL_COPY));
    return FALSE;
}

// A stop while a dump is written goes on at once, as during the thread
// dump's wait; the dump is abandoned and its file deleted.
TEST_F(RuntimeSeam, StopDuringADumpIsNotHeldUpAndTheDumpIsDeleted)
{
    Win.MiniDumpWriteDump = FakeDump;
    DumpStarted = CreateEventA(NULL, TRUE, FALSE, NULL);
    DumpRelease = CreateEventA(NULL, TRUE, FALSE, NULL);
    DumpThread = NULL;
    char saved[TEXT_SIZE];
    strcpy(saved, LogFileName);
    const std::string home = wintest::BinDir() + "dumps-stop";
    CreateDirectoryA(home.c_str(), NULL);
    strcpy(LogFileName, (home + "\\ZelService.log").c_str());
    SetDword("HangTimeout", 1);
    Start();
    {
        MonitorsRecord record(0);
        ASSERT_TRUE(record.Mapped());
        record->starts = 1;
        record->returns = 1;
    }
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(DumpStarted, 20000));
    DWORD t0 = GetTickCount();
    ServiceHandler(SERVICE_CONTROL_STOP);
    EXPECT_LT(GetTickCount() - t0, 2000u);
    SetEvent(DumpRelease);
    ASSERT_NE(nullptr, DumpThread);
    // The dump's thread has made its entry once it has ended.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(DumpThread, 20000));
    CloseHandle(DumpThread);
    CloseHandle(DumpStarted);
    CloseHandle(DumpRelease);
    EXPECT_EQ(STARTED_RUNNING +
                  Trace({"Service wrapper: Zel monitor made no progress for N s",
                         "[event 2 800003EC Zel monitor made no progress for N s]", "[attach console 4001]",
                         "Service wrapper: The Zel monitor could not be asked for its thread dump: AttachConsole "
                         "failed, error code = 6.",
                         "[dump 4001]"}) +
                  STOPPING +
                  Trace({"Service wrapper: Thread terminated.", "[terminate]", "Service wrapper: Process terminated.",
                         STOPPED, STOPPED_OK, "Service wrapper: Zel monitor: minidump of process 4001 abandoned and deleted."}),
              WithoutSeconds(Log()));
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((home + "\\dumps\\*").c_str(), &found);
    size_t files = 0;
    if (search != INVALID_HANDLE_VALUE) {
        do
            files += (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    EXPECT_EQ(0u, files);
    strcpy(LogFileName, saved);
}

ULONGLONG FreeBytes;

BOOL WINAPI FakeFreeSpace(LPCSTR, PULARGE_INTEGER available, PULARGE_INTEGER, PULARGE_INTEGER)
{
    available->QuadPart = FreeBytes;
    return TRUE;
}

// No dump, with one entry, on a volume with less than 1 GB free or less than
// five times the largest dump kept (here a sparse file of 1 GB).
TEST_F(RuntimeSeam, DumpsNeedRoomOnTheVolume)
{
    Win.GetDiskFreeSpaceExA = FakeFreeSpace;
    char saved[TEXT_SIZE];
    strcpy(saved, LogFileName);
    const std::string home = wintest::BinDir() + "dumps-room";
    CreateDirectoryA(home.c_str(), NULL);
    CreateDirectoryA((home + "\\dumps").c_str(), NULL);
    strcpy(LogFileName, (home + "\\ZelService.log").c_str());
    const std::string kept = home + "\\dumps\\" + NAME + "-20261201-080000-100.dmp";
    struct Case {
        const char* how;
        ULONGLONG largest;   // 0: no dump kept
        ULONGLONG free;
        const char* entry;
    };
    const ULONGLONG MB = 1ULL << 20;
    const Case cases[] = {
        {"nothing kept, 1023 MB free", 0, 1023 * MB, "has 1023 MB free, less than the 1024 MB needed."},
        {"1 GB kept, 5119 MB free", 1024 * MB, 5119 * MB, "has 5119 MB free, less than the 5120 MB needed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        DeleteFileA(kept.c_str());
        if (c.largest > 0) {
            HANDLE file = CreateFileA(kept.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
            ASSERT_NE(INVALID_HANDLE_VALUE, file);
            LARGE_INTEGER end;
            end.QuadPart = static_cast<LONGLONG>(c.largest);
            SetFilePointerEx(file, end, NULL, FILE_BEGIN);
            SetEndOfFile(file);
            CloseHandle(file);
        }
        FreeBytes = c.free;
        size_t from = Log().size();
        HANDLE stop = CreateEventA(NULL, TRUE, FALSE, NULL);
        EXPECT_EQ(0u, WriteHangDumps(GetCurrentProcess(), GetCurrentProcessId(), NULL, stop));
        CloseHandle(stop);
        // Logged, and a warning event says the same.
        EXPECT_EQ(Trace({"Service wrapper: Zel monitor: no minidump written: the volume of '" + home + "\\dumps' " +
                             c.entry,
                         "[event 2 800003EC Zel monitor: no minidump written: the volume of '" + home + "\\dumps' " +
                             c.entry + "]"}),
                  LogFrom(from));
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((home + "\\dumps\\*.dmp").c_str(), &found);
        size_t files = 0;
        if (search != INVALID_HANDLE_VALUE) {
            do
                ++files;
            while (FindNextFileA(search, &found));
            FindClose(search);
        }
        EXPECT_EQ(c.largest > 0 ? 1u : 0u, files);
    }
    DeleteFileA(kept.c_str());
    strcpy(LogFileName, saved);
}

// A stop under way when the check finds the hang wins: no hang entry, no
// event, no dump request; the monitor's end is the stop's. The record is armed
// once the stop has begun, and its grace lasts its real 4 s, in which the check
// (once a second, HangTimeout 1) sees the hang.
TEST_F(RuntimeSeam, StopUnderWayWhenTheHangIsFoundWins)
{
    F.attachConsoleWorks = true;
    SetDword("HangTimeout", 1);
    Start();
    F.onSleep = [](DWORD ms) {
        if (ms != 4000)
            return;
        {
            MonitorsRecord record(0);
            ASSERT_TRUE(record.Mapped());
            record->starts = 1;
            record->returns = 1;
        }
        ::Sleep(4000);
    };
    ServiceHandler(SERVICE_CONTROL_STOP);
    EXPECT_EQ(STARTED_RUNNING + STOPPING +
                  Trace({"Service wrapper: Thread terminated.", "[terminate]", "Service wrapper: Process terminated.",
                         STOPPED, STOPPED_OK}),
              WithoutSeconds(Log()));
}

// StopAtShutdown on: the extended handler is registered, the pre-shutdown
// notification accepted (0x103: stop, pause and continue, pre-shutdown) and
// the time-out set to the value. On the notification the stop runs as a
// stop does, with a stop-pending report of a rising checkpoint each second
// of the grace (Windows ends the wait once the time-out has passed without a
// report), and it ends with the monitor's own exit code: "Service Control
// Handler Function" and "SERVICE_PRESHUTDOWN_INFO" in Microsoft's
// documentation of services.
TEST_F(RuntimeSeam, PreshutdownStopsAsAStopWithTheTimeAskedFor)
{
    const std::string running = "[status 30 4 259 0 0 0 0]";
    const Trace shutdownStop = {"Service wrapper: The system is shutting down; the Zel monitor is stopped as at a "
                                "stop request.",
                                "[status 30 3 259 0 0 1 10000]", "[post 12]", "[post 10]", "[ctrl 0]", "[ctrl 1]"};
    Trace grace;
    for (int checkpoint = 2; checkpoint <= 5; ++checkpoint) {
        grace.push_back("[sleep 1000]");
        grace.push_back("[status 30 3 259 0 0 " + std::to_string(checkpoint) + " 10000]");
    }
    const Trace stopped = {"Service wrapper: The Zel monitor has been stopped for the system's shutdown.",
                           "[event 4 400003EA The Zel monitor has been stopped for the system's shutdown.]"};
    struct Case {
        const char* how;
        long long obeysWith;   // -1: ignores the stop file
        DWORD timeoutError;
        Trace expected;
        DWORD held = 180000;   // the time-out the configuration holds
    };
    const Trace start = {"[register extended handler]", "[preshutdown timeout 30000]"};
    const Trace started = {NO_STOP_FILE, STARTED, "[sleep 2000]", running};
    const Case cases[] = {
        {"ignores the stop file", -1, 0,
         start + started + shutdownStop + grace +
             Trace({"Service wrapper: Thread terminated.", "[terminate]", "Service wrapper: Process terminated."}) +
             stopped + Trace({"[status 30 1 259 0 0 0 0]", STOPPED_OK})},
        // Its code is the service's: the watcher's report and the handler's.
        {"obeys with 3", 3, 0,
         start + started + shutdownStop + Trace({"[sleep 1000]"}) + COMPLETED_3 + Trace({"[status 30 1 259 42A 3 0 0]", STOPPED_OK, "[sleep 1000]", "[sleep 1000]",
                                  "[sleep 1000]", "[terminate]"}) +
             stopped + Trace({"[status 30 1 259 42A 3 0 0]", STOPPED_OK})},
        {"obeys with 0", 0, 0,
         start + started + shutdownStop + Trace({"[sleep 1000]"}) + COMPLETED_0 +
             Trace({"[status 30 1 259 0 0 0 0]", STOPPED_OK, "[sleep 1000]", "[sleep 1000]", "[sleep 1000]",
                    "[terminate]"}) +
             stopped + Trace({"[status 30 1 259 0 0 0 0]", STOPPED_OK})},
        {"time-out refused", -1, ERROR_ACCESS_DENIED,
         start +
             Trace({"Service wrapper: ChangeServiceConfig2(SERVICE_CONFIG_PRESHUTDOWN_INFO) failed, error code = "
                    "5; at a shutdown Windows waits for the service only as long as its pre-shutdown time-out "
                    "already says."}) +
             started + shutdownStop + grace +
             Trace({"Service wrapper: Thread terminated.", "[terminate]", "Service wrapper: Process terminated."}) +
             stopped + Trace({"[status 30 1 259 0 0 0 0]", STOPPED_OK})},
        // Set by the packages already: the configuration is not written again.
        {"time-out held already", -1, 0,
         Trace({"[register extended handler]"}) + started + shutdownStop + grace +
             Trace({"Service wrapper: Thread terminated.", "[terminate]", "Service wrapper: Process terminated."}) +
             stopped + Trace({"[status 30 1 259 0 0 0 0]", STOPPED_OK}),
         30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TearDown();
        SetUp();
        TimeoutHeld = c.held;
        Win.QueryServiceConfig2A = FakeQueryConfig2;
        Win.RegisterServiceCtrlHandlerExA = FakeRegisterEx;
        Win.OpenSCManagerA = FakeOpenManager;
        Win.OpenServiceA = FakeOpenService;
        Win.CloseServiceHandle = FakeCloseService;
        Win.ChangeServiceConfig2A = FakeChangeConfig2;
        TimeoutError = c.timeoutError;
        SetDword("StopAtShutdown", 30);
        Start();
        int sleeps = 0;
        F.onSleep = [&](DWORD ms) {
            if (ms == 1000 && ++sleeps == 1 && c.obeysWith >= 0)
                EndMonitorAndWait(0, static_cast<DWORD>(c.obeysWith));
        };
        EXPECT_EQ(static_cast<DWORD>(NO_ERROR), ServiceHandlerEx(SERVICE_CONTROL_PRESHUTDOWN, 0, NULL, NULL));
        EXPECT_EQ(c.expected, Log());
        // Every other control is the plain handler's; a code it does not know
        // is answered as not handled.
        EXPECT_EQ(static_cast<DWORD>(NO_ERROR), ServiceHandlerEx(SERVICE_CONTROL_INTERROGATE, 0, NULL, NULL));
        EXPECT_EQ(static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED), ServiceHandlerEx(SERVICE_CONTROL_SHUTDOWN, 0, NULL, NULL));
    }
}

LSTATUS WINAPI RefuseStatusKey(HKEY root, LPCSTR path, DWORD options, REGSAM access, PHKEY key)
{
    if (std::string(SERVICE_KEY) + "\\Status" == path)
        return ERROR_FILE_NOT_FOUND;
    return RealPlatformCalls.RegOpenKeyExA(root, path, options, access, key);
}

// The Status key's writes that fail (a key that others removed, a value
// refused): one entry per launch at most, nothing else changes.
TEST_F(RuntimeSeam, StatusWritesThatFailCostOneEntryPerLaunch)
{
    Win.RegOpenKeyExA = RefuseStatusKey;
    const std::string failedPid = "Service wrapper: Unable to write MonitorPid under the service's Status key, error "
                                  "code = 2; further failures are not logged until the next launch of the Zel "
                                  "monitor.";
    Start();
    ServiceHandler(SERVICE_CONTROL_PAUSE);
    ServiceHandler(200);
    ServiceHandler(SERVICE_CONTROL_STOP);
    const Trace restart = STOP_REQUEST + Trace({"Service wrapper: Thread terminated.", "[terminate]",
                                                "Service wrapper: Process terminated.", STARTED});
    EXPECT_EQ(Trace({NO_STOP_FILE, STARTED, failedPid, "[sleep 2000]", RUNNING, PAUSED}) + restart +
                  Trace({failedPid, "[sleep 2000]", PAUSED}) + STOPPING +
                  Trace({"Service wrapper: Thread terminated.", "[terminate]", "Service wrapper: Process terminated.",
                         STOPPED, STOPPED_OK}),
              Log());
}

// The values as the service leaves them, read back from the registry: a
// start, a restart and a stop of a monitor that ignores the stop file.
TEST_F(RuntimeSeam, StatusTellsTheLaunchesAndTheLastEnd)
{
    Start();
    ServiceHandler(200);
    ServiceHandler(SERVICE_CONTROL_STOP);
    const std::string key = std::string(SERVICE_KEY) + "\\Status";
    EXPECT_EQ(std::string("stopped", 8), wintest::ReadValue(HKEY_LOCAL_MACHINE, key, "State").data);
    EXPECT_EQ(std::string("stopped", 8), wintest::ReadValue(HKEY_LOCAL_MACHINE, key, "LastEndReason").data);
    auto dword = [&](const char* name) {
        wintest::RegValue v = wintest::ReadValue(HKEY_LOCAL_MACHINE, key, name);
        EXPECT_EQ(static_cast<DWORD>(REG_DWORD), v.type) << name;
        DWORD value = 0xFFFFFFFF;
        if (v.data.size() == sizeof value)
            memcpy(&value, v.data.data(), sizeof value);
        return value;
    };
    EXPECT_EQ(2u, dword("Launches"));
    EXPECT_EQ(2u, dword("TotalLaunches"));
    EXPECT_EQ(0u, dword("MonitorPid"));
    EXPECT_EQ(0u, dword("LastExitCode"));
}

}  // namespace

// How the check judges a launch's record: steps at times (ms), each with the
// counts and one call's slot as the natives left them, and the verdict.
TEST(ProgressCheck, JudgesTheRecordAgainstTheClock)
{
    struct Step {
        ULONGLONG at;
        LONG starts, returns, slot;
        HangKind verdict;
        DWORD seconds;
    };
    struct Case {
        const char* how;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"never a native call: never judged",
         {{0, 0, 0, 0, HANG_NONE, 0}, {60000, 0, 0, 0, HANG_NONE, 0}, {600000, 0, 0, 0, HANG_NONE, 0}}},
        {"armed by the first call, then no progress",
         {{0, 0, 0, 0, HANG_NONE, 0}, {1000, 1, 1, 0, HANG_NONE, 0}, {3999, 1, 1, 0, HANG_NONE, 0},
          {4000, 1, 1, 0, HANG_NO_PROGRESS, 3}, {5500, 1, 1, 0, HANG_NO_PROGRESS, 4}}},
        {"calls go on: never a hang",
         {{0, 1, 0, 1, HANG_NONE, 0}, {2000, 2, 1, 2, HANG_NONE, 0}, {4000, 3, 2, 3, HANG_NONE, 0},
          {6000, 3, 3, 0, HANG_NONE, 0}, {8000, 4, 4, 0, HANG_NONE, 0}}},
        {"a return alone is progress",
         {{0, 1, 0, 1, HANG_NONE, 0}, {2500, 1, 1, 0, HANG_NONE, 0}, {5000, 1, 1, 0, HANG_NONE, 0},
          {5500, 1, 1, 0, HANG_NO_PROGRESS, 3}}},
        {"one call stuck while others go on",
         {{0, 1, 0, 1, HANG_NONE, 0}, {1000, 2, 1, 1, HANG_NONE, 0}, {2000, 3, 2, 1, HANG_NONE, 0},
          {3000, 4, 3, 1, HANG_CALL_STUCK, 3}}},
        {"the slot taken by a new call is not the old one stuck",
         {{0, 1, 0, 1, HANG_NONE, 0}, {2000, 3, 2, 3, HANG_NONE, 0}, {4000, 5, 4, 5, HANG_NONE, 0}}},
        {"nothing goes on at all: no progress rather than a stuck call",
         {{0, 1, 0, 1, HANG_NONE, 0}, {3000, 1, 0, 1, HANG_NO_PROGRESS, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ProgressRecord record = {};
        ProgressWatch watch = {};
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.at);
            record.starts = step.starts;
            record.returns = step.returns;
            record.calls[17] = step.slot;
            record.threads[17] = 7000u + static_cast<DWORD>(step.slot);
            DWORD seconds = 0;
            EXPECT_EQ(step.verdict, JudgeProgress(&record, &watch, step.at, 3000, &seconds));
            if (step.verdict != HANG_NONE) {
                EXPECT_EQ(step.seconds, seconds);
            }
            if (step.verdict == HANG_CALL_STUCK) {
                EXPECT_EQ(7000u + static_cast<DWORD>(step.slot), watch.stuckThread);
            }
        }
    }
}


// The real post behind the seam: USER32 loaded at the first post, the
// message reaching the thread's queue with its parameters.
TEST(RealPlatform, PostThreadMessageReachesTheThreadsQueue)
{
    MSG message;
    PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE);   // gives this thread a queue
    for (int i = 0; i < 2; ++i) {   // the second post uses the loaded USER32
        ASSERT_TRUE(RealPlatformCalls.PostThreadMessageA(GetCurrentThreadId(), WM_USER + 5, 7 + i, 9));
        ASSERT_TRUE(PeekMessageA(&message, NULL, WM_USER + 5, WM_USER + 5, PM_REMOVE));
        EXPECT_EQ((WPARAM)(7 + i), message.wParam);
        EXPECT_EQ((LPARAM)9, message.lParam);
    }
}

std::vector<DWORD> Dumped;

BOOL WINAPI RecordDump(HANDLE, DWORD id, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                       PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION)
{
    Dumped.push_back(id);
    return TRUE;
}

// The console host that Windows starts in the job for a console of the
// monitor's tree is never dumped and takes none of the four places: here a
// job of the monitor, a conhost.exe and three more processes.
TEST_F(RuntimeSeam, TheConsoleHostIsNeitherDumpedNorCounted)
{
    Win.MiniDumpWriteDump = RecordDump;
    Win.GetDiskFreeSpaceExA = FakeFreeSpace;
    FreeBytes = 1ULL << 40;
    Dumped.clear();
    char saved[TEXT_SIZE];
    strcpy(saved, LogFileName);
    const std::string home = wintest::BinDir() + "dumps-conhost";
    CreateDirectoryA(home.c_str(), NULL);
    strcpy(LogFileName, (home + "\\ZelService.log").c_str());
    const std::string standin = wintest::BinDir() + "monitor_standin.exe";
    const std::string conhost = home + "\\conhost.exe";
    ASSERT_TRUE(CopyFileA(standin.c_str(), conhost.c_str(), FALSE));
    HANDLE job = CreateJobObjectA(NULL, NULL);
    ASSERT_NE(nullptr, job);
    const std::string programs[] = {standin, conhost, standin, standin, standin};
    std::vector<PROCESS_INFORMATION> started;
    for (size_t i = 0; i < 5; ++i) {
        const std::string record = home + "\\record" + std::to_string(i) + ".txt";
        DeleteFileA(record.c_str());
        std::string line = "\"" + programs[i] + "\" record=" + record + " ignore";
        STARTUPINFOA startup = {sizeof startup};
        PROCESS_INFORMATION p;
        ASSERT_TRUE(CreateProcessA(NULL, &line[0], NULL, NULL, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, NULL,
                                   home.c_str(), &startup, &p))
            << wintest::StartFailure(line, GetLastError());
        ASSERT_TRUE(AssignProcessToJobObject(job, p.hProcess));
        ResumeThread(p.hThread);
        started.push_back(p);
    }
    // As with a monitor that has run for its HangTimeout, every process has
    // started, the console host that Wine starts for each stand-in without a
    // console included: a stand-in writes its record once it runs, which is
    // after its console host has started. A start takes well under a second;
    // the bound only keeps a broken run from holding the test.
    for (size_t i = 0; i < started.size(); ++i) {
        const std::string record = home + "\\record" + std::to_string(i) + ".txt";
        DWORD since = GetTickCount();
        while (ReadFileBytes(record).find("\npid=") == std::string::npos && GetTickCount() - since < 30000)
            Sleep(20);
        ASSERT_NE(std::string::npos, ReadFileBytes(record).find("\npid=")) << record;
    }
    HANDLE stop = CreateEventA(NULL, TRUE, FALSE, NULL);
    EXPECT_EQ(0u, WriteHangDumps(started[0].hProcess, started[0].dwProcessId, job, stop));
    CloseHandle(stop);
    std::vector<DWORD> expected = {started[0].dwProcessId, started[2].dwProcessId, started[3].dwProcessId,
                                   started[4].dwProcessId};
    std::sort(Dumped.begin(), Dumped.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, Dumped) << "conhost.exe: process " << started[1].dwProcessId;
    TerminateJobObject(job, 1);
    for (PROCESS_INFORMATION& p : started) {
        WaitForSingleObject(p.hProcess, 20000);
        CloseHandle(p.hProcess);
        CloseHandle(p.hThread);
    }
    CloseHandle(job);
    DeleteFileA(conhost.c_str());
    strcpy(LogFileName, saved);
}
