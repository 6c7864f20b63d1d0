// Installer helper, run from the package's Binary table (never installed):
//   zelstop stop <path of ZelService.exe> <service name> [remember]
//     stops the service with "ZelService -s" (the monitor gets its stop file
//     and grace) and waits until the service's process has ended, so that
//     the installer can remove or replace ZelService.exe and its log: the
//     service process outlives its stopped report for a moment. A service
//     that does not run is left alone. With "remember" (an upgrade), a
//     service that ran is marked to be started again.
//   zelstop start <path of ZelService.exe> <service name>
//     starts the service with "ZelService -r" if it was marked so, and
//     removes the mark.
// Exits with ZelService's exit code, 0 when there was nothing to do.
#include <windows.h>
#include <stdio.h>
#include <string.h>

namespace {

const DWORD PROCESS_END_WAIT_MS = 30000;
// Beside the values that the package itself writes there.
const char* const PRODUCT_KEY = "SOFTWARE\\Moravex\\Zel monitor";
const char* const RESTART_VALUE = "RestartService";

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

DWORD Stop(const char* exe, const char* name, bool remember)
{
    Handle serviceProcess(OpenServiceProcess(name));
    if (serviceProcess.h == NULL) {
        printf("zelstop: service %s does not run\n", name);
        return 0;
    }
    DWORD code = RunZelService(exe, "-s", name);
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "start") == 0)
        return (int)Start(argv[2], argv[3]);
    if ((argc == 4 || (argc == 5 && strcmp(argv[4], "remember") == 0)) && strcmp(argv[1], "stop") == 0)
        return (int)Stop(argv[2], argv[3], argc == 5);
    printf("usage: zelstop stop <path of ZelService.exe> <service name> [remember]\n"
           "       zelstop start <path of ZelService.exe> <service name>\n");
    return 2;
}
