// The monitor process: launched from the service's Parameters values, watched
// from a thread of its own, asked to stop through the stop file, then ended by
// force.
#include "supervision.h"
#include "access.h"
#include "capture.h"
#include "dumps.h"
#include "eventlog.h"
#include "history.h"
#include "logfile.h"
#include "platform.h"
#include "progress.h"
#include "registry.h"
#include "state.h"
#include "status.h"
#include "texts.h"
#include "textutil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

HANDLE WatcherThread;
DWORD WatcherThreadId;

namespace {

const DWORD LAUNCH_PAUSE_MS = 2000;
// The stopped report's Win32 exit code when the monitor's exit code cannot be
// read ("The process terminated unexpectedly"); the service-specific code then
// carries the error of GetExitCodeProcess.
const DWORD MONITOR_END_UNKNOWN_EXIT_CODE = ERROR_PROCESS_ABORTED;
const DWORD STOP_WAIT_MS = 4000;
const DWORD SHUTDOWN_STEP_MS = 1000;
// With HangTimeout on: how often the watcher looks at the monitor's progress,
// and how long a hung monitor is given to print its thread dump.
const DWORD PROGRESS_CHECK_MS = 1000;
const DWORD THREAD_DUMP_WAIT_MS = 5000;
// A step of the check's clock longer than this between two checks, which
// come about once a second, is a pause of the whole machine, not a hang.
const ULONGLONG LONGEST_CHECK_STEP_MS = 5 * PROGRESS_CHECK_MS;
const size_t COMMAND_LINE_SIZE = 1200;
#ifndef _WIN64
static_assert(sizeof(STARTUPINFOA) == 68, "the monitor's start-up record is 68 bytes");
#endif

// What became of the watcher of the latest launch. The watcher and StopProcess
// each decide under WatchLock, so a monitor's end is either reported by its
// watcher or taken over by the stop, never both.
enum WatchState {
    WATCH_NONE,       // no watcher
    WATCH_WAITING,    // waiting for the monitor to end
    WATCH_ENDED,      // the monitor ended by itself; the watcher reports it
    WATCH_CANCELLED,  // ended by StopProcess; nothing about the end is reported
};

CRITICAL_SECTION WatchLock;
bool WatchLockReady;
WatchState Watch;
// A user-defined control is replacing the monitor of the latest launch.
bool Replacing;
// A stop has asked the monitor to end: however it ends now, the service's
// stop is no failure, so the SCM takes no recovery action for it.
bool StopAsked;
// The stop is the system's shutdown; the exit code of a monitor that ended
// within its grace.
bool AtShutdown;
DWORD ShutdownExitCode;
// Why a monitor asked to stop ended, for the Status key; under WatchLock.
const char* StopReason()
{
    return Replacing ? END_RESTARTED : AtShutdown ? END_AT_SHUTDOWN : END_STOPPED;
}

// Set to end the waiting watcher: it is ended this way, not by TerminateThread,
// which could cut it off holding the log's or the status record's lock.
HANDLE WatcherStop;
// Watchers that saw their monitor end and have not finished reporting it.
int WatchersReporting;
HANDLE WatchersIdle;
// The job object of the latest launch, which holds the monitor and every
// process it starts; null when the launch has none. Closing its last handle
// ends the tree (kill on job close), so nothing of it outlives the service
// process. Written by StartProcess; ended under WatchLock by the watcher that
// sees the monitor end, or else by StopProcess.
HANDLE MonitorJob;
// The progress record of the latest launch and its HangTimeout in seconds;
// 0: the check is off, and the watcher waits as it always has. Written by
// StartProcess, read by that launch's watcher, released with the launch.
ProgressSection Progress;
DWORD HangTimeoutSeconds;

// The handles that a monitor launched without OutputFile inherits: the
// progress record's section, with the check on, and nothing else of the
// service's (bInheritHandles is then FALSE).
struct InheritedOnly {
    HANDLE handles[1];
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    alignas(8) BYTE room[128];
};

// Names section as the one handle the monitor inherits. 0 or the error code.
DWORD InheritOnly(InheritedOnly* inherited, HANDLE section)
{
    ZeroMemory(inherited, sizeof *inherited);
    SIZE_T room = sizeof inherited->room;
    LPPROC_THREAD_ATTRIBUTE_LIST list = (LPPROC_THREAD_ATTRIBUTE_LIST)inherited->room;
    if (!Win.InitializeProcThreadAttributeList(list, 1, 0, &room))
        return GetLastError();
    inherited->handles[0] = section;
    // The list keeps a pointer to the array, which lives as long as the launch.
    if (!Win.UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited->handles,
                                       sizeof inherited->handles, NULL, NULL)) {
        DWORD error = GetLastError();
        DeleteProcThreadAttributeList(list);
        return error;
    }
    inherited->list = list;
    return 0;
}

void ReleaseInherited(InheritedOnly* inherited)
{
    if (inherited->list != NULL)
        DeleteProcThreadAttributeList(inherited->list);
    inherited->list = NULL;
}

bool EqualsIgnoringCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        char ca = (*a >= 'A' && *a <= 'Z') ? *a - 'A' + 'a' : *a;
        char cb = (*b >= 'A' && *b <= 'Z') ? *b - 'A' + 'a' : *b;
        if (ca != cb)
            return false;
    }
    return *a == *b;
}

// Reads one Parameters value into its cleared 601-byte buffer; false when it
// is missing (logged with the value's entry).
bool ReadParameter(char* buffer, const char* keyPath, const char* name, const char* missing)
{
    DWORD size = TEXT_SIZE;
    if (ReadRegistryString(buffer, &size, HKEY_LOCAL_MACHINE, keyPath, name) != 0) {
        WriteLog(missing);
        return false;
    }
    return true;
}

// Puts the monitor just launched into a job of its own that ends the whole
// tree when its last handle is closed. Returns the name of the call that
// failed (its error code in *error), or null.
const char* PlaceMonitorInJob(DWORD* error)
{
    // No security attributes: the handle is not inheritable. A monitor that
    // inherited it would keep its own job, and so its tree, alive.
    HANDLE job = Win.CreateJobObjectA(NULL, NULL);
    if (job == NULL) {
        *error = GetLastError();
        return CALL_CREATE_JOB;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ZeroMemory(&limits, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    const char* failed = NULL;
    if (!Win.SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        failed = CALL_SET_JOB_LIMITS;
    else if (!Win.AssignProcessToJobObject(job, MonitorProcess->hProcess))
        failed = CALL_ASSIGN_TO_JOB;
    if (failed != NULL) {
        *error = GetLastError();
        // Empty: closing it ends nothing.
        CloseHandle(job);
        return failed;
    }
    MonitorJob = job;
    return NULL;
}

// Ends what is left of the monitor's tree and lets go of its job.
void EndMonitorTree()
{
    if (MonitorJob == NULL)
        return;
    // Not reported: the tree has been asked to stop along with the monitor.
    Win.TerminateJobObject(MonitorJob, 0);
    CloseHandle(MonitorJob);
    MonitorJob = NULL;
}

void WatcherFinished()
{
    EnterCriticalSection(&WatchLock);
    if (--WatchersReporting == 0)
        SetEvent(WatchersIdle);
    LeaveCriticalSection(&WatchLock);
}

// The launch is over: its handles are closed and the record says that no
// monitor runs, so that a later stop or restart never acts on them.
void ReleaseMonitor()
{
    if (MonitorProcess->hThread != NULL)
        CloseHandle(MonitorProcess->hThread);
    ZeroMemory(MonitorProcess, sizeof *MonitorProcess);
    CloseProgressSection(&Progress);
}

// Reads HangTimeout and, when it is on, makes the launch's progress record and
// names its handle in the environment that the monitor inherits. Off (absent,
// 0, or no record could be made): no record, and no such variable.
void PrepareProgress(const char* keyPath)
{
    CloseProgressSection(&Progress);
    HangTimeoutSeconds = 0;
    DWORD seconds = 0;
    if (ReadRegistryDword(&seconds, HKEY_LOCAL_MACHINE, keyPath, VALUE_HANG_TIMEOUT) == 0 && seconds > 0) {
        DWORD error = 0;
        if (OpenProgressSection(&Progress, &error))
            HangTimeoutSeconds = seconds;
        else
            WriteLog(LOG_PROGRESS_NOT_WATCHED, error);
    }
    char assignment[64] = {0};
    if (Progress.section != NULL)
        FormatText(assignment, sizeof assignment, PROGRESS_ASSIGNMENT,
                   (unsigned long long)(ULONG_PTR)Progress.section);
    else
        CopyText(assignment, sizeof assignment, PROGRESS_REMOVAL);
    _putenv(assignment);
}

// Whether any process of the monitor's tree still runs; a tree without a job
// is not known, and taken for ended. A count that cannot be read is taken
// for a tree that runs: the dump is rather waited for than lost.
bool MonitorTreeRuns()
{
    EnterCriticalSection(&WatchLock);
    bool runs = false;
    if (MonitorJob != NULL) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
        ZeroMemory(&accounting, sizeof accounting);
        runs = !Win.QueryInformationJobObject(MonitorJob, JobObjectBasicAccountingInformation, &accounting,
                                              sizeof accounting, NULL) ||
               accounting.ActiveProcesses > 0;
    }
    LeaveCriticalSection(&WatchLock);
    return runs;
}

// The hung monitor's time to print its thread dump. A launcher without a
// handler of its own (a program that starts the JVM) ends at the break at
// once, while the JVM it started prints: the wait then lasts its bound as
// long as any process of the tree runs. Returns as EndHungMonitor's wait.
DWORD WaitForThreadDump(HANDLE* objects)
{
    DWORD start = GetTickCount();
    DWORD woken = WaitForMultipleObjects(2, objects, FALSE, THREAD_DUMP_WAIT_MS);
    if (woken != WAIT_OBJECT_0 || !MonitorTreeRuns())
        return woken;
    DWORD waited = GetTickCount() - start;
    DWORD rest = waited < THREAD_DUMP_WAIT_MS ? THREAD_DUMP_WAIT_MS - waited : 0;
    if (WaitForSingleObject(objects[1], rest) == WAIT_OBJECT_0)
        return WAIT_OBJECT_0 + 1;
    return WAIT_OBJECT_0;
}

// The dump requested, or the entry that says why it could not be.
bool AskForThreadDump(DWORD processId)
{
    DWORD error = 0;
    const char* failed = RequestThreadDump(processId, &error);
    if (failed != NULL)
        WriteLog(LOG_NO_THREAD_DUMP, failed, error);
    return failed == NULL;
}

// The monitor has hung: logged and written as an event, asked for its thread
// dump, its tree's minidumps written, then its tree is ended with ERROR_TIMEOUT, so that the watcher reports
// the end as a failure. Returns how the watcher's wait ended: the monitor's
// end, or its stop signal when a stop takes over meanwhile. A stop is never
// held up: every wait here also ends on the stop signal.
DWORD EndHungMonitor(HANDLE* objects, HangKind hang, DWORD seconds, DWORD threadId, DWORD processId)
{
    EnterCriticalSection(&WatchLock);
    bool stopping = StopAsked || Watch != WATCH_WAITING;
    LeaveCriticalSection(&WatchLock);
    // A stop under way ends the monitor its own way.
    if (stopping)
        return WaitForMultipleObjects(2, objects, FALSE, INFINITE);

    char event[TEXT_SIZE] = {0};
    bool noProgress = hang == HANG_NO_PROGRESS;
    if (noProgress) {
        WriteLog(LOG_NO_PROGRESS, (unsigned long)seconds);
        FormatText(event, sizeof event, EVENT_NO_PROGRESS, (unsigned long)seconds);
    } else {
        WriteLog(LOG_CALL_NOT_RETURNED, (unsigned long)threadId, (unsigned long)seconds);
        FormatText(event, sizeof event, EVENT_CALL_NOT_RETURNED, (unsigned long)threadId, (unsigned long)seconds);
    }
    LogEvent(ServiceName, EVENT_HANG_ID, EVENTLOG_WARNING_TYPE, event);
    HistoryHang(noProgress ? 0 : threadId);

    // The dump goes to the monitor's standard output (with OutputFile, into
    // the file). Nothing to wait for when it could not be asked for.
    if (AskForThreadDump(processId)) {
        DWORD woken = WaitForThreadDump(objects);
        if (woken == WAIT_OBJECT_0 + 1)
            return woken;
    }
    // The native stacks, before the tree is ended.
    if (WriteHangDumps(objects[0], processId, MonitorJob, objects[1]) == WAIT_OBJECT_0 + 1)
        return WAIT_OBJECT_0 + 1;

    EnterCriticalSection(&WatchLock);
    if (Watch == WATCH_WAITING && !StopAsked) {
        if (MonitorJob != NULL)
            Win.TerminateJobObject(MonitorJob, ERROR_TIMEOUT);
        Win.TerminateProcess(objects[0], ERROR_TIMEOUT);
    }
    LeaveCriticalSection(&WatchLock);
    // Ended: its end follows at once. Not ended: a stop decides.
    return WaitForMultipleObjects(2, objects, FALSE, INFINITE);
}

// The progress check's clock, in milliseconds: the time the machine was
// running (a sleep or hibernation not counted), in which a step far longer
// than the checks' pace counts as one check's wait, so that a virtual
// machine that was paused ends no healthy monitor either.
struct CheckClock {
    bool started;
    ULONGLONG lastRunning;
    ULONGLONG now;
};

ULONGLONG AdvanceCheckClock(CheckClock* clock)
{
    ULONGLONG units = 0;   // 100 ns
    Win.QueryUnbiasedInterruptTime(&units);
    ULONGLONG running = units / 10000;
    if (clock->started) {
        ULONGLONG step = running > clock->lastRunning ? running - clock->lastRunning : 0;
        clock->now += step > LONGEST_CHECK_STEP_MS ? PROGRESS_CHECK_MS : step;
    }
    clock->started = true;
    clock->lastRunning = running;
    return clock->now;
}

// The watcher's wait for the monitor's end (objects[0]) or its stop signal
// (objects[1]). With the check off, one wait without time limit; with it on,
// the progress record is judged about once a second meanwhile. *hung: the
// check judged a hang and ended the monitor for it.
DWORD WaitForMonitor(HANDLE* objects, bool* hung)
{
    ProgressRecord* record = Progress.view;
    ULONGLONG timeoutMs = (ULONGLONG)HangTimeoutSeconds * 1000;
    DWORD processId = MonitorProcess->dwProcessId;
    if (record == NULL || timeoutMs == 0)
        return WaitForMultipleObjects(2, objects, FALSE, INFINITE);
    ProgressWatch watch;
    ZeroMemory(&watch, sizeof watch);
    CheckClock clock;
    ZeroMemory(&clock, sizeof clock);
    AdvanceCheckClock(&clock);
    for (;;) {
        DWORD woken = WaitForMultipleObjects(2, objects, FALSE, PROGRESS_CHECK_MS);
        if (woken != WAIT_TIMEOUT)
            return woken;
        DWORD seconds = 0;
        HangKind hang = JudgeProgress(record, &watch, AdvanceCheckClock(&clock), timeoutMs, &seconds);
        if (hang != HANG_NONE) {
            *hung = true;
            return EndHungMonitor(objects, hang, seconds, watch.stuckThread, processId);
        }
    }
}

}  // namespace

void InitSupervision()
{
    if (!WatchLockReady) {
        InitializeCriticalSection(&WatchLock);
        WatcherStop = CreateEventA(NULL, TRUE, FALSE, NULL);
        WatchersIdle = CreateEventA(NULL, TRUE, TRUE, NULL);
        WatchLockReady = true;
    }
    Watch = WATCH_NONE;
    Replacing = false;
    StopAsked = false;
    AtShutdown = false;
    ShutdownExitCode = 0;
    MonitorJob = NULL;
    WatchersReporting = 0;
    SetEvent(WatchersIdle);
    ResetEvent(WatcherStop);
    WatcherThread = NULL;
    WatcherThreadId = 0;
    CloseProgressSection(&Progress);
    HangTimeoutSeconds = 0;
    InitCapture();
}

void CreateStopFile()
{
    FILE* file = fopen(STOP_FILE_NAME, "w");
    if (file != NULL)
        fclose(file);
}

void RemoveStopFile()
{
    if (remove(STOP_FILE_NAME) != 0)
        WriteLog(LOG_STOP_FILE_NOT_REMOVED, STOP_FILE_NAME);
}

int StartProcess()
{
    char keyPath[TEXT_SIZE] = {0};
    char commandLine1[TEXT_SIZE] = {0};
    char commandLine2[TEXT_SIZE] = {0};
    char workingDirectory[TEXT_SIZE] = {0};
    char instance[TEXT_SIZE] = {0};

    // A name too long for the key path cannot name an installed service: its
    // values are as missing as those of an unknown name.
    if (!FormatText(keyPath, sizeof keyPath, PARAMETERS_KEY_FORMAT, ServiceName)) {
        WriteLog(LOG_NO_COMMAND_LINE_1);
        return 0;
    }
    if (!ReadParameter(commandLine1, keyPath, VALUE_COMMAND_LINE_1, LOG_NO_COMMAND_LINE_1) ||
        !ReadParameter(commandLine2, keyPath, VALUE_COMMAND_LINE_2, LOG_NO_COMMAND_LINE_2) ||
        !ReadParameter(workingDirectory, keyPath, VALUE_WORKING_DIRECTORY, LOG_NO_WORKING_DIRECTORY) ||
        !ReadParameter(instance, keyPath, VALUE_QOR_INSTANCE, LOG_NO_QOR_INSTANCE))
        return 0;

    // Compose both texts before anything is changed: what does not fit ends
    // the launch as a missing value does.
    char commandLine[COMMAND_LINE_SIZE] = {0};
    bool composed = EqualsIgnoringCase(commandLine2, EMPTY_MARKER)
                        ? CopyText(commandLine, sizeof commandLine, commandLine1)
                        : FormatText(commandLine, sizeof commandLine, "%s %s", commandLine1, commandLine2);
    if (!composed) {
        WriteLog(LOG_COMMAND_LINE_TOO_LONG);
        return 0;
    }
    char assignment[TEXT_SIZE] = {0};
    if (!FormatText(assignment, sizeof assignment, QOR_INSTANCE_ASSIGNMENT, instance)) {
        WriteLog(LOG_QOR_INSTANCE_TOO_LONG);
        return 0;
    }

    if (!SetCurrentDirectoryA(workingDirectory)) {
        // The monitor then starts in the service's own directory, and the stop
        // file lies there.
        WriteLog(LOG_CHANGE_DIRECTORY_FAILED, workingDirectory);
        LogEvent(ServiceName, EVENT_ERROR_ID, EVENTLOG_ERROR_TYPE, EVENT_CHANGE_DIRECTORY_FAILED);
    }
    // Whoever may write there may put in a program or a DLL that the monitor
    // then runs as the service's account, or the stop file: such a folder is
    // not used, unless an administrator has accepted the risk.
    DWORD allowOpen = 0;
    if (ReadRegistryDword(&allowOpen, HKEY_LOCAL_MACHINE, keyPath, VALUE_ALLOW_OPEN_FOLDERS) != 0)
        allowOpen = 0;
    if (!JudgeLaunchFolders(commandLine1, allowOpen == 1))
        return 0;
    // The process environment, which the monitor inherits; "QORINSTANCE="
    // removes the variable. A failure is not reported.
    _putenv(assignment);

    RemoveStopFile();
    PrepareProgress(keyPath);

    // One monitor tree at a time: a job still held from an earlier launch
    // (StopProcess normally has ended it) ends before the new launch.
    EndMonitorTree();

    // lpDesktop must point to an empty text, not be null.
    static char noDesktop[] = "";
    STARTUPINFOEXA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    startup.StartupInfo.lpDesktop = noDesktop;
    // Suspended until it is in its job: a monitor that starts a child at once
    // could otherwise leave that child outside the job.
    DWORD flags = NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED;
    // The monitor inherits only the handles named for it: with OutputFile
    // its standard handles are the capture's, and they and the progress
    // record are all it inherits; without, the record alone, or nothing.
    CaptureLaunch capture;
    InheritedOnly inherited;
    ZeroMemory(&inherited, sizeof inherited);
    BOOL inherit = FALSE;
    if (OpenCapture(keyPath, workingDirectory, &capture, Progress.section)) {
        SetCaptureStartup(&capture, &startup);
        flags |= EXTENDED_STARTUPINFO_PRESENT;
        inherit = TRUE;
    } else if (Progress.section != NULL) {
        DWORD error = InheritOnly(&inherited, Progress.section);
        if (error == 0) {
            startup.StartupInfo.cb = sizeof startup;
            startup.lpAttributeList = inherited.list;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
            inherit = TRUE;
        } else {
            // Without the list the record could reach every process the
            // monitor starts: the monitor goes unwatched instead.
            WriteLog(LOG_PROGRESS_NOT_WATCHED, error);
            CloseProgressSection(&Progress);
            HangTimeoutSeconds = 0;
            _putenv(PROGRESS_REMOVAL);
        }
    }
    BOOL created = Win.CreateProcessA(NULL, commandLine, NULL, NULL, inherit, flags, NULL, NULL,
                                      &startup.StartupInfo, MonitorProcess);
    DWORD createError = GetLastError();
    ReleaseInherited(&inherited);
    if (!created) {
        DWORD error = createError;
        DropCapture(&capture);
        ZeroMemory(MonitorProcess, sizeof *MonitorProcess);
        CloseProgressSection(&Progress);
        WriteLog(LOG_START_PROGRAM_FAILED, commandLine, error);
        return 0;
    }
    DWORD jobError = 0;
    const char* jobFailure = PlaceMonitorInJob(&jobError);
    // Without a job the monitor runs all the same.
    if (Win.ResumeThread(MonitorProcess->hThread) == (DWORD)-1) {
        DWORD error = GetLastError();
        // A monitor that never ran is a launch that failed.
        Win.TerminateProcess(MonitorProcess->hProcess, error);
        CloseHandle(MonitorProcess->hProcess);
        DropCapture(&capture);
        EnterCriticalSection(&WatchLock);
        EndMonitorTree();
        LeaveCriticalSection(&WatchLock);
        ReleaseMonitor();
        WriteLog(LOG_START_PROGRAM_FAILED, commandLine, error);
        return 0;
    }
    BeginCapture(&capture);
    WriteLog(LOG_STARTED_PROGRAM, commandLine);
    HistoryLaunched(MonitorProcess->dwProcessId);
    if (jobFailure != NULL)
        WriteLog(LOG_JOB_FAILED, jobFailure, jobError);

    Win.Sleep(LAUNCH_PAUSE_MS);

    EnterCriticalSection(&WatchLock);
    Watch = WATCH_WAITING;
    ResetEvent(WatcherStop);
    LeaveCriticalSection(&WatchLock);
    WatcherThread = Win.CreateThread(NULL, 0, WatchMonitor, NULL, 0, &WatcherThreadId);
    if (WatcherThread == NULL) {
        // The monitor keeps running, unwatched; a stop still ends it.
        EnterCriticalSection(&WatchLock);
        Watch = WATCH_NONE;
        LeaveCriticalSection(&WatchLock);
        WriteLog(LOG_THREAD_NOT_STARTED);
        return 0;
    }
    return 1;
}

DWORD WINAPI WatchMonitor(LPVOID)
{
    // StopProcess closes this handle only after this thread has ended or has
    // passed the point where it uses it.
    HANDLE process = MonitorProcess->hProcess;
    HANDLE objects[2] = {process, WatcherStop};
    // A hung monitor ended by the check ends with ERROR_TIMEOUT, which the
    // report below makes the service's failure.
    bool hung = false;
    DWORD woken = WaitForMonitor(objects, &hung);
    bool stopRequested = woken == WAIT_OBJECT_0 + 1;

    DWORD exitCode = 0;
    DWORD exitCodeError = 0;
    BOOL gotExitCode = FALSE;
    if (!stopRequested) {
        gotExitCode = Win.GetExitCodeProcess(process, &exitCode);
        if (!gotExitCode)
            exitCodeError = GetLastError();
    }

    EnterCriticalSection(&WatchLock);
    bool own = !stopRequested && Watch == WATCH_WAITING;
    bool reportStopped = own && !Replacing;
    // What the SCM is told: a monitor that ended by itself other than with 0
    // is the service's failure, which lets the SCM's recovery restart it.
    DWORD win32ExitCode = NO_ERROR;
    DWORD specificExitCode = 0;
    // Once judged hung, the monitor's end is the hang's, whatever code the
    // break or the check's end left it (a launcher's 0xC000013A, even 0).
    bool endedHung = hung && !StopAsked;
    if (endedHung) {
        win32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        specificExitCode = ERROR_TIMEOUT;
    } else if (!StopAsked && !gotExitCode) {
        win32ExitCode = MONITOR_END_UNKNOWN_EXIT_CODE;
        specificExitCode = exitCodeError;
    } else if ((!StopAsked || (AtShutdown && !Replacing)) && gotExitCode && exitCode != 0) {
        // At a shutdown the monitor's own code is the service's: no recovery
        // follows then, and Windows records it.
        win32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        specificExitCode = exitCode;
    }
    if (own) {
        Watch = WATCH_ENDED;
        if (WatchersReporting++ == 0)
            ResetEvent(WatchersIdle);
        // The monitor has ended, by itself or within a stop's grace: what it
        // started ends with it, before the service is reported stopped.
        EndMonitorTree();
        if (StopAsked && AtShutdown && gotExitCode)
            ShutdownExitCode = exitCode;
    }
    const char* reason = endedHung ? END_HUNG : !StopAsked ? END_BY_ITSELF : StopReason();
    LeaveCriticalSection(&WatchLock);
    // Ended by a stop: nothing about the monitor's end is reported.
    if (!own)
        return 0;

    if (gotExitCode)
        WriteLog(LOG_EXIT_CODE, (int)exitCode);
    else
        WriteLog(LOG_NO_EXIT_CODE);
    // An exit code that could not be read is no proof of success.
    if (gotExitCode && exitCode == 0 && !endedHung) {
        WriteLog(LOG_COMPLETED);
        LogEvent(ServiceName, EVENT_INFO_ID, EVENTLOG_INFORMATION_TYPE, EVENT_COMPLETED);
    } else {
        WriteLog(LOG_COMPLETED_WITH_CODE);
        LogEvent(ServiceName, EVENT_INFO_ID, EVENTLOG_WARNING_TYPE, EVENT_COMPLETED_WITH_CODE);
    }
    HistoryEnded(reason, gotExitCode ? exitCode : 0);
    // During a restart the service goes on with the new monitor.
    if (reportStopped)
        SetServiceStoppedByWatcher(win32ExitCode, specificExitCode);
    WatcherFinished();
    return 0;
}

void StopProcess()
{
    if (MonitorProcess->hProcess == NULL)
        return;

    EnterCriticalSection(&WatchLock);
    StopAsked = true;
    LeaveCriticalSection(&WatchLock);

    // Results not looked at: nothing relies on their arrival (a service has no
    // console, so the console events fail).
    Win.PostThreadMessageA(MonitorProcess->dwThreadId, WM_QUIT, 0, 0);
    Win.PostThreadMessageA(MonitorProcess->dwThreadId, WM_CLOSE, 0, 0);
    Win.GenerateConsoleCtrlEvent(CTRL_C_EVENT, MonitorProcess->dwProcessId);
    Win.GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, MonitorProcess->dwProcessId);
    CreateStopFile();

    // The monitor's grace period. If it ends meanwhile, its watcher reports it.
    // At a shutdown Windows is told each second that the stop goes on.
    EnterCriticalSection(&WatchLock);
    bool atShutdown = AtShutdown;
    LeaveCriticalSection(&WatchLock);
    if (atShutdown) {
        for (DWORD waited = 0; waited < STOP_WAIT_MS; waited += SHUTDOWN_STEP_MS) {
            Win.Sleep(SHUTDOWN_STEP_MS);
            ReportStopProgress();
        }
    } else {
        Win.Sleep(STOP_WAIT_MS);
    }

    if (WatcherThread != NULL) {
        EnterCriticalSection(&WatchLock);
        bool stillWaiting = Watch == WATCH_WAITING;
        const char* reason = StopReason();
        if (stillWaiting) {
            Watch = WATCH_CANCELLED;
            SetEvent(WatcherStop);
        }
        LeaveCriticalSection(&WatchLock);
        // Ended by force with 0, as below.
        if (stillWaiting)
            HistoryEnded(reason, 0);
        // A cancelled watcher ends at once; one that is reporting is left to
        // finish (under Wine its stopped report waits for this handler).
        if (stillWaiting)
            WaitForSingleObject(WatcherThread, INFINITE);
        CloseHandle(WatcherThread);
        WatcherThread = NULL;
        if (stillWaiting)
            WriteLog(LOG_THREAD_TERMINATED);
    }

    // Fails when the monitor has already ended (under Wine it succeeds all the same).
    if (Win.TerminateProcess(MonitorProcess->hProcess, 0)) {
        CloseHandle(MonitorProcess->hProcess);
        WriteLog(LOG_PROCESS_TERMINATED);
    } else {
        CloseHandle(MonitorProcess->hProcess);
    }
    // The rest of the tree of a monitor ended by force (its watcher has ended
    // the tree of one that obeyed).
    EnterCriticalSection(&WatchLock);
    EndMonitorTree();
    LeaveCriticalSection(&WatchLock);
    ReleaseMonitor();
}

void StopProcessForRestart()
{
    EnterCriticalSection(&WatchLock);
    Replacing = true;
    LeaveCriticalSection(&WatchLock);
    StopProcess();
    // Every watcher of the replaced monitor has decided by now; the new
    // monitor's end is its own again.
    EnterCriticalSection(&WatchLock);
    Replacing = false;
    StopAsked = false;
    LeaveCriticalSection(&WatchLock);
}

DWORD StopProcessForShutdown()
{
    EnterCriticalSection(&WatchLock);
    AtShutdown = true;
    ShutdownExitCode = 0;
    LeaveCriticalSection(&WatchLock);
    StopProcess();
    EnterCriticalSection(&WatchLock);
    DWORD exitCode = ShutdownExitCode;
    LeaveCriticalSection(&WatchLock);
    return exitCode;
}

void WaitForWatchers()
{
    WaitForSingleObject(WatchersIdle, INFINITE);
    EndCapture();
}
