// Service mode: the dispatcher, ServiceMain and the control handler.
#include "runtime.h"
#include "eventlog.h"
#include "handles.h"
#include "history.h"
#include "logfile.h"
#include "platform.h"
#include "registry.h"
#include "state.h"
#include "status.h"
#include "supervision.h"
#include "texts.h"
#include "textutil.h"

namespace {

// Both Win32 bits, own and shared process.
const DWORD SERVICE_TYPE_REPORTED = SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS;
const DWORD CONTROLS_ACCEPTED = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
const DWORD NO_MONITOR_EXIT_CODE = ERROR_FILE_NOT_FOUND;
const DWORD REGISTRATION_SPECIFIC_EXIT_CODE = 0x0FFFFFFF;
const DWORD CONTROL_ANSWER_PAUSE_MS = 250;
// A stop takes the monitor's 4-second grace and the rest of its end.
const DWORD STOP_WAIT_HINT_MS = 10000;

// Reset while a control handler runs.
HANDLE HandlerIdle;
CRITICAL_SECTION HandlerCountLock;
int HandlersRunning;
// One control is handled at a time.
CRITICAL_SECTION HandlerLock;
// A stop has begun. Under Wine a control sent while the stop holds the handler
// may reach a handler of its own at once: it must not act beside the stop.
volatile LONG StopBegun;
// StopAtShutdown, in seconds, as read at the start; 0: the pre-shutdown
// notification is not asked for.
DWORD StopAtShutdownSeconds;
// The pre-shutdown time-out has room for this many seconds in milliseconds.
const DWORD LONGEST_STOP_AT_SHUTDOWN_S = 0xFFFFFFFFu / 1000;
// A stop request has been handled: its answer is on its way to the SCM.
bool StopAnswered;

// Reports the service stopped from ServiceMain with the given exit codes.
void ReportStartFailed(DWORD win32ExitCode, DWORD specificExitCode)
{
    if (!LockStatus())
        return;
    ServiceStatus.dwCurrentState = SERVICE_STOPPED;
    ServiceStatus.dwCheckPoint = 0;
    ServiceStatus.dwWaitHint = 0;
    ServiceStatus.dwWin32ExitCode = win32ExitCode;
    ServiceStatus.dwServiceSpecificExitCode = specificExitCode;
    ReportStatus();
    UnlockStatus();
}

// The handler's report for every control but stop. A control that changes the
// state passes it; 0 keeps the state.
void HandlerReport(DWORD newState)
{
    if (!LockStatus())
        return;
    // Once the service has been reported stopped, neither a pause nor a
    // continue brings it back.
    if (newState != 0 && ServiceStatus.dwCurrentState != SERVICE_STOPPED)
        ServiceStatus.dwCurrentState = newState;
    if (!ReportStatus()) {
        DWORD error = GetLastError();
        WriteLog(LOG_HANDLER_REPORT_FAILED, error);
        LogEvent(ServiceName, EVENT_ERROR_ID, EVENTLOG_ERROR_TYPE, EVENT_HANDLER_REPORT_FAILED);
    }
    UnlockStatus();
}

// The stop holds the handler for seconds. Reported stop pending meanwhile, the
// service is refused any further control by the SCM (1061); while it seems to
// run, Wine's SCM ends the service process at the next control after a stop.
// A failed report changes nothing of the stop.
void ReportStopPending()
{
    if (!LockStatus())
        return;
    if (ServiceStatus.dwCurrentState != SERVICE_STOPPED) {
        ServiceStatus.dwCurrentState = SERVICE_STOP_PENDING;
        ServiceStatus.dwCheckPoint = 1;
        ServiceStatus.dwWaitHint = STOP_WAIT_HINT_MS;
        ReportStatus();
    }
    UnlockStatus();
}

bool ReportedStopped()
{
    if (!LockStatus())
        return true;
    bool stopped = ServiceStatus.dwCurrentState == SERVICE_STOPPED;
    UnlockStatus();
    return stopped;
}

void HandlerEntered()
{
    EnterCriticalSection(&HandlerCountLock);
    if (HandlersRunning++ == 0)
        ResetEvent(HandlerIdle);
    LeaveCriticalSection(&HandlerCountLock);
}

void HandlerLeft()
{
    EnterCriticalSection(&HandlerCountLock);
    if (--HandlersRunning == 0)
        SetEvent(HandlerIdle);
    LeaveCriticalSection(&HandlerCountLock);
}

void HandleControl(DWORD control);

// The time Windows gives the service at a shutdown is its configuration, read
// when the shutdown comes: set at each start, so that it is always the value
// the running service acts on. A refusal (an account without the right to
// change its own configuration) is logged; the stop at shutdown stays on.
void SetPreshutdownTimeout(DWORD seconds)
{
    ServiceHandle manager(Win.OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT));
    if (manager.Get() == NULL) {
        WriteLog(LOG_PRESHUTDOWN_TIMEOUT_FAILED, CALL_OPEN_SCM_FOR_TIMEOUT, GetLastError());
        return;
    }
    ServiceHandle service(
        Win.OpenServiceA(manager.Get(), ServiceName, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG));
    if (service.Get() == NULL) {
        WriteLog(LOG_PRESHUTDOWN_TIMEOUT_FAILED, CALL_OPEN_SERVICE_FOR_TIMEOUT, GetLastError());
        return;
    }
    // Written only when it differs (the packages set it at the install):
    // no change of the configuration at every boot.
    SERVICE_PRESHUTDOWN_INFO info;
    DWORD needed = 0;
    if (Win.QueryServiceConfig2A(service.Get(), SERVICE_CONFIG_PRESHUTDOWN_INFO, (BYTE*)&info, sizeof info, &needed) &&
        info.dwPreshutdownTimeout == seconds * 1000)
        return;
    info.dwPreshutdownTimeout = seconds * 1000;
    if (!Win.ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_PRESHUTDOWN_INFO, &info))
        WriteLog(LOG_PRESHUTDOWN_TIMEOUT_FAILED, CALL_SET_PRESHUTDOWN_TIMEOUT, GetLastError());
}

// StopAtShutdown of the service's Parameters; 0 when absent or unreadable.
DWORD ReadStopAtShutdown()
{
    char keyPath[TEXT_SIZE] = {0};
    DWORD seconds = 0;
    if (!FormatText(keyPath, sizeof keyPath, PARAMETERS_KEY_FORMAT, ServiceName) ||
        ReadRegistryDword(&seconds, HKEY_LOCAL_MACHINE, keyPath, VALUE_STOP_AT_SHUTDOWN) != 0)
        return 0;
    return seconds > LONGEST_STOP_AT_SHUTDOWN_S ? LONGEST_STOP_AT_SHUTDOWN_S : seconds;
}

void Dispatch(DWORD control)
{
    HandlerEntered();
    // A control that comes while a stop runs, or after it: the stop goes on
    // alone; an interrogation is answered with the state as it is.
    if (StopBegun) {
        if (control == SERVICE_CONTROL_INTERROGATE)
            HandlerReport(0);
    } else {
        EnterCriticalSection(&HandlerLock);
        if (!StopBegun)
            HandleControl(control);
        LeaveCriticalSection(&HandlerLock);
    }
    HandlerLeft();
}

}  // namespace

void InitServiceMode()
{
    if (HandlerIdle == NULL) {
        HandlerIdle = CreateEventA(NULL, TRUE, TRUE, NULL);
        InitializeCriticalSection(&HandlerCountLock);
        InitializeCriticalSection(&HandlerLock);
    }
    SetEvent(HandlerIdle);
    HandlersRunning = 0;
    StopBegun = 0;
    StopAnswered = false;
    StopAtShutdownSeconds = 0;
    InitHistory();
    InitStatus();
    InitSupervision();
}

void WaitForServiceThreads()
{
    WaitForSingleObject(HandlerIdle, INFINITE);
    WaitForWatchers();
}

int RunServiceMode(int, char**)
{
    InitServiceMode();
    SERVICE_TABLE_ENTRYA table[2] = {{ServiceName, ServiceMain}, {NULL, NULL}};
    int result = 0;
    if (!Win.StartServiceCtrlDispatcherA(table)) {
        DWORD error = GetLastError();
        WriteLog(LOG_DISPATCHER_FAILED, error);
        result = -1;
    }
    // Under Wine the dispatcher returns right after a stopped report, while
    // the handler or a watcher may still be logging.
    WaitForServiceThreads();
    // The handler's answer goes to the SCM after the handler has returned; a
    // process that ends at once can cut it off, and the sender's
    // ControlService then fails (Wine: 109) although the service stopped.
    if (StopAnswered)
        Sleep(CONTROL_ANSWER_PAUSE_MS);
    return result;
}

void WINAPI ServiceMain(DWORD, LPSTR*)
{
    // Not reported: the SCM holds the service start pending meanwhile.
    ServiceStatus.dwServiceType = SERVICE_TYPE_REPORTED;
    ServiceStatus.dwCurrentState = SERVICE_START_PENDING;
    ServiceStatus.dwControlsAccepted = CONTROLS_ACCEPTED;
    ServiceStatus.dwWin32ExitCode = 0;
    ServiceStatus.dwServiceSpecificExitCode = 0;
    ServiceStatus.dwCheckPoint = 0;
    ServiceStatus.dwWaitHint = 0;

    HistoryServiceStarted();
    // Off, the handler and the accepted controls are the plain ones.
    StopAtShutdownSeconds = ReadStopAtShutdown();
    if (StopAtShutdownSeconds > 0) {
        ServiceStatus.dwControlsAccepted |= SERVICE_ACCEPT_PRESHUTDOWN;
        StatusHandle = Win.RegisterServiceCtrlHandlerExA(ServiceName, ServiceHandlerEx, NULL);
    } else {
        StatusHandle = Win.RegisterServiceCtrlHandlerA(ServiceName, ServiceHandler);
    }
    if (StatusHandle == NULL) {
        DWORD error = GetLastError();
        WriteLog(LOG_REGISTER_HANDLER_FAILED, ServiceName, error);
        LogEvent(ServiceName, EVENT_ERROR_ID, EVENTLOG_ERROR_TYPE, EVENT_REGISTER_HANDLER_FAILED);
        return;
    }
    DWORD lastError = GetLastError();
    if (lastError != 0) {
        ReportStartFailed(lastError, REGISTRATION_SPECIFIC_EXIT_CODE);
        return;
    }

    if (StopAtShutdownSeconds > 0)
        SetPreshutdownTimeout(StopAtShutdownSeconds);

    ZeroMemory(MonitorProcess, sizeof *MonitorProcess);
    if (!StartProcess()) {
        // StartProcess has logged the cause.
        LogEvent(ServiceName, EVENT_ERROR_ID, EVENTLOG_ERROR_TYPE, EVENT_MONITOR_NOT_STARTED);
        ReportStartFailed(NO_MONITOR_EXIT_CODE, NO_MONITOR_EXIT_CODE);
        return;
    }

    // A monitor that ended within the launch pause has been reported stopped
    // by its watcher already (or is being reported so): that report stands;
    // so does the stop pending of a stop that came during the start.
    if (!LockStatus())
        return;
    if (ServiceStatus.dwCurrentState == SERVICE_START_PENDING) {
        ServiceStatus.dwCurrentState = SERVICE_RUNNING;
        ServiceStatus.dwCheckPoint = 0;
        ServiceStatus.dwWaitHint = 0;
        if (!ReportStatus()) {
            DWORD error = GetLastError();
            WriteLog(LOG_RUNNING_REPORT_FAILED, ServiceName, error);
            LogEvent(ServiceName, EVENT_ERROR_ID, EVENTLOG_ERROR_TYPE, EVENT_RUNNING_REPORT_FAILED);
        }
    }
    UnlockStatus();
}

void WINAPI ServiceHandler(DWORD control)
{
    Dispatch(control);
}

DWORD WINAPI ServiceHandlerEx(DWORD control, DWORD, LPVOID, LPVOID)
{
    Dispatch(control);
    bool known = control <= SERVICE_CONTROL_INTERROGATE || control == SERVICE_CONTROL_PRESHUTDOWN ||
                 (control >= 128 && control <= 255);
    return known ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

namespace {

void HandleControl(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP) {
        InterlockedExchange(&StopBegun, 1);
        ReportStopPending();
        StopProcess();
        SetServiceStopped();
        StopAnswered = true;
    } else if (control == SERVICE_CONTROL_PRESHUTDOWN && StopAtShutdownSeconds > 0) {
        // As a stop, with the time Windows gives the service for it.
        InterlockedExchange(&StopBegun, 1);
        WriteLog(LOG_SHUTDOWN_STOP);
        ReportStopPending();
        DWORD exitCode = StopProcessForShutdown();
        WriteLog(LOG_SHUTDOWN_STOPPED);
        LogEvent(ServiceName, EVENT_INFO_ID, EVENTLOG_INFORMATION_TYPE, EVENT_SHUTDOWN_STOPPED);
        if (exitCode != 0)
            SetServiceStoppedWithCodes(ERROR_SERVICE_SPECIFIC_ERROR, exitCode);
        else
            SetServiceStopped();
        StopAnswered = true;
    } else if (control == SERVICE_CONTROL_PAUSE) {
        // The monitor is not touched.
        HandlerReport(SERVICE_PAUSED);
    } else if (control == SERVICE_CONTROL_CONTINUE) {
        HandlerReport(SERVICE_RUNNING);
    } else if (control == SERVICE_CONTROL_INTERROGATE) {
        HandlerReport(0);
    } else if (control >= 128 && control <= 255) {
        StopProcessForRestart();
        // A monitor that ended by itself before this control came has had the
        // service reported stopped: a new one would run unwatched after the
        // service ends.
        if (!ReportedStopped())
            StartProcess();
        HandlerReport(0);
    } else {
        WriteLog(LOG_UNRECOGNIZED_OPCODE, control);
        LogEvent(ServiceName, EVENT_ERROR_ID, EVENTLOG_ERROR_TYPE, EVENT_UNRECOGNIZED_OPCODE);
        HandlerReport(0);
    }
}

}  // namespace
