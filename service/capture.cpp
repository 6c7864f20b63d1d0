// The monitor's output in a bounded file: the pipe between the monitor and the
// file, the thread that copies, and the file's parts (the current one and
// <file>.1, the one before it).
#include "capture.h"
#include "logfile.h"
#include "platform.h"
#include "registry.h"
#include "texts.h"
#include "textutil.h"

#include <stdio.h>
#include <string.h>

namespace {

const DWORD DEFAULT_LIMIT_KB = 10240;
// Room in the pipe and the copier's chunk: a monitor that writes in bursts
// goes on while the copier writes to disk.
const DWORD PIPE_SIZE = 65536;
const DWORD COPY_CHUNK = 65536;
// How long the end of service mode gives the copiers. Once the monitor's tree
// has ended, only what is left in its pipe remains to be copied.
const DWORD DRAIN_MS = 1000;

// The file that the copiers write, one at a time under OutputLock. Replaced at
// each launch with capture; closed at a launch without it and at the end.
CRITICAL_SECTION OutputLock;
bool OutputLockReady;
HANDLE OutputHandle;
char OutputName[TEXT_SIZE];             // as named in OutputFile
char OutputPath[TEXT_SIZE];             // its full path, fixed at the launch
char RotatedPath[TEXT_SIZE + 2];        // the same with ".1"
ULONGLONG OutputSize;
ULONGLONG OutputLimit;
// The output is discarded (until the next launch) once this is logged.
bool OutputLostLogged;

// Copiers that still read a pipe; CopiersIdle is set when there are none.
int CopiersRunning;
HANDLE CopiersIdle;

void CloseOutputFile()
{
    if (OutputHandle != NULL)
        CloseHandle(OutputHandle);
    OutputHandle = NULL;
}

// Under OutputLock. From here on, until the next launch, the output is discarded.
void LoseOutput(DWORD error)
{
    CloseOutputFile();
    if (!OutputLostLogged)
        WriteLog(LOG_OUTPUT_LOST, OutputName, error);
    OutputLostLogged = true;
}

// Under OutputLock. The current part becomes <file>.1, replacing the one
// before, and an empty file takes its place. A reader that holds the current
// part without sharing its deletion keeps it from moving: it then starts over
// in place, and the limit holds all the same.
void StartNewPart()
{
    CloseOutputFile();
    MoveFileExA(OutputPath, RotatedPath, MOVEFILE_REPLACE_EXISTING);
    HANDLE file = CreateFileA(OutputPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        LoseOutput(GetLastError());
        return;
    }
    OutputHandle = file;
    OutputSize = 0;
}

// Under OutputLock. Whatever comes, the file never grows past the limit: what
// does not fit goes into a new part.
void WriteBounded(const char* data, DWORD length)
{
    while (length > 0 && OutputHandle != NULL) {
        if (OutputSize >= OutputLimit) {
            StartNewPart();
            continue;
        }
        ULONGLONG room = OutputLimit - OutputSize;
        DWORD part = length < room ? length : (DWORD)room;
        DWORD written = 0;
        if (!WriteFile(OutputHandle, data, part, &written, NULL) || written == 0) {
            LoseOutput(GetLastError());
            return;
        }
        OutputSize += written;
        data += written;
        length -= written;
    }
}

// Under OutputLock. The line that begins the launch's part: whole, in a new
// part when it does not fit into the current one.
void WriteLaunchLine()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char line[100];
    int length = snprintf(line, sizeof line, OUTPUT_LAUNCH_LINE, now.wYear, now.wMonth, now.wDay, now.wHour,
                          now.wMinute, now.wSecond);
    if (length <= 0 || (size_t)length >= sizeof line)
        return;
    if (OutputHandle != NULL && OutputSize + (ULONGLONG)length > OutputLimit)
        StartNewPart();
    WriteBounded(line, (DWORD)length);
}

void CopierFinished()
{
    EnterCriticalSection(&OutputLock);
    if (--CopiersRunning == 0)
        SetEvent(CopiersIdle);
    LeaveCriticalSection(&OutputLock);
}

// Copies until every writer has closed its end of the pipe: the monitor and
// whatever of its tree inherited its output. Nobody waits for this thread.
DWORD WINAPI CopyOutput(LPVOID pipe)
{
    static_assert(COPY_CHUNK <= 65536, "the chunk lives on the copier's stack");
    char chunk[COPY_CHUNK];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile((HANDLE)pipe, chunk, sizeof chunk, &got, NULL))
            break;
        EnterCriticalSection(&OutputLock);
        WriteBounded(chunk, got);
        LeaveCriticalSection(&OutputLock);
    }
    CloseHandle((HANDLE)pipe);
    CopierFinished();
    return 0;
}

// Under OutputLock: opens the launch's file, appending; 0 or the error code.
DWORD OpenOutputFile(const char* name, DWORD limitKb)
{
    CloseOutputFile();
    OutputLostLogged = false;
    CopyText(OutputName, sizeof OutputName, name);
    // The full path now: a name without a folder lies in the working directory
    // of this launch, whatever the current directory is when a new part starts.
    DWORD length = GetFullPathNameA(name, sizeof OutputPath, OutputPath, NULL);
    if (length == 0)
        return GetLastError();
    if (length >= sizeof OutputPath)
        return ERROR_FILENAME_EXCED_RANGE;
    FormatText(RotatedPath, sizeof RotatedPath, "%s%s", OutputPath, OUTPUT_ROTATED_SUFFIX);
    // Not inheritable: the monitor gets the pipe, never the file. Readers may
    // follow it, and a new part may replace it, while it is open.
    HANDLE file = Win.CreateFileA(OutputPath, GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    LARGE_INTEGER size;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (!GetFileSizeEx(file, &size) || !SetFilePointerEx(file, zero, NULL, FILE_END)) {
        DWORD error = GetLastError();
        CloseHandle(file);
        return error;
    }
    OutputHandle = file;
    OutputSize = (ULONGLONG)size.QuadPart;
    OutputLimit = (ULONGLONG)limitKb * 1024;
    return 0;
}

// The monitor's ends: the pipe's write end and the null device, inheritable,
// and the list that makes them the only handles it inherits. 0 or the error code.
DWORD MakeMonitorHandles(CaptureLaunch* launch, HANDLE alsoInherited)
{
    SECURITY_ATTRIBUTES inheritable;
    inheritable.nLength = sizeof inheritable;
    inheritable.lpSecurityDescriptor = NULL;
    inheritable.bInheritHandle = TRUE;
    HANDLE input = Win.CreateFileA(OUTPUT_NULL_DEVICE, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, NULL);
    if (input == INVALID_HANDLE_VALUE)
        return GetLastError();
    launch->input = input;
    // Both ends are made not inheritable, and only the monitor's is then
    // made so: the service's own end must never reach a later monitor.
    if (!Win.CreatePipe(&launch->pipe, &launch->output, NULL, PIPE_SIZE)) {
        launch->pipe = NULL;
        launch->output = NULL;
        return GetLastError();
    }
    if (!Win.SetHandleInformation(launch->output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return GetLastError();
    SIZE_T room = sizeof launch->handleListRoom;
    LPPROC_THREAD_ATTRIBUTE_LIST list = (LPPROC_THREAD_ATTRIBUTE_LIST)launch->handleListRoom;
    if (!Win.InitializeProcThreadAttributeList(list, 1, 0, &room))
        return GetLastError();
    launch->handleList = list;
    launch->inherited[0] = launch->output;
    launch->inherited[1] = launch->input;
    size_t count = 2;
    if (alsoInherited != NULL)
        launch->inherited[count++] = alsoInherited;
    // The list keeps a pointer to the array, which lives as long as the launch.
    if (!Win.UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, launch->inherited,
                                       count * sizeof(HANDLE), NULL, NULL))
        return GetLastError();
    return 0;
}

// The service's copies of the monitor's ends and the handle list.
void ReleaseMonitorEnds(CaptureLaunch* launch)
{
    if (launch->handleList != NULL)
        DeleteProcThreadAttributeList(launch->handleList);
    launch->handleList = NULL;
    if (launch->output != NULL)
        CloseHandle(launch->output);
    launch->output = NULL;
    if (launch->input != NULL)
        CloseHandle(launch->input);
    launch->input = NULL;
}

}  // namespace

void InitCapture()
{
    if (!OutputLockReady) {
        InitializeCriticalSection(&OutputLock);
        CopiersIdle = CreateEventA(NULL, TRUE, TRUE, NULL);
        OutputLockReady = true;
    }
    OutputHandle = NULL;
    OutputLostLogged = false;
    CopiersRunning = 0;
    SetEvent(CopiersIdle);
}

bool OpenCapture(const char* keyPath, CaptureLaunch* launch, HANDLE alsoInherited)
{
    ZeroMemory(launch, sizeof *launch);
    char name[TEXT_SIZE] = {0};
    DWORD size = TEXT_SIZE;
    bool named = ReadRegistryString(name, &size, HKEY_LOCAL_MACHINE, keyPath, VALUE_OUTPUT_FILE) == 0 &&
                 name[0] != '\0';
    if (!named) {
        // A launch without capture: what an earlier monitor left is not kept.
        EnterCriticalSection(&OutputLock);
        CloseOutputFile();
        LeaveCriticalSection(&OutputLock);
        return false;
    }
    CopyText(launch->file, sizeof launch->file, name);
    DWORD limitKb = 0;
    if (ReadRegistryDword(&limitKb, HKEY_LOCAL_MACHINE, keyPath, VALUE_OUTPUT_LIMIT_KB) != 0 || limitKb == 0)
        limitKb = DEFAULT_LIMIT_KB;

    EnterCriticalSection(&OutputLock);
    DWORD error = OpenOutputFile(name, limitKb);
    LeaveCriticalSection(&OutputLock);
    if (error == 0)
        error = MakeMonitorHandles(launch, alsoInherited);
    if (error != 0) {
        DropCapture(launch);
        WriteLog(LOG_OUTPUT_NOT_KEPT, name, error);
        return false;
    }
    return true;
}

void SetCaptureStartup(CaptureLaunch* launch, STARTUPINFOEXA* startup)
{
    startup->StartupInfo.cb = sizeof *startup;
    startup->StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup->StartupInfo.hStdInput = launch->input;
    startup->StartupInfo.hStdOutput = launch->output;
    startup->StartupInfo.hStdError = launch->output;
    startup->lpAttributeList = launch->handleList;
}

void BeginCapture(CaptureLaunch* launch)
{
    if (launch->pipe == NULL)
        return;
    // Only the monitor's tree holds the write end now: the pipe ends when it does.
    ReleaseMonitorEnds(launch);
    EnterCriticalSection(&OutputLock);
    // Written before the copier starts: the monitor's first output waits in the pipe.
    WriteLaunchLine();
    if (CopiersRunning++ == 0)
        ResetEvent(CopiersIdle);
    LeaveCriticalSection(&OutputLock);
    HANDLE copier = Win.CreateThread(NULL, 0, CopyOutput, launch->pipe, 0, NULL);
    if (copier == NULL) {
        DWORD error = GetLastError();
        // Without a reader the monitor's writes fail instead of blocking it.
        CloseHandle(launch->pipe);
        launch->pipe = NULL;
        CopierFinished();
        EnterCriticalSection(&OutputLock);
        LoseOutput(error);
        LeaveCriticalSection(&OutputLock);
        return;
    }
    CloseHandle(copier);
    launch->pipe = NULL;
}

void DropCapture(CaptureLaunch* launch)
{
    ReleaseMonitorEnds(launch);
    if (launch->pipe != NULL)
        CloseHandle(launch->pipe);
    launch->pipe = NULL;
    EnterCriticalSection(&OutputLock);
    CloseOutputFile();
    LeaveCriticalSection(&OutputLock);
}

void EndCapture()
{
    WaitForSingleObject(CopiersIdle, DRAIN_MS);
    EnterCriticalSection(&OutputLock);
    CloseOutputFile();
    LeaveCriticalSection(&OutputLock);
}
