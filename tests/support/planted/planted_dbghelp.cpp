// A dbghelp.dll that is not the system's, which a test puts beside
// ZelService.exe: a service that loads dbghelp through the standard search,
// whose first place is the program's own folder, gets this one, and its dump
// always fails.
#include <windows.h>

extern "C" __declspec(dllexport) BOOL WINAPI MiniDumpWriteDump(HANDLE, DWORD, HANDLE, int, void*, void*, void*)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
