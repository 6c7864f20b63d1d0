// The fault walk through the platform seam: every call a mode makes through
// the seam, failing in turn. A first run of the mode records the calls (by
// name, in order); then the mode runs once more for each call, that call
// failing with a plausible error code, and the test checks what is left.
//
// Hooked(inner) gives a table whose every entry records its call and then
// either fails or goes on to the same entry of `inner` (the test's fakes or
// the real calls).
#pragma once
#include "platform.h"

#include <windows.h>
#include <stdio.h>

#include <string>
#include <type_traits>
#include <vector>

namespace walk {

struct State {
    CRITICAL_SECTION lock;
    bool recording = false;
    std::vector<std::string> calls;   // the calls made since Begin, by name
    long failAt = -1;                 // the position that fails, or -1
};

inline State& S()
{
    static State state;
    static bool ready = false;
    if (!ready) {
        InitializeCriticalSection(&state.lock);
        ready = true;
    }
    return state;
}

inline PlatformCalls Inner;

// Starts recording; the call at position failAt (from 0) fails, -1: none.
inline void Begin(long failAt)
{
    State& s = S();
    EnterCriticalSection(&s.lock);
    s.calls.clear();
    s.failAt = failAt;
    s.recording = true;
    LeaveCriticalSection(&s.lock);
}

inline std::vector<std::string> End()
{
    State& s = S();
    EnterCriticalSection(&s.lock);
    s.recording = false;
    std::vector<std::string> calls = s.calls;
    LeaveCriticalSection(&s.lock);
    return calls;
}

// Whether the call may fail at all: Sleep has no failure.
inline bool CanFail(const std::string& name) { return name != "Sleep"; }

// Calls that reach the inner entry and then fail. A close that fails has
// still let go of its handle, as far as the walk goes (it checks that the
// program closes what it opened); a failed status report still shows in the
// fakes' trace, which tells the state the service tried to report.
inline bool ReachesInner(const std::string& name)
{
    return name == "CloseServiceHandle" || name == "RegCloseKey" || name == "DeregisterEventSource" ||
           name == "SetServiceStatus";
}

// The error code a failing call gives: one it plausibly gives on Windows.
inline DWORD ErrorFor(const std::string& name)
{
    if (name == "OpenServiceA" || name == "RegisterServiceCtrlHandlerA" ||
        name == "RegisterServiceCtrlHandlerExA")
        return ERROR_SERVICE_DOES_NOT_EXIST;
    if (name == "DeleteService") return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (name == "StartServiceA") return ERROR_SERVICE_REQUEST_TIMEOUT;
    if (name == "ControlService") return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (name == "RegQueryValueExA" || name == "RegOpenKeyExA" || name == "CreateProcessA") return ERROR_FILE_NOT_FOUND;
    if (name == "StartServiceCtrlDispatcherA") return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    if (name == "CloseServiceHandle" || name == "SetServiceStatus" || name == "GetExitCodeProcess" ||
        name == "GenerateConsoleCtrlEvent" || name == "DeregisterEventSource")
        return ERROR_INVALID_HANDLE;
    if (name == "CreateThread" || name == "ReportEventA" || name == "CreatePipe" ||
        name == "ConvertStringSecurityDescriptorToSecurityDescriptorA")
        return ERROR_NOT_ENOUGH_MEMORY;
    if (name == "InitializeProcThreadAttributeList") return ERROR_INSUFFICIENT_BUFFER;
    if (name == "SetHandleInformation" || name == "UpdateProcThreadAttribute") return ERROR_INVALID_PARAMETER;
    if (name == "PostThreadMessageA") return ERROR_INVALID_THREAD_ID;
    return ERROR_ACCESS_DENIED;
}

// Records the call; true when it is the one to fail.
inline bool Enter(const char* name)
{
    State& s = S();
    EnterCriticalSection(&s.lock);
    bool fail = false;
    if (s.recording) {
        fail = static_cast<long>(s.calls.size()) == s.failAt;
        s.calls.push_back(name);
    }
    LeaveCriticalSection(&s.lock);
    return fail && CanFail(name);
}

template <typename R>
R Failure(const char* name, DWORD error)
{
    if constexpr (std::is_same_v<R, LONG>) {
        return static_cast<LONG>(error);   // the registry gives its error as the result
    } else if constexpr (std::is_pointer_v<R>) {
        SetLastError(error);
        // A file that cannot be opened is not a null handle.
        if (std::string(name) == "CreateFileA")
            return reinterpret_cast<R>(INVALID_HANDLE_VALUE);
        return nullptr;
    } else if constexpr (std::is_same_v<R, DWORD>) {
        SetLastError(error);
        return static_cast<DWORD>(-1);   // ResumeThread
    } else {
        SetLastError(error);
        return FALSE;
    }
}

template <auto Member, const char* Name>
struct Hook;

template <typename R, typename... A, R(WINAPI* PlatformCalls::*Member)(A...), const char* Name>
struct Hook<Member, Name> {
    static R WINAPI Call(A... args)
    {
        if constexpr (std::is_void_v<R>) {
            Enter(Name);
            (Inner.*Member)(args...);
        } else {
            if (Enter(Name)) {
                if (ReachesInner(Name))
                    (Inner.*Member)(args...);
                return Failure<R>(Name, ErrorFor(Name));
            }
            return (Inner.*Member)(args...);
        }
    }
};

#define ZEL_WALK_ENTRIES(X)                                                                        \
    X(OpenSCManagerA) X(CreateServiceA) X(OpenServiceA) X(DeleteService) X(StartServiceA)         \
    X(ControlService) X(CloseServiceHandle) X(ChangeServiceConfig2A) X(RegCreateKeyExA) X(RegOpenKeyExA)                   \
    X(RegQueryValueExA) X(RegSetValueExA) X(RegDeleteKeyA) X(RegCloseKey) X(RegisterEventSourceA) \
    X(ReportEventA) X(DeregisterEventSource) X(StartServiceCtrlDispatcherA)                       \
    X(ConvertStringSecurityDescriptorToSecurityDescriptorA) X(SetServiceObjectSecurity)           \
    X(RegisterServiceCtrlHandlerA) X(RegisterServiceCtrlHandlerExA) X(SetServiceStatus) X(CreateProcessA) X(ResumeThread)          \
    X(CreateThread) X(GetExitCodeProcess) X(TerminateProcess) X(PostThreadMessageA)               \
    X(GenerateConsoleCtrlEvent) X(CreateJobObjectA) X(SetInformationJobObject)                    \
    X(AssignProcessToJobObject) X(TerminateJobObject) X(CreateFileA) X(CreatePipe)              \
    X(SetHandleInformation) X(InitializeProcThreadAttributeList) X(UpdateProcThreadAttribute)     \
    X(GetSecurityInfo) X(Sleep)

#define ZEL_WALK_NAME(name) inline constexpr char name##Name[] = #name;
ZEL_WALK_ENTRIES(ZEL_WALK_NAME)
#undef ZEL_WALK_NAME

// Every entry hooked, going on to inner's.
inline PlatformCalls Hooked(const PlatformCalls& inner)
{
    Inner = inner;
    PlatformCalls hooked = inner;
#define ZEL_WALK_HOOK(name) hooked.name = Hook<&PlatformCalls::name, name##Name>::Call;
    ZEL_WALK_ENTRIES(ZEL_WALK_HOOK)
#undef ZEL_WALK_HOOK
    return hooked;
}

// The calls that may fail, with their positions.
inline std::vector<long> FailablePositions(const std::vector<std::string>& calls)
{
    std::vector<long> positions;
    for (size_t i = 0; i < calls.size(); ++i)
        if (CanFail(calls[i]))
            positions.push_back(static_cast<long>(i));
    return positions;
}

// Names one run of a walk (the mode, and the call failing with its position;
// failAt -1: the recording run) and says it on standard output, so that a
// run that hangs or crashes shows where.
inline std::string Where(const char* mode, const std::vector<std::string>& recorded, long failAt)
{
    std::string where = std::string("mode ") + mode +
                        (failAt < 0 ? std::string(", no call failing")
                                    : ", call " + recorded[failAt] + " at position " +
                                          std::to_string(failAt));
    printf("fault walk: %s\n", where.c_str());
    fflush(stdout);
    return where;
}

// Whether every line of a log is a whole entry: the file ends with a line
// end and every line begins with one of the prefixes.
inline std::string BrokenEntry(const std::string& bytes, const std::vector<std::string>& prefixes)
{
    if (!bytes.empty() && bytes.back() != '\n')
        return "the log ends inside an entry";
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        bool known = false;
        for (const std::string& p : prefixes)
            known = known || line.compare(0, p.size(), p) == 0;
        if (!known)
            return "not a whole entry: '" + line + "'";
        start = end + 1;
    }
    return "";
}

// The handles open in this process, found by probing the handle values
// (Wine's GetProcessHandleCount gives 0).
inline DWORD HandleCount()
{
    DWORD count = 0;
    for (ULONG_PTR value = 4; value < 0x2000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
}

}  // namespace walk
