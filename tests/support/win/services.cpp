// The SCM calls around services of the tests' and benchmarks' own.
#include "wintest.h"

namespace wintest {

SC_HANDLE Manager()
{
    // Opened by the first call and shared by every later one, so callers must not close it.
    static SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    return scm;
}

SERVICE_STATUS_PROCESS ServiceStatusOf(const char* name)
{
    SERVICE_STATUS_PROCESS s = {};
    SC_HANDLE service = OpenServiceA(Manager(), name, SERVICE_QUERY_STATUS);
    if (service == NULL)
        return s;
    DWORD needed = 0;
    // A failed query clears the whole structure again, so the caller sees state 0 and not a partly
    // filled status.
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE*)&s, sizeof s, &needed))
        s = SERVICE_STATUS_PROCESS{};
    CloseServiceHandle(service);
    return s;
}

// The state is checked before the time, so even a timeoutMs of 0 gets one query. The last sleep
// can carry the wait past timeoutMs by about pollMs.
bool WaitForServiceState(const char* name, DWORD state, DWORD timeoutMs, DWORD pollMs)
{
    SC_HANDLE service = OpenServiceA(Manager(), name, SERVICE_QUERY_STATUS);
    if (service == NULL)
        return false;
    DWORD start = GetTickCount();
    bool seen = false;
    for (;;) {
        SERVICE_STATUS s;
        if (QueryServiceStatus(service, &s) && s.dwCurrentState == state) {
            seen = true;
            break;
        }
        // The unsigned difference survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is
        // 0x20, or 32 ms.
        if (GetTickCount() - start > timeoutMs)
            break;
        Sleep(pollMs);
    }
    CloseServiceHandle(service);
    return seen;
}

void StopAndDeleteService(const char* name)
{
    SC_HANDLE service = OpenServiceA(Manager(), name, SERVICE_ALL_ACCESS);
    if (service == NULL)
        return;
    SERVICE_STATUS_PROCESS s = ServiceStatusOf(name);
    if (s.dwCurrentState != 0 && s.dwCurrentState != SERVICE_STOPPED) {
        // The process is opened before the stop is sent, because a stopped service no longer
        // reports its process id. The open handle also keeps the wait on this very process.
        HANDLE process = s.dwProcessId ? OpenProcess(SYNCHRONIZE, FALSE, s.dwProcessId) : NULL;
        SERVICE_STATUS ignored;
        ControlService(service, SERVICE_CONTROL_STOP, &ignored);
        if (process != NULL) {
            WaitForSingleObject(process, 20000);
            CloseHandle(process);
        }
    }
    // DeleteService only marks the service; the SCM removes it once it is stopped and its last
    // handle is closed, so the close below is part of the deletion.
    DeleteService(service);
    CloseServiceHandle(service);
}

bool CreateDemandService(const char* name, const std::string& binaryPath)
{
    // The name doubles as the display name, and with no account given the service runs as
    // LocalSystem.
    SC_HANDLE service = CreateServiceA(Manager(), name, name, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_IGNORE, binaryPath.c_str(), NULL, NULL,
                                       NULL, NULL, NULL);
    if (service == NULL)
        return false;
    CloseServiceHandle(service);
    return true;
}

}  // namespace wintest
