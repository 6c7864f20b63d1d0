// The real platform calls behind the seam.
#include "platform.h"

static PlatformCalls RealCalls()
{
    PlatformCalls c = {};
    // Console modes.
    c.OpenSCManagerA = ::OpenSCManagerA;
    c.CreateServiceA = ::CreateServiceA;
    c.OpenServiceA = ::OpenServiceA;
    c.DeleteService = ::DeleteService;
    c.StartServiceA = ::StartServiceA;
    c.ControlService = ::ControlService;
    c.CloseServiceHandle = ::CloseServiceHandle;
    c.RegCreateKeyExA = ::RegCreateKeyExA;
    c.RegOpenKeyExA = ::RegOpenKeyExA;
    c.RegQueryValueExA = ::RegQueryValueExA;
    c.RegSetValueExA = ::RegSetValueExA;
    c.RegDeleteKeyA = ::RegDeleteKeyA;
    c.RegCloseKey = ::RegCloseKey;
    c.RegisterEventSourceA = ::RegisterEventSourceA;
    c.ReportEventA = ::ReportEventA;
    c.DeregisterEventSource = ::DeregisterEventSource;
    // Service runtime and supervision: the runtime's entries below this line.
    c.StartServiceCtrlDispatcherA = ::StartServiceCtrlDispatcherA;
    c.RegisterServiceCtrlHandlerA = ::RegisterServiceCtrlHandlerA;
    c.SetServiceStatus = ::SetServiceStatus;
    c.CreateProcessA = ::CreateProcessA;
    c.CreateThread = ::CreateThread;
    c.GetExitCodeProcess = ::GetExitCodeProcess;
    c.TerminateProcess = ::TerminateProcess;
    c.PostThreadMessageA = ::PostThreadMessageA;
    c.GenerateConsoleCtrlEvent = ::GenerateConsoleCtrlEvent;
    c.CreateJobObjectA = ::CreateJobObjectA;
    c.SetInformationJobObject = ::SetInformationJobObject;
    c.AssignProcessToJobObject = ::AssignProcessToJobObject;
    c.TerminateJobObject = ::TerminateJobObject;
    c.Sleep = ::Sleep;
    return c;
}

// Same translation unit, defined in this order: the copy sees the real table.
const PlatformCalls RealPlatformCalls = RealCalls();
PlatformCalls Win = RealPlatformCalls;
