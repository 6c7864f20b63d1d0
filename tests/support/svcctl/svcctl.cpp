// Sends one control to a service through the SCM and prints its state, for the
// demo (Wine's sc.exe has no pause, continue or user-defined controls).
//   svcctl <service> state | pause | continue | interrogate | <128-255> | gone | stopped
// "gone" waits until the SCM no longer knows the service: a removed service
// stays until the SCM lets go of its last reference to it. "stopped" waits
// until the service is stopped (a state that stays once reached), then
// prints its state.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* StateName(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "?";
    }
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        printf("usage: svcctl <service> state|pause|continue|interrogate|<128-255>|gone|stopped\n");
        return 2;
    }
    SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
    if (strcmp(argv[2], "gone") == 0) {
        // The service process's end and the SCM's cleanup take well under 30 s.
        for (int i = 0; i < 300; ++i) {
            SC_HANDLE service = scm ? OpenServiceA(scm, argv[1], SERVICE_QUERY_STATUS) : NULL;
            DWORD error = service == NULL ? GetLastError() : 0;
            if (service != NULL)
                CloseServiceHandle(service);
            if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
                printf("%s: gone from the service manager (OpenService: error %lu)\n", argv[1], error);
                return 0;
            }
            Sleep(100);
        }
        printf("%s: still known to the service manager after 30 s\n", argv[1]);
        return 1;
    }
    SC_HANDLE service = scm ? OpenServiceA(scm, argv[1], SERVICE_ALL_ACCESS) : NULL;
    if (service == NULL) {
        printf("%s: cannot open the service (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    int rc = 0;
    const char* what = argv[2];
    DWORD control = 0;
    if (strcmp(what, "pause") == 0)
        control = SERVICE_CONTROL_PAUSE;
    else if (strcmp(what, "continue") == 0)
        control = SERVICE_CONTROL_CONTINUE;
    else if (strcmp(what, "interrogate") == 0)
        control = SERVICE_CONTROL_INTERROGATE;
    else if (strcmp(what, "stopped") == 0) {
        // A stuck monitor is ended within HangTimeout and the dumps' 30 s
        // bound; 120 s is far beyond both.
        SERVICE_STATUS s;
        for (int i = 0; i < 1200 && QueryServiceStatus(service, &s) && s.dwCurrentState != SERVICE_STOPPED; ++i)
            Sleep(100);
    } else if (strcmp(what, "state") != 0)
        control = strtoul(what, NULL, 0);
    if (control != 0) {
        SERVICE_STATUS ignored;
        DWORD t0 = GetTickCount();
        if (ControlService(service, control, &ignored)) {
            printf("control %s (%lu) handled in %lu ms\n", what, control, GetTickCount() - t0);
        } else {
            printf("control %s (%lu) failed, error %lu\n", what, control, GetLastError());
            rc = 1;
        }
    }
    SERVICE_STATUS s;
    if (QueryServiceStatus(service, &s))
        printf("%s: %s (Win32 exit code %lu, service exit code %lu)\n", argv[1],
               StateName(s.dwCurrentState), s.dwWin32ExitCode, s.dwServiceSpecificExitCode);
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
    return rc;
}
