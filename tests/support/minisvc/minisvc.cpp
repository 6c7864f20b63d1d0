// The smallest service the tests need: it reports running at once and stops
// when asked. Whatever name the SCM gives it, it answers under that name.
#include <windows.h>

static SERVICE_STATUS_HANDLE Handle;
static SERVICE_STATUS Status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING,
                                 SERVICE_ACCEPT_STOP, NO_ERROR, 0, 0, 0};

static void Report(DWORD state)
{
    Status.dwCurrentState = state;
    SetServiceStatus(Handle, &Status);
}

static void WINAPI Handler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP)
        Report(SERVICE_STOPPED);
    else
        Report(Status.dwCurrentState);
}

static void WINAPI Main(DWORD argc, LPSTR* argv)
{
    Handle = RegisterServiceCtrlHandlerA(argc > 0 ? argv[0] : "", Handler);
    if (Handle != NULL)
        Report(SERVICE_RUNNING);
}

int main()
{
    char name[] = "";
    SERVICE_TABLE_ENTRYA table[] = {{name, Main}, {NULL, NULL}};
    return StartServiceCtrlDispatcherA(table) ? 0 : (int)GetLastError();
}
