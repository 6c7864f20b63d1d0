// Programs started without waiting, and the processes that run.
#include "wintest.h"

#include <tlhelp32.h>
#include <string.h>

#include <algorithm>

namespace wintest {

// A call uses the handle up: process is closed and set to NULL, so ok() turns false and a second
// Wait returns 0xFFFFFFFF at once. A run ended by force gives the same value, because its exit
// code is not read on that path.
DWORD Started::Wait(DWORD timeoutMs)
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

Started StartProgram(const std::string& commandLine, const char* dir)
{
    // The TRUE makes the NUL handle inheritable, without which the child could not use it as its
    // standard handles.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, NULL);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = nul;
    si.hStdError = nul;
    PROCESS_INFORMATION pi;
    // CreateProcessA takes a non-const command line, so it gets a writable, zero-terminated copy.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    Started s;
    if (CreateProcessA(NULL, line.data(), NULL, NULL, TRUE, 0, NULL, dir, &si, &pi)) {
        // Only the process handle is kept; it passes to the Started, whose Wait closes it.
        CloseHandle(pi.hThread);
        s.process = pi.hProcess;
    } else if (OnStartFailure != nullptr) {
        // GetLastError is read here, before the CloseHandle below can change it.
        OnStartFailure(StartFailure(commandLine, GetLastError()));
    }
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    return s;
}

int CountProcesses(const char* exe)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    PROCESSENTRY32 entry;
    // Process32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (_stricmp(entry.szExeFile, exe) == 0)
            ++count;
    CloseHandle(snapshot);
    return count;
}

std::vector<DWORD> ProcessIds(const char* exe)
{
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (_stricmp(entry.szExeFile, exe) == 0)
            ids.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    // The snapshot promises no order by id.
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool UnderWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != NULL;
}

}  // namespace wintest
