// The real platform calls behind the seam.
#include "platform.h"

#include <string.h>

typedef BOOL(WINAPI* PostThreadMessageProc)(DWORD, UINT, WPARAM, LPARAM);

// USER32 from the system folder (never the search path), or null.
static PostThreadMessageProc LoadPostThreadMessage()
{
    static const char kUser32[] = "\\user32.dll";
    char path[MAX_PATH] = {0};
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length + sizeof kUser32 > MAX_PATH) return NULL;
    memcpy(path + length, kUser32, sizeof kUser32);
    HMODULE user32 = LoadLibraryA(path);   // kept for the rest of the run
    if (user32 == NULL) return NULL;
    return (PostThreadMessageProc)(void*)GetProcAddress(user32, "PostThreadMessageA");
}

// PostThreadMessageA is the only USER32 call, made by a stop. Importing
// USER32 would load it, and the libraries it pulls in, into every run; so it
// is loaded at the first post instead, once. A USER32 that cannot be loaded
// is a failed post.
static BOOL WINAPI PostThreadMessageOnDemand(DWORD thread, UINT message, WPARAM w, LPARAM l)
{
    static const PostThreadMessageProc post = LoadPostThreadMessage();
    if (post == NULL) return FALSE;
    return post(thread, message, w, l);
}

typedef BOOL(WINAPI* MiniDumpWriteDumpProc)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                            PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION,
                                            PMINIDUMP_CALLBACK_INFORMATION);

// dbghelp from the system folder only (never the search path), loaded at the
// first dump, once, and kept: only a hang needs it. Without it, every dump
// fails with the error of its load.
static BOOL WINAPI MiniDumpWriteDumpOnDemand(HANDLE process, DWORD id, HANDLE file, MINIDUMP_TYPE kind,
                                             PMINIDUMP_EXCEPTION_INFORMATION exception,
                                             PMINIDUMP_USER_STREAM_INFORMATION streams,
                                             PMINIDUMP_CALLBACK_INFORMATION callback)
{
    static DWORD loadError = 0;
    static const MiniDumpWriteDumpProc write = [] {
        HMODULE dbghelp = LoadLibraryExA("dbghelp.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
        MiniDumpWriteDumpProc found =
            dbghelp != NULL ? (MiniDumpWriteDumpProc)(void*)GetProcAddress(dbghelp, "MiniDumpWriteDump") : NULL;
        if (found == NULL)
            loadError = GetLastError();
        return found;
    }();
    if (write == NULL) {
        SetLastError(loadError);
        return FALSE;
    }
    return write(process, id, file, kind, exception, streams, callback);
}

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
    c.ChangeServiceConfig2A = ::ChangeServiceConfig2A;
    c.QueryServiceConfig2A = ::QueryServiceConfig2A;
    c.RegCreateKeyExA = ::RegCreateKeyExA;
    c.RegOpenKeyExA = ::RegOpenKeyExA;
    c.RegQueryValueExA = ::RegQueryValueExA;
    c.RegSetValueExA = ::RegSetValueExA;
    c.RegDeleteKeyA = ::RegDeleteKeyA;
    c.RegCloseKey = ::RegCloseKey;
    c.RegisterEventSourceA = ::RegisterEventSourceA;
    c.ReportEventA = ::ReportEventA;
    c.DeregisterEventSource = ::DeregisterEventSource;
    c.ConvertStringSecurityDescriptorToSecurityDescriptorA =
        ::ConvertStringSecurityDescriptorToSecurityDescriptorA;
    c.SetServiceObjectSecurity = ::SetServiceObjectSecurity;
    c.WriteFile = ::WriteFile;
    c.LookupAccountNameA = ::LookupAccountNameA;
    c.LsaOpenPolicy = ::LsaOpenPolicy;
    c.LsaEnumerateAccountRights = ::LsaEnumerateAccountRights;
    c.LsaAddAccountRights = ::LsaAddAccountRights;
    c.LsaRemoveAccountRights = ::LsaRemoveAccountRights;
    c.LsaFreeMemory = ::LsaFreeMemory;
    c.LsaClose = ::LsaClose;
    c.EnumServicesStatusExA = ::EnumServicesStatusExA;
    c.QueryServiceConfigA = ::QueryServiceConfigA;
    // Service runtime and supervision: the runtime's entries below this line.
    c.StartServiceCtrlDispatcherA = ::StartServiceCtrlDispatcherA;
    c.RegisterServiceCtrlHandlerA = ::RegisterServiceCtrlHandlerA;
    c.RegisterServiceCtrlHandlerExA = ::RegisterServiceCtrlHandlerExA;
    c.SetServiceStatus = ::SetServiceStatus;
    c.CreateProcessA = ::CreateProcessA;
    c.ResumeThread = ::ResumeThread;
    c.CreateThread = ::CreateThread;
    c.GetExitCodeProcess = ::GetExitCodeProcess;
    c.TerminateProcess = ::TerminateProcess;
    c.PostThreadMessageA = PostThreadMessageOnDemand;
    c.GenerateConsoleCtrlEvent = ::GenerateConsoleCtrlEvent;
    c.CreateJobObjectA = ::CreateJobObjectA;
    c.SetInformationJobObject = ::SetInformationJobObject;
    c.AssignProcessToJobObject = ::AssignProcessToJobObject;
    c.TerminateJobObject = ::TerminateJobObject;
    c.QueryInformationJobObject = ::QueryInformationJobObject;
    c.QueryUnbiasedInterruptTime = ::QueryUnbiasedInterruptTime;
    c.CreateFileA = ::CreateFileA;
    c.CreatePipe = ::CreatePipe;
    c.SetHandleInformation = ::SetHandleInformation;
    c.InitializeProcThreadAttributeList = ::InitializeProcThreadAttributeList;
    c.UpdateProcThreadAttribute = ::UpdateProcThreadAttribute;
    c.GetSecurityInfo = ::GetSecurityInfo;
    c.SetSecurityInfo = ::SetSecurityInfo;
    c.CreateFileMappingA = ::CreateFileMappingA;
    c.MapViewOfFile = ::MapViewOfFile;
    c.SetConsoleCtrlHandler = ::SetConsoleCtrlHandler;
    c.AttachConsole = ::AttachConsole;
    c.FreeConsole = ::FreeConsole;
    c.CreateDirectoryA = ::CreateDirectoryA;
    c.GetDiskFreeSpaceExA = ::GetDiskFreeSpaceExA;
    c.MiniDumpWriteDump = MiniDumpWriteDumpOnDemand;
    c.Sleep = ::Sleep;
    return c;
}

// Same translation unit, defined in this order: the copy sees the real table.
const PlatformCalls RealPlatformCalls = RealCalls();
PlatformCalls Win = RealPlatformCalls;
