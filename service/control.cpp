// Start and stop requests, sent through the SCM from a console run.
#include "control.h"
#include "eventlog.h"
#include "handles.h"
#include "logfile.h"
#include "platform.h"
#include "state.h"
#include "texts.h"

namespace {

void ErrorEvent(const char* text)
{
    LogEvent(ServiceName, EVENT_ERROR_ID, EVENTLOG_ERROR_TYPE, text);
}

}  // namespace

int RunMode(int argc, char** argv)
{
    // Start arguments reach the service's main routine, which ignores them.
    int started;
    if (argc > 3)
        started = RunService(argv[2], (DWORD)(argc - 3), (const char**)(argv + 3));
    else
        started = RunService(argv[2], 0, NULL);
    WriteLog(started != 0 ? LOG_RAN : LOG_RUN_FAILED, argv[2]);
    return started != 0 ? 0 : -1;
}

int StopMode(int argc, char** argv)
{
    (void)argc;
    int killed = KillService(ServiceName);
    WriteLog(killed != 0 ? LOG_KILLED : LOG_KILL_FAILED, argv[2]);
    return killed != 0 ? 0 : -1;
}

int RunService(const char* serviceName, DWORD argumentCount, const char** arguments)
{
    ServiceHandle manager(Win.OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS));
    if (manager.Get() == NULL) {
        DWORD error = GetLastError();
        WriteLog(LOG_RUN_OPEN_SCM_FAILED, serviceName, error);
        ErrorEvent(EVENT_RUN_OPEN_SCM_FAILED);
        return 0;
    }
    ServiceHandle service(Win.OpenServiceA(manager.Get(), serviceName, SERVICE_ALL_ACCESS));
    if (service.Get() == NULL) {
        DWORD error = GetLastError();
        WriteLog(LOG_RUN_OPEN_SERVICE_FAILED, serviceName, error);
        ErrorEvent(EVENT_RUN_OPEN_SERVICE_FAILED);
        return 0;
    }
    // Returns once the SCM has the request; the start itself is not awaited.
    if (!Win.StartServiceA(service.Get(), argumentCount, arguments)) {
        DWORD error = GetLastError();
        WriteLog(LOG_START_SERVICE_FAILED, serviceName, error);
        ErrorEvent(EVENT_START_SERVICE_FAILED);
        return 0;
    }
    return 1;
}

int KillService(const char* serviceName)
{
    if (serviceName == NULL)
        return 0;
    ServiceHandle manager(Win.OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS));
    if (manager.Get() == NULL) {
        DWORD error = GetLastError();
        WriteLog(LOG_OPEN_SCM_FAILED, error);
        return 0;
    }
    ServiceHandle service(Win.OpenServiceA(manager.Get(), serviceName, SERVICE_ALL_ACCESS));
    if (service.Get() == NULL) {
        DWORD error = GetLastError();
        WriteLog(LOG_KILL_OPEN_SERVICE_FAILED, serviceName, error);
        return 0;
    }
    // The status that comes back is not looked at. The service answers after its
    // stop sequence, so this takes at least the monitor's grace period.
    SERVICE_STATUS status = {};
    if (!Win.ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
        DWORD error = GetLastError();
        WriteLog(LOG_CONTROL_SERVICE_FAILED, serviceName, error);
        return 0;
    }
    return 1;
}
