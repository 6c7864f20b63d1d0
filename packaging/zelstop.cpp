// Installer helper, run from the package's Binary table (never installed):
//   zelstop stop <path of ZelService.exe> <service name> [remember]
//     stops the service with "ZelService -s" (the monitor gets its stop file
//     and grace) and waits until the service's process has ended, so that
//     the installer can remove or replace ZelService.exe and its log: the
//     service process outlives its stopped report for a moment (a repair
//     that finds ZelService.exe gone sends the same stop request itself). A
//     service that does not run is left alone. With "remember" (an upgrade), a
//     service that ran is marked to be started again.
//   zelstop start <path of ZelService.exe> <service name>
//     starts the service with "ZelService -r" if it was marked so, and
//     removes the mark.
//   zelstop recovery <path of ZelService.exe> <service name> <seconds>
//     sets the service's recovery from failures (RESTARTDELAY): restart after
//     <seconds> on the first and second failure, after five times as long on
//     every later one, the count reset after a day, failures that the service
//     reports counted too; 0 takes every failure action away. What it asks
//     for, and a call that the system refuses, go to ZelService.log beside
//     ZelService.exe as ZelService's own entries do; a refused call leaves the
//     installation standing (exit 0). A delay that is not a number of seconds
//     up to 858993 (five times it must fit in milliseconds) exits with 1; the
//     package's own check (zelsetup) refuses such a value before anything is
//     changed.
//   zelstop hangtimeout <path of ZelService.exe> <service name> <seconds>
//     writes the service's Parameters value HangTimeout (HANGTIMEOUT) and
//     logs it into ZelService.log; a value that is not a number of seconds
//     from 0 to 86400 exits with 1, as does a value that cannot be written.
//   zelstop hangdumps <path of ZelService.exe> <service name> <count>
//     writes the Parameters value HangDumps (HANGDUMPS: how many hangs'
//     minidumps are kept) likewise; a count that is no number from 0 to 100
//     exits with 1.
// Exits with ZelService's exit code, 0 when there was nothing to do.
#include <windows.h>
#include "service_handle.h"
#include "logturn.h"
#include "seconds.h"
#include "eventwriter.h"
#include "logentry.h"
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

const DWORD PROCESS_END_WAIT_MS = 30000;
const DWORD LATER_DELAY_FACTOR = 5;
const DWORD MAX_RESTART_DELAY_S = 858993;   // 5 * 1000 * 858993 fits in 32 bits
const DWORD FAILURE_COUNT_RESET_S = 24 * 60 * 60;
const DWORD MAX_HANG_TIMEOUT_S = 24 * 60 * 60;
const DWORD MAX_HANG_DUMPS = 100;
// Beside the values that the package itself writes there.
const char* const PRODUCT_KEY = "SOFTWARE\\Moravex\\Zel monitor";
const char* const RESTART_VALUE = "RestartService";

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() { if (h != NULL) CloseHandle(h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

struct Key {
    HKEY h;
    Key() : h(NULL) {}
    ~Key() { if (h != NULL) RegCloseKey(h); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

// The process of the running service, opened for waiting; NULL when the
// service does not exist or does not run.
HANDLE OpenServiceProcess(const char* name)
{
    ServiceHandle scm(OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT));
    if (scm.h == NULL)
        return NULL;
    ServiceHandle service(OpenServiceA(scm.h, name, SERVICE_QUERY_STATUS));
    if (service.h == NULL)
        return NULL;
    SERVICE_STATUS_PROCESS status;
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.h, SC_STATUS_PROCESS_INFO, (BYTE*)&status, sizeof status, &needed))
        return NULL;
    if (status.dwCurrentState == SERVICE_STOPPED || status.dwProcessId == 0)
        return NULL;
    return OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId);
}

// Runs "<exe> <option> "<name>"" and returns its exit code (1 when it cannot run).
DWORD RunZelService(const char* exe, const char* option, const char* name)
{
    char commandLine[1400];
    if (snprintf(commandLine, sizeof commandLine, "\"%s\" %s \"%s\"", exe, option, name)
            >= (int)sizeof commandLine) {
        printf("zelstop: arguments too long\n");
        return 1;
    }
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION run;
    if (!CreateProcessA(exe, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &run)) {
        printf("zelstop: cannot run %s, error %lu\n", exe, GetLastError());
        return 1;
    }
    Handle process(run.hProcess);
    Handle thread(run.hThread);
    WaitForSingleObject(process.h, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.h, &code);
    return code;
}

// The stop request of "ZelService -s": 0 once the service has it, 1 otherwise.
DWORD RequestStop(const char* name)
{
    ServiceHandle scm(OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT));
    ServiceHandle service(scm.h != NULL ? OpenServiceA(scm.h, name, SERVICE_STOP) : NULL);
    SERVICE_STATUS status;
    if (service.h == NULL || !ControlService(service.h, SERVICE_CONTROL_STOP, &status)) {
        printf("zelstop: cannot stop service %s, error %lu\n", name, GetLastError());
        return 1;
    }
    return 0;
}

DWORD Stop(const char* exe, const char* name, bool remember)
{
    Handle serviceProcess(OpenServiceProcess(name));
    if (serviceProcess.h == NULL) {
        printf("zelstop: service %s does not run\n", name);
        return 0;
    }
    // A repair may find ZelService.exe gone: the stop request then goes to
    // the service manager directly, as -s sends it.
    DWORD code = GetFileAttributesA(exe) != INVALID_FILE_ATTRIBUTES ? RunZelService(exe, "-s", name)
                                                                   : RequestStop(name);
    if (WaitForSingleObject(serviceProcess.h, PROCESS_END_WAIT_MS) != WAIT_OBJECT_0)
        printf("zelstop: the process of service %s still runs\n", name);
    if (remember) {
        Key key;
        DWORD one = 1;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, PRODUCT_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &key.h, NULL)
                != ERROR_SUCCESS
            || RegSetValueExA(key.h, RESTART_VALUE, 0, REG_DWORD, (const BYTE*)&one, sizeof one) != ERROR_SUCCESS)
            printf("zelstop: cannot mark service %s to be started again\n", name);
    }
    return code;
}

DWORD Start(const char* exe, const char* name)
{
    Key key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PRODUCT_KEY, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key.h) != ERROR_SUCCESS
        || RegQueryValueExA(key.h, RESTART_VALUE, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) {
        printf("zelstop: service %s did not run before\n", name);
        return 0;
    }
    RegDeleteValueA(key.h, RESTART_VALUE);
    return RunZelService(exe, "-r", name);
}

// Appends one entry to ZelService.log beside ZelService.exe, whole, as
// ZelService writes its own (a longer one is not written). An entry that
// cannot be written goes to the event log as a warning of the service name's
// source instead, as ZelService's own do.
void WriteLog(const char* exe, const char* name, const char* format, ...)
{
    char path[MAX_PATH];
    size_t length = strlen(exe);
    if (length < 4 || length >= sizeof path || _stricmp(exe + length - 4, ".exe") != 0)
        return;
    memcpy(path, exe, length - 4);
    memcpy(path + length - 4, ".log", 5);
    char entry[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(entry, sizeof entry - 1, format, args);
    va_end(args);
    if (n < 0 || n >= (int)sizeof entry - 1)
        return;
    memcpy(entry + n, "\r\n", 2);
    Handle file(OpenLogForAppend(path, ::CreateFileA));
    if (file.h == INVALID_HANDLE_VALUE) {
        file.h = NULL;
        return;
    }
    // Takes its turn with ZelService's own writers, never waiting long for it.
    if (AppendLogEntry(file.h, entry, (DWORD)n + 2, ::WriteFile) == 0)
        return;
    entry[n] = '\0';
    HANDLE source = RegisterEventSourceA(NULL, name);
    if (source == NULL)
        return;
    const char* strings[1] = {entry};
    ReportEventA(source, EVENTLOG_WARNING_TYPE, 0, EVENT_WARNING_ID, NULL, 1, 0, strings, NULL);
    DeregisterEventSource(source);
}

// Digits only, at most MAX_RESTART_DELAY_S.
bool ParseDelay(const char* text, DWORD* seconds, DWORD most = MAX_RESTART_DELAY_S)
{
    return ParseSeconds(text, most, seconds);
}

const char REFUSED[] = "Service wrapper: %s failed, error code = %lX; the Service Control Manager may not "
                       "restart the service when the Zel monitor fails.";

DWORD SetRecovery(const char* exe, const char* name, const char* delayText)
{
    DWORD delay = 0;
    if (!ParseDelay(delayText, &delay)) {
        printf("zelstop: RESTARTDELAY '%s' is not a number of seconds from 0 to %lu\n", delayText,
               (unsigned long)MAX_RESTART_DELAY_S);
        return 1;
    }
    ServiceHandle scm(OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT));
    ServiceHandle service(scm.h != NULL ? OpenServiceA(scm.h, name, SERVICE_CHANGE_CONFIG | SERVICE_START)
                                        : NULL);
    if (service.h == NULL) {
        printf("zelstop: cannot open service %s, error %lu\n", name, GetLastError());
        return 1;
    }
    SC_ACTION actions[3] = {{SC_ACTION_RESTART, delay * 1000},
                            {SC_ACTION_RESTART, delay * 1000},
                            {SC_ACTION_RESTART, delay * 1000 * LATER_DELAY_FACTOR}};
    SERVICE_FAILURE_ACTIONSA failureActions;
    memset(&failureActions, 0, sizeof failureActions);
    // No actions, with an array given: the SCM deletes the ones it has.
    failureActions.dwResetPeriod = delay == 0 ? 0 : FAILURE_COUNT_RESET_S;
    failureActions.cActions = delay == 0 ? 0 : 3;
    failureActions.lpsaActions = actions;
    if (failureActions.cActions == 0) {
        WriteLog(exe, name, "Service wrapper: Recovery of service %s: no failure actions.", name);
    } else {
        WriteLog(exe, name, "Service wrapper: Recovery of service %s: restart after %lu s, %lu s, then %lu s; "
                      "failure count reset after %lu s.",
                 name, actions[0].Delay / 1000, actions[1].Delay / 1000, actions[2].Delay / 1000,
                 failureActions.dwResetPeriod);
    }
    if (!ChangeServiceConfig2A(service.h, SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions)) {
        WriteLog(exe, name, REFUSED, "ChangeServiceConfig2(SERVICE_CONFIG_FAILURE_ACTIONS)", GetLastError());
        return 0;
    }
    SERVICE_FAILURE_ACTIONS_FLAG flag;
    flag.fFailureActionsOnNonCrashFailures = delay != 0;
    if (!ChangeServiceConfig2A(service.h, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag))
        WriteLog(exe, name, REFUSED, "ChangeServiceConfig2(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG)", GetLastError());
    return 0;
}

bool ParseHangTimeout(const char* text, DWORD* seconds)
{
    if (ParseDelay(text, seconds, MAX_HANG_TIMEOUT_S))
        return true;
    printf("zelstop: HANGTIMEOUT '%s' is not a number of seconds from 0 to %lu\n", text,
           (unsigned long)MAX_HANG_TIMEOUT_S);
    return false;
}

bool ParseHangDumps(const char* text, DWORD* count)
{
    if (ParseDelay(text, count, MAX_HANG_DUMPS))
        return true;
    printf("zelstop: HANGDUMPS '%s' is not a number from 0 to %lu\n", text, (unsigned long)MAX_HANG_DUMPS);
    return false;
}

// Writes one REG_DWORD of the service's Parameters; false, said, when it cannot.
bool SetParameter(const char* name, const char* value, DWORD data)
{
    char path[700];
    int n = snprintf(path, sizeof path, "SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters", name);
    if (n < 0 || (size_t)n >= sizeof path)
        return false;
    Key key;
    LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &key.h);
    if (error == ERROR_SUCCESS)
        error = RegSetValueExA(key.h, value, 0, REG_DWORD, (const BYTE*)&data, sizeof data);
    if (error != ERROR_SUCCESS) {
        printf("zelstop: cannot write %s of service %s, error %ld\n", value, name, error);
        return false;
    }
    return true;
}

DWORD SetHangDumps(const char* exe, const char* name, const char* text)
{
    DWORD count = 0;
    if (!ParseHangDumps(text, &count) || !SetParameter(name, "HangDumps", count))
        return 1;
    WriteLog(exe, name, "Service wrapper: HangDumps of service %s: %lu.", name, (unsigned long)count);
    return 0;
}

DWORD SetHangTimeout(const char* exe, const char* name, const char* text)
{
    DWORD seconds = 0;
    if (!ParseHangTimeout(text, &seconds) || !SetParameter(name, "HangTimeout", seconds))
        return 1;
    WriteLog(exe, name, "Service wrapper: HangTimeout of service %s: %lu s.", name, (unsigned long)seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && strcmp(argv[1], "hangtimeout") == 0)
        return (int)SetHangTimeout(argv[2], argv[3], argv[4]);
    if (argc == 5 && strcmp(argv[1], "hangdumps") == 0)
        return (int)SetHangDumps(argv[2], argv[3], argv[4]);
    if (argc == 5 && strcmp(argv[1], "recovery") == 0)
        return (int)SetRecovery(argv[2], argv[3], argv[4]);
    if (argc == 4 && strcmp(argv[1], "start") == 0)
        return (int)Start(argv[2], argv[3]);
    if ((argc == 4 || (argc == 5 && strcmp(argv[4], "remember") == 0)) && strcmp(argv[1], "stop") == 0)
        return (int)Stop(argv[2], argv[3], argc == 5);
    printf("usage: zelstop stop <path of ZelService.exe> <service name> [remember]\n"
           "       zelstop start <path of ZelService.exe> <service name>\n"
           "       zelstop recovery <path of ZelService.exe> <service name> <seconds>\n"
           "       zelstop hangtimeout <path of ZelService.exe> <service name> <seconds>\n"
           "       zelstop hangdumps <path of ZelService.exe> <service name> <count>\n");
    return 2;
}
