// Installer helper, run from the package's Binary table (never installed):
//   zelstop <path of ZelService.exe> <service name>
// stops the service with "ZelService -s" (the monitor gets its stop file and
// grace) and then waits until the service's process has ended, so that the
// installer can remove or replace ZelService.exe and its log: the service
// process outlives its stopped report for a moment. A service that does not
// run is left alone. Exits with ZelService's exit code, 0 when there was
// nothing to stop.
#include <windows.h>
#include <stdio.h>
#include <string.h>

namespace {

const DWORD PROCESS_END_WAIT_MS = 30000;

struct ServiceHandle {
    SC_HANDLE h;
    explicit ServiceHandle(SC_HANDLE handle) : h(handle) {}
    ~ServiceHandle() { if (h != NULL) CloseServiceHandle(h); }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
};

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() { if (h != NULL) CloseHandle(h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        printf("usage: zelstop <path of ZelService.exe> <service name>\n");
        return 2;
    }
    Handle serviceProcess(OpenServiceProcess(argv[2]));
    if (serviceProcess.h == NULL) {
        printf("zelstop: service %s does not run\n", argv[2]);
        return 0;
    }
    char commandLine[1400];
    if (snprintf(commandLine, sizeof commandLine, "\"%s\" -s \"%s\"", argv[1], argv[2])
            >= (int)sizeof commandLine) {
        printf("zelstop: arguments too long\n");
        return 2;
    }
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION stop;
    if (!CreateProcessA(argv[1], commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &stop)) {
        printf("zelstop: cannot run %s, error %lu\n", argv[1], GetLastError());
        return 1;
    }
    Handle stopProcess(stop.hProcess);
    Handle stopThread(stop.hThread);
    WaitForSingleObject(stopProcess.h, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(stopProcess.h, &code);
    if (WaitForSingleObject(serviceProcess.h, PROCESS_END_WAIT_MS) != WAIT_OBJECT_0)
        printf("zelstop: the process of service %s still runs\n", argv[2]);
    return (int)code;
}
