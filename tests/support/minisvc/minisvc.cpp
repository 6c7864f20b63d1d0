// The smallest service the tests need: it reports running at once and stops
// when asked. Whatever name the SCM gives it, it answers under that name.
// Words on its command line (the service's binary path) change its stop:
//   slowstop   the stop handler waits 4 seconds before its stopped report, as
//              ZelService's does
//   pending    the stop handler first reports stop pending
//   failonevent  once the event named ZelBenchMiniFail is set, reports its
//              own failure: stopped, ERROR_SERVICE_SPECIFIC_ERROR and 3 (the
//              floor of the service benchmark's failure report)
#include <windows.h>
#include <string.h>

static SERVICE_STATUS_HANDLE Handle;
static SERVICE_STATUS Status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING,
                                 SERVICE_ACCEPT_STOP, NO_ERROR, 0, 0, 0};
static bool SlowStop, ReportPending, FailOnEvent;

static DWORD WINAPI FailWhenSet(LPVOID event)
{
    WaitForSingleObject((HANDLE)event, INFINITE);
    Status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    Status.dwServiceSpecificExitCode = 3;
    Status.dwCurrentState = SERVICE_STOPPED;
    SetServiceStatus(Handle, &Status);
    return 0;
}

static void Report(DWORD state)
{
    Status.dwCurrentState = state;
    Status.dwCheckPoint = state == SERVICE_STOP_PENDING ? 1 : 0;
    Status.dwWaitHint = state == SERVICE_STOP_PENDING ? 10000 : 0;
    SetServiceStatus(Handle, &Status);
}

static void WINAPI Handler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP) {
        if (ReportPending)
            Report(SERVICE_STOP_PENDING);
        if (SlowStop)
            Sleep(4000);
        Report(SERVICE_STOPPED);
    } else {
        Report(Status.dwCurrentState);
    }
}

static void WINAPI Main(DWORD argc, LPSTR* argv)
{
    Handle = RegisterServiceCtrlHandlerA(argc > 0 ? argv[0] : "", Handler);
    if (Handle == NULL)
        return;
    if (FailOnEvent) {
        HANDLE fail = CreateEventA(NULL, TRUE, FALSE, "ZelBenchMiniFail");
        if (fail != NULL)
            CloseHandle(CreateThread(NULL, 0, FailWhenSet, fail, 0, NULL));
    }
    Report(SERVICE_RUNNING);
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        SlowStop = SlowStop || strcmp(argv[i], "slowstop") == 0;
        ReportPending = ReportPending || strcmp(argv[i], "pending") == 0;
        FailOnEvent = FailOnEvent || strcmp(argv[i], "failonevent") == 0;
    }
    char name[] = "";
    SERVICE_TABLE_ENTRYA table[] = {{name, Main}, {NULL, NULL}};
    return StartServiceCtrlDispatcherA(table) ? 0 : (int)GetLastError();
}
