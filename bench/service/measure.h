// What the service benchmark and the service load runs measure with: a clock,
// series of figures, and another process's counters (its handles; under Wine,
// its Linux process's CPU time and memory). Running programs and the SCM calls
// come from the tests' Windows support library.
#pragma once
#include <windows.h>
#include "wintest.h"
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace svcbench {

using namespace wintest;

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

// Polls the SCM every millisecond until the service is in state: the time it
// was first seen so, or a negative value after timeoutMs.
inline double WhenState(const char* name, DWORD state, DWORD timeoutMs)
{
    return WaitForServiceState(name, state, timeoutMs, 1) ? NowMs() : -1;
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
    double Median() const
    {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        size_t n = sorted.size();
        if (n == 0)
            return 0;
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

}  // namespace svcbench
