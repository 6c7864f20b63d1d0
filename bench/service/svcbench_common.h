// What the service benchmark and the service load runs share: running a
// program and collecting its exit code and output, the SCM calls around a
// service of the runs' own, and reading another process's counters.
#pragma once
#include <windows.h>
#include "wintest.h"
#include <psapi.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace svcbench {

// Milliseconds from a fixed origin, with sub-millisecond resolution.
inline double NowMs()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return 1000.0 * (double)now.QuadPart / (double)frequency.QuadPart;
}

using wintest::Quote;
using wintest::ReadFileBytes;

struct Run {
    bool started = false;
    DWORD exitCode = 0;
    std::string out;
};

// A started program whose end is awaited later (for timing a run while
// watching something else).
struct Started {
    HANDLE process = NULL;
    bool ok() const { return process != NULL; }
    // Waits for the end; the exit code, or 0xFFFFFFFF when it cannot be read.
    DWORD Wait(DWORD timeoutMs = INFINITE)
    {
        DWORD code = 0xFFFFFFFF;
        if (process == NULL)
            return code;
        if (WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0)
            GetExitCodeProcess(process, &code);
        else
            TerminateProcess(process, 0xFFFFFFFF);
        CloseHandle(process);
        process = NULL;
        return code;
    }
};

// Starts a command line with standard output and error sent to NUL.
inline Started Start(const std::string& commandLine, const char* dir = NULL)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, NULL);
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = nul;
    si.hStdError = nul;
    PROCESS_INFORMATION pi;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    Started s;
    if (CreateProcessA(NULL, line.data(), NULL, NULL, TRUE, 0, NULL, dir, &si, &pi)) {
        CloseHandle(pi.hThread);
        s.process = pi.hProcess;
    }
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    return s;
}

// Runs a command line to its end, collecting standard output.
inline Run RunProgram(const std::string& commandLine, const char* dir = NULL,
                      DWORD timeoutMs = 60000)
{
    Run r;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE readEnd = NULL, writeEnd = NULL;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return r;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, NULL);
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = writeEnd;
    si.hStdError = nul;
    PROCESS_INFORMATION pi;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    r.started = CreateProcessA(NULL, line.data(), NULL, NULL, TRUE, 0, NULL, dir, &si, &pi) != 0;
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!r.started) {
        CloseHandle(readEnd);
        return r;
    }
    char buffer[4096];
    DWORD got;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, NULL) && got > 0)
        r.out.append(buffer, got);
    CloseHandle(readEnd);
    if (WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0)
        TerminateProcess(pi.hProcess, 0xFFFFFFFF);
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return r;
}

// The SCM connection of the run.
inline SC_HANDLE Manager()
{
    static SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    return scm;
}

// The service's status with its process id; dwCurrentState 0 when the
// service cannot be queried (not installed).
inline SERVICE_STATUS_PROCESS Status(const char* name)
{
    SERVICE_STATUS_PROCESS s;
    ZeroMemory(&s, sizeof s);
    SC_HANDLE service = OpenServiceA(Manager(), name, SERVICE_QUERY_STATUS);
    if (service == NULL)
        return s;
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE*)&s, sizeof s, &needed))
        ZeroMemory(&s, sizeof s);
    CloseServiceHandle(service);
    return s;
}

// Polls the SCM (1 ms apart) until the service is in `state`; the time it was
// first seen so, or a negative value after timeoutMs.
inline double WaitForState(const char* name, DWORD state, double timeoutMs)
{
    SC_HANDLE service = OpenServiceA(Manager(), name, SERVICE_QUERY_STATUS);
    if (service == NULL)
        return -1;
    double deadline = NowMs() + timeoutMs;
    double seen = -1;
    for (;;) {
        SERVICE_STATUS s;
        double now = NowMs();
        if (QueryServiceStatus(service, &s) && s.dwCurrentState == state) {
            seen = now;
            break;
        }
        if (now > deadline)
            break;
        Sleep(1);
    }
    CloseServiceHandle(service);
    return seen;
}

// Stops a service (if it runs), waits for its process to end, and deletes it.
inline void RemoveService(const char* name)
{
    SC_HANDLE service = OpenServiceA(Manager(), name, SERVICE_ALL_ACCESS);
    if (service == NULL)
        return;
    SERVICE_STATUS_PROCESS s = Status(name);
    if (s.dwCurrentState != 0 && s.dwCurrentState != SERVICE_STOPPED) {
        HANDLE process = s.dwProcessId ? OpenProcess(SYNCHRONIZE, FALSE, s.dwProcessId) : NULL;
        SERVICE_STATUS ignored;
        ControlService(service, SERVICE_CONTROL_STOP, &ignored);
        if (process != NULL) {
            WaitForSingleObject(process, 20000);
            CloseHandle(process);
        }
    }
    DeleteService(service);
    CloseServiceHandle(service);
}

// Installs a plain own-process service, started on demand.
inline bool CreatePlainService(const char* name, const std::string& binaryPath)
{
    SC_HANDLE service = CreateServiceA(Manager(), name, name, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_IGNORE, binaryPath.c_str(), NULL, NULL,
                                       NULL, NULL, NULL);
    if (service == NULL)
        return false;
    CloseServiceHandle(service);
    return true;
}

// Processes whose executable file is `exe` (case ignored).
inline int CountProcesses(const char* exe)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (_stricmp(entry.szExeFile, exe) == 0)
            ++count;
    CloseHandle(snapshot);
    return count;
}

// Whether this runs under Wine, whose ntdll exports its version.
inline bool UnderWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != NULL;
}

// Handles held by a process. GetProcessHandleCount first; Wine answers it for
// another process with 0, so the system's handle table is counted then.
inline DWORD HandleCount(HANDLE process, DWORD pid)
{
    DWORD count = 0;
    if (GetProcessHandleCount(process, &count) && count != 0)
        return count;
    struct Entry {
        ULONG ownerPid;
        BYTE objectType;
        BYTE flags;
        USHORT handle;
        PVOID object;
        ULONG access;
    };
    struct Table {
        ULONG count;
        Entry entries[1];
    };
    typedef LONG(WINAPI * Query)(ULONG, PVOID, ULONG, PULONG);
    Query query = (Query)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"),
                                               "NtQuerySystemInformation");
    if (query == NULL)
        return 0;
    const ULONG SYSTEM_HANDLE_INFORMATION = 16;
    const LONG INFO_LENGTH_MISMATCH = (LONG)0xC0000004;
    std::vector<char> buffer(1 << 20);
    ULONG needed = 0;
    LONG status;
    while ((status = query(SYSTEM_HANDLE_INFORMATION, buffer.data(), (ULONG)buffer.size(), &needed)) ==
           INFO_LENGTH_MISMATCH)
        buffer.resize(buffer.size() * 2);
    if (status != 0)
        return 0;
    const Table* table = (const Table*)buffer.data();
    for (ULONG i = 0; i < table->count; ++i)
        if (table->entries[i].ownerPid == pid)
            ++count;
    return count;
}

// Whether a Linux process runs in this Wine prefix (another prefix on the
// machine may run the same programs); true when the prefix is not known.
inline bool InOurPrefix(const char* pid)
{
    char prefix[MAX_PATH] = {0};
    if (GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix) == 0)
        return true;
    std::string environment = ReadFileBytes(std::string("Z:\\proc\\") + pid + "\\environ");
    std::string wanted = std::string("WINEPREFIX=") + prefix;
    wanted += '\0';
    return environment.compare(0, wanted.size(), wanted) == 0 ||
           environment.find('\0' + wanted) != std::string::npos;
}

// Under Wine each Windows process is a Linux process whose command line is
// the Windows one, one argument per field: finds the one of this prefix that
// runs `exe` (file name) with `argument` among its arguments (none: any). 0
// if not exactly one.
inline int FindLinuxProcess(const char* exe, const char* argument)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    int match = 0, matches = 0;
    do {
        int pid = atoi(found.cFileName);
        if (pid <= 0)
            continue;
        std::string path = std::string("Z:\\proc\\") + found.cFileName + "\\cmdline";
        FILE* f = fopen(path.c_str(), "rb");
        if (f == NULL)
            continue;
        char data[4096];
        size_t n = fread(data, 1, sizeof data - 1, f);
        fclose(f);
        data[n] = '\0';
        std::vector<std::string> args;
        for (size_t at = 0; at < n; at += args.back().size() + 1)
            args.emplace_back(data + at);
        if (args.empty())
            continue;
        const std::string& program = args[0];
        size_t slash = program.find_last_of("\\/");
        std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
        if (_stricmp(name.c_str(), exe) != 0)
            continue;
        bool hasArgument = argument == NULL;
        for (size_t i = 1; i < args.size() && !hasArgument; ++i)
            hasArgument = args[i] == argument;
        if (hasArgument && InOurPrefix(found.cFileName)) {
            match = pid;
            ++matches;
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return matches == 1 ? match : 0;
}

// CPU time (user + system, ms) of a Linux process, from /proc; -1 if unreadable.
inline double LinuxCpuMs(int pid)
{
    std::string path = "Z:\\proc\\" + std::to_string(pid) + "\\stat";
    FILE* f = fopen(path.c_str(), "rb");
    if (f == NULL)
        return -1;
    char data[1024];
    size_t n = fread(data, 1, sizeof data - 1, f);
    fclose(f);
    data[n] = '\0';
    // Fields 14 and 15, counted after the ")" that ends the name (field 2).
    const char* p = strrchr(data, ')');
    if (p == NULL)
        return -1;
    unsigned long long user = 0, system = 0;
    if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return -1;
    // Clock ticks of 10 ms, the Linux user-space tick.
    return (double)(user + system) * 10.0;
}

// A field of /proc/<pid>/status in KiB ("RssAnon", "VmRSS"); -1 if missing.
inline double LinuxStatusKiB(int pid, const char* field)
{
    std::string path = "Z:\\proc\\" + std::to_string(pid) + "\\status";
    std::string text = ReadFileBytes(path);
    std::string key = std::string("\n") + field + ":";
    size_t at = text.find(key);
    if (at == std::string::npos)
        return -1;
    return atof(text.c_str() + at + key.size());
}

// Folder of the running program, with a trailing backslash.
inline std::string ProgramDir()
{
    char path[MAX_PATH] = {0};
    GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string dir(path);
    return dir.substr(0, dir.find_last_of('\\') + 1);
}


// Mean, least and greatest of a series of measurements.
struct Series {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    double Mean() const
    {
        double sum = 0;
        for (double v : values)
            sum += v;
        return values.empty() ? 0 : sum / values.size();
    }
    double Min() const
    {
        double m = values.empty() ? 0 : values[0];
        for (double v : values)
            m = v < m ? v : m;
        return m;
    }
    double Max() const
    {
        double m = values.empty() ? 0 : values[0];
        for (double v : values)
            m = v > m ? v : m;
        return m;
    }
};

}  // namespace svcbench
