// The monitor's output in a bounded file: the pipe between the monitor and the
// file, the thread that copies, and the file's parts (the current one and
// <file>.1, the one before it).
#include "capture.h"
#include "folder_trust.h"
#include "logfile.h"
#include "platform.h"
#include "registry.h"
#include "texts.h"
#include "textutil.h"

#include <ctype.h>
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
// The folders of OutputPath from its root down, held open from the launch on,
// in a way that lets nobody rename or replace them: a folder found to be no
// link stays so. Every part of a path is at least a character and a backslash.
HANDLE OutputFolders[TEXT_SIZE / 2 + 1];
int OutputFolderCount;
// The protected list of a file that the capture creates.
PSECURITY_DESCRIPTOR OutputSecurity;
// Where the path met a link or a junction, when that refused the file.
char OutputLink[TEXT_SIZE];

// Copiers that still read a pipe; CopiersIdle is set when there are none.
int CopiersRunning;
HANDLE CopiersIdle;

void CloseOutputFile()
{
    if (OutputHandle != NULL)
        CloseHandle(OutputHandle);
    OutputHandle = NULL;
}

// Under OutputLock: the file, its folders and its list, at a launch without
// capture or with another file, and at the end.
void ReleaseOutput()
{
    CloseOutputFile();
    while (OutputFolderCount > 0)
        CloseHandle(OutputFolders[--OutputFolderCount]);
    if (OutputSecurity != NULL)
        LocalFree(OutputSecurity);
    OutputSecurity = NULL;
}

// SYSTEM and the Administrators full control, the service's account modify
// (FILE_GENERIC_READ, _WRITE, _EXECUTE and DELETE), nothing inherited, so
// that no other user reads what the monitor prints. 0 or the error code.
DWORD MakeOutputSecurity()
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return GetLastError();
    union {
        TOKEN_USER user;
        BYTE room[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } account;
    DWORD size = 0;
    BOOL got = GetTokenInformation(token, TokenUser, &account, sizeof account, &size);
    DWORD error = got ? 0 : GetLastError();
    CloseHandle(token);
    if (!got)
        return error;
    char* sid = NULL;
    if (!ConvertSidToStringSidA(account.user.User.Sid, &sid))
        return GetLastError();
    // Room for the longest SID's text (15 parts of up to 10 digits).
    char sddl[300];
    // LocalSystem is SYSTEM already.
    bool system = strcmp(sid, "S-1-5-18") == 0;
    bool made = FormatText(sddl, sizeof sddl, "D:P(A;;FA;;;SY)(A;;FA;;;BA)%s%s%s", system ? "" : "(A;;0x1301bf;;;",
                           system ? "" : sid, system ? "" : ")");
    LocalFree(sid);
    // An empty text would make a list that lets everyone in.
    if (!made)
        return ERROR_INSUFFICIENT_BUFFER;
    if (!Win.ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &OutputSecurity, NULL)) {
        OutputSecurity = NULL;
        return GetLastError();
    }
    return 0;
}

// Whether what the handle holds, opened as itself, is a link: a reparse point
// (a junction, a symbolic link) or a file of more than one name. Wine shows its
// links to folders only by their path.
bool IsLink(HANDLE handle, const char* path)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return true;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return true;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && info.nNumberOfLinks > 1)
        return true;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Under OutputLock: opens and holds every folder of OutputPath from its root
// down, each as itself, never through a link. A folder opened with a right
// that takes part in sharing (FILE_TRAVERSE), and without FILE_SHARE_DELETE,
// cannot be renamed or deleted while it is held: a folder found to be no
// link stays so. 0 or the error code; a link found is named in OutputLink.
DWORD HoldFolders()
{
    size_t root = TrustedRootLength(OutputPath);
    char folder[TEXT_SIZE];
    const FolderCalls calls = {Win.CreateFileA, Win.GetSecurityInfo, Win.SetSecurityInfo};
    for (size_t i = root - 1; OutputPath[i] != '\0'; ++i) {
        if (OutputPath[i] != '\\')
            continue;
        // The root keeps its backslash.
        size_t cut = i + 1 == root ? root : i;
        memcpy(folder, OutputPath, cut);
        folder[cut] = '\0';
        DWORD error = 0;
        char why[FOLDER_WHY_SIZE];
        HANDLE handle = OpenFolderAsItself(calls, folder, FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, &error, why, sizeof why);
        if (handle == INVALID_HANDLE_VALUE) {
            if (error == ERROR_CANT_ACCESS_FILE)
                CopyText(OutputLink, sizeof OutputLink, folder);
            // As a file in a folder that does not exist.
            return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
        }
        // Room for every level of the longest full path; a path of empty
        // levels is refused rather than held in part.
        if (OutputFolderCount == (int)(sizeof OutputFolders / sizeof OutputFolders[0])) {
            CloseHandle(handle);
            return ERROR_FILENAME_EXCED_RANGE;
        }
        OutputFolders[OutputFolderCount++] = handle;
    }
    return 0;
}

// Under OutputLock: opens OutputPath as itself, created with the protected
// list when missing, at its end or emptied. 0 or the error code; a link is
// named in OutputLink and gives ERROR_CANT_ACCESS_FILE.
DWORD OpenPart(bool empty)
{
    SECURITY_ATTRIBUTES security;
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = OutputSecurity;
    security.bInheritHandle = FALSE;
    // Not inheritable: the monitor gets the pipe, never the file. Readers may
    // follow it, and a new part may replace it, while it is open.
    HANDLE file = Win.CreateFileA(OutputPath, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    // Checked by what the handle holds: a file reached through a folder
    // other than the one held is not the one asked for.
    if (IsLink(file, OutputPath) || OutputFolderCount == 0 ||
        !LiesIn(file, OutputFolders[OutputFolderCount - 1])) {
        CloseHandle(file);
        CopyText(OutputLink, sizeof OutputLink, OutputPath);
        return ERROR_CANT_ACCESS_FILE;
    }
    LARGE_INTEGER size;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    bool placed = empty ? SetFilePointerEx(file, zero, NULL, FILE_BEGIN) && SetEndOfFile(file)
                        : GetFileSizeEx(file, &size) && SetFilePointerEx(file, zero, NULL, FILE_END);
    if (!placed) {
        DWORD error = GetLastError();
        CloseHandle(file);
        return error;
    }
    OutputHandle = file;
    OutputSize = empty ? 0 : (ULONGLONG)size.QuadPart;
    return 0;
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
    DWORD error = OpenPart(true);
    if (error != 0)
        LoseOutput(error);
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
DWORD OpenOutputFile(const char* name, const char* workingDirectory, DWORD limitKb)
{
    ReleaseOutput();
    OutputLostLogged = false;
    OutputLink[0] = '\0';
    CopyText(OutputName, sizeof OutputName, name);
    // The full path now: a name that is not a full path lies in the working
    // directory, even when the service could not make it current, whatever the
    // current directory is when a new part starts.
    bool full = (isalpha((unsigned char)name[0]) && name[1] == ':' && (name[2] == '\\' || name[2] == '/')) ||
                ((name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/'));
    char joined[2 * TEXT_SIZE];
    if (!FormatText(joined, sizeof joined, full ? "%s%s" : "%s\\%s", full ? "" : workingDirectory, name))
        return ERROR_FILENAME_EXCED_RANGE;
    DWORD length = GetFullPathNameA(joined, sizeof OutputPath, OutputPath, NULL);
    if (length == 0)
        return GetLastError();
    if (length >= sizeof OutputPath)
        return ERROR_FILENAME_EXCED_RANGE;
    FormatText(RotatedPath, sizeof RotatedPath, "%s%s", OutputPath, OUTPUT_ROTATED_SUFFIX);
    OutputLimit = (ULONGLONG)limitKb * 1024;
    // \\?\ and \\.\ forms skip the normalisation the link checks rely on.
    if (TrustedRootLength(OutputPath) == 0)
        return ERROR_BAD_PATHNAME;
    DWORD error = MakeOutputSecurity();
    if (error == 0)
        error = HoldFolders();
    if (error == 0)
        error = OpenPart(false);
    return error;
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
    OutputFolderCount = 0;
    OutputSecurity = NULL;
    OutputLostLogged = false;
    CopiersRunning = 0;
    SetEvent(CopiersIdle);
}

bool OpenCapture(const char* keyPath, const char* workingDirectory, CaptureLaunch* launch,
                 HANDLE alsoInherited)
{
    ZeroMemory(launch, sizeof *launch);
    char name[TEXT_SIZE] = {0};
    DWORD size = TEXT_SIZE;
    bool named = ReadRegistryString(name, &size, HKEY_LOCAL_MACHINE, keyPath, VALUE_OUTPUT_FILE) == 0 &&
                 name[0] != '\0';
    if (!named) {
        // A launch without capture: what an earlier monitor left is not kept.
        EnterCriticalSection(&OutputLock);
        ReleaseOutput();
        LeaveCriticalSection(&OutputLock);
        return false;
    }
    CopyText(launch->file, sizeof launch->file, name);
    DWORD limitKb = 0;
    if (ReadRegistryDword(&limitKb, HKEY_LOCAL_MACHINE, keyPath, VALUE_OUTPUT_LIMIT_KB) != 0 || limitKb == 0)
        limitKb = DEFAULT_LIMIT_KB;

    // The copier of an earlier launch may still start a new part meanwhile.
    char link[TEXT_SIZE] = {0};
    EnterCriticalSection(&OutputLock);
    DWORD error = OpenOutputFile(name, workingDirectory, limitKb);
    CopyText(link, sizeof link, OutputLink);
    LeaveCriticalSection(&OutputLock);
    if (error == 0)
        error = MakeMonitorHandles(launch, alsoInherited);
    if (error != 0) {
        DropCapture(launch);
        if (link[0] != '\0')
            WriteLog(LOG_OUTPUT_ON_LINK, name, link);
        else if (error == ERROR_BAD_PATHNAME)
            WriteLog(LOG_OUTPUT_PATH_FORM, name);
        else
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
    ReleaseOutput();
    LeaveCriticalSection(&OutputLock);
}

void EndCapture()
{
    WaitForSingleObject(CopiersIdle, DRAIN_MS);
    EnterCriticalSection(&OutputLock);
    ReleaseOutput();
    LeaveCriticalSection(&OutputLock);
}
