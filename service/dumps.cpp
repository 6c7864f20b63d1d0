// Minidumps of a hung monitor's tree: the folder, the files of the latest
// hangs kept, the room checked, and the dumps written on a thread of their own
// so that a stop or the bound never waits for one.
#include "dumps.h"
#include "history.h"
#include "eventlog.h"
#include "logfile.h"
#include "platform.h"
#include "registry.h"
#include "state.h"
#include "texts.h"
#include "textutil.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace {

const int MAX_DUMPED = 4;
const DWORD DEFAULT_KEPT = 3;
// Room that must stay free on the volume: 1 GB, and five times the largest
// dump kept.
const ULONGLONG MIN_FREE_BYTES = 1ULL << 30;
const ULONGLONG FREE_PER_DUMP = 5;
const int MAX_HANGS_SEEN = 256;
const int STAMP_SIZE = 16;   // "yyyymmdd-hhmmss"
// The thread list with stacks and the module list (always), thread info and
// handle data; not the full memory, so that a dump stays small.
const MINIDUMP_TYPE DUMP_KIND =
    (MINIDUMP_TYPE)(MiniDumpWithHandleData | MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules);

// One hang's dumps, shared by the watcher and the thread that writes them;
// the last of the two to let go frees it.
struct DumpWork {
    volatile LONG users;
    volatile LONG abandoned;
    HANDLE folder;   // held while the dumps are written
    int count;
    HANDLE processes[MAX_DUMPED];
    DWORD ids[MAX_DUMPED];
    char paths[MAX_DUMPED][TEXT_SIZE];
};

void Release(DumpWork* work)
{
    if (InterlockedDecrement(&work->users) != 0)
        return;
    for (int i = 0; i < work->count; ++i)
        CloseHandle(work->processes[i]);
    CloseHandle(work->folder);
    HeapFree(GetProcessHeap(), 0, work);
}

// The service's name as part of a file name: anything but letters, digits,
// '.', '_' and '-' becomes '_' (a ':' would name a stream of another file).
void FileNamePart(char* out, size_t outSize, const char* name)
{
    size_t i = 0;
    for (; name[i] != '\0' && i + 1 < outSize; ++i) {
        unsigned char c = (unsigned char)name[i];
        out[i] = (isalnum(c) || c == '.' || c == '_' || c == '-') ? (char)c : '_';
    }
    out[i] = '\0';
}

// Whether the entry is a dump of this service, "<part>-yyyymmdd-hhmmss-<pid>.dmp",
// a file of its own (no folder, no link); stamp receives "yyyymmdd-hhmmss".
bool IsDumpFile(const WIN32_FIND_DATAA& found, const char* part, char* stamp)
{
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return false;
    const char* name = found.cFileName;
    size_t length = strlen(part);
    if (_strnicmp(name, part, length) != 0 || name[length] != '-')
        return false;
    const char* p = name + length + 1;
    for (int i = 0; i < STAMP_SIZE - 1; ++i)
        if (i == 8 ? p[i] != '-' : !isdigit((unsigned char)p[i]))
            return false;
    if (p[STAMP_SIZE - 1] != '-')
        return false;
    const char* q = p + STAMP_SIZE;
    int digits = 0;
    for (; isdigit((unsigned char)*q); ++q)
        ++digits;
    if (digits == 0 || digits > 10 || _stricmp(q, ".dmp") != 0)
        return false;
    memcpy(stamp, p, STAMP_SIZE - 1);
    stamp[STAMP_SIZE - 1] = '\0';
    return true;
}

int CompareStamps(const void* a, const void* b)
{
    return strcmp((const char*)a, (const char*)b);
}

void WriteOneDump(DumpWork* work, int i)
{
    const char* path = work->paths[i];
    DWORD id = work->ids[i];
    // A new name only (so never a link found there), not shared; the file
    // inherits the folder's list.
    HANDLE file = Win.CreateFileA(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, NULL, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        WriteLog(LOG_DUMP_FAILED, id, GetLastError());
        return;
    }
    // Deleted with its handle until it is complete: a dump cut off by a stop,
    // the bound or the service's end leaves nothing half-written.
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    bool pending = SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
    BOOL written = Win.MiniDumpWriteDump(work->processes[i], id, file, DUMP_KIND, NULL, NULL, NULL);
    // The writer's error is an HRESULT.
    DWORD error = written ? 0 : GetLastError();
    // A stop or the bound came meanwhile: whatever the writer made of it, the
    // dump goes.
    bool abandoned = work->abandoned != 0;
    if (abandoned)
        written = FALSE;
    LARGE_INTEGER size;
    size.QuadPart = 0;
    if (written) {
        GetFileSizeEx(file, &size);
        disposition.DeleteFile = FALSE;
        if (pending && !SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) {
            written = FALSE;
            error = GetLastError();
        }
    }
    CloseHandle(file);
    if (!written) {
        if (!pending)
            DeleteFileA(path);
        if (abandoned)
            WriteLog(LOG_DUMP_ABANDONED, id);
        else
            WriteLog(LOG_DUMP_FAILED, id, error);
        return;
    }
    WriteLog(LOG_DUMP_WRITTEN, id, path, (unsigned long long)size.QuadPart);
    HistoryDump(path);
    char event[TEXT_SIZE] = {0};
    FormatText(event, sizeof event, EVENT_DUMP_WRITTEN, id, path, (unsigned long long)size.QuadPart);
    LogEvent(ServiceName, EVENT_INFO_ID, EVENTLOG_INFORMATION_TYPE, event);
}

DWORD WINAPI WriteDumps(LPVOID parameter)
{
    DumpWork* work = (DumpWork*)parameter;
    for (int i = 0; i < work->count && !work->abandoned; ++i)
        WriteOneDump(work, i);
    Release(work);
    return 0;
}

// The console host that Windows starts for a console of the tree's own runs
// in the job too: its dump would hold nothing of the monitor, and it must not
// take the place of one of the monitor's processes.
bool IsConsoleHost(HANDLE process)
{
    char image[MAX_PATH];
    DWORD size = sizeof image;
    if (!QueryFullProcessImageNameA(process, 0, image, &size))
        return false;
    const char* name = strrchr(image, '\\');
    return _stricmp(name != NULL ? name + 1 : image, "conhost.exe") == 0;
}

// Adds a process (its handle now the work's) with its file's name.
void AddProcess(DumpWork* work, HANDLE process, DWORD id, const char* folder, const char* part,
                const SYSTEMTIME& at)
{
    int i = work->count;
    if (!FormatText(work->paths[i], TEXT_SIZE, DUMP_FILE_FORMAT, folder, part, at.wYear, at.wMonth, at.wDay,
                    at.wHour, at.wMinute, at.wSecond, (unsigned long)id)) {
        WriteLog(LOG_DUMP_FAILED, id, ERROR_FILENAME_EXCED_RANGE);
        CloseHandle(process);
        return;
    }
    work->processes[i] = process;
    work->ids[i] = id;
    work->count = i + 1;
}

// The monitor first, then the other processes of its job (a launcher's JVM).
void AddTree(DumpWork* work, HANDLE monitor, DWORD monitorId, HANDLE job, const char* folder)
{
    char part[TEXT_SIZE];
    FileNamePart(part, sizeof part, ServiceName);
    SYSTEMTIME at;
    GetSystemTime(&at);
    HANDLE own = NULL;
    if (DuplicateHandle(GetCurrentProcess(), monitor, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
        AddProcess(work, own, monitorId, folder, part, at);
    else
        WriteLog(LOG_DUMP_FAILED, monitorId, GetLastError());
    if (job == NULL)
        return;
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[63];
    } ids;
    ZeroMemory(&ids, sizeof ids);
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, NULL) &&
        GetLastError() != ERROR_MORE_DATA)
        return;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList && i < 64 && work->count < MAX_DUMPED; ++i) {
        DWORD id = (DWORD)ids.list.ProcessIdList[i];
        if (id == monitorId)
            continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE, id);
        if (process == NULL)
            continue;
        // The id may have passed to another process since the list was read.
        BOOL inJob = FALSE;
        if (IsProcessInJob(process, job, &inJob) && inJob && !IsConsoleHost(process))
            AddProcess(work, process, id, folder, part, at);
        else
            CloseHandle(process);
    }
}

}  // namespace

bool OpenDumpsFolder(char* folder, size_t folderSize, HANDLE* held)
{
    *held = INVALID_HANDLE_VALUE;
    folder[0] = '\0';
    // Beside the log, in the program's folder. A log in the current directory
    // (the monitor's working directory) gives no folder the service may trust.
    const char* slash = strrchr(LogFileName, '\\');
    char parent[TEXT_SIZE] = {0};
    if (slash != NULL)
        memcpy(parent, LogFileName, (size_t)(slash - LogFileName));
    if (slash == NULL || !FormatText(folder, folderSize, "%s\\%s", parent, DUMPS_FOLDER_NAME)) {
        WriteLog(LOG_DUMPS_NO_FOLDER, DUMPS_FOLDER_NAME, ERROR_BAD_PATHNAME);
        return false;
    }
    PSECURITY_DESCRIPTOR rules = NULL;
    if (!Win.ConvertStringSecurityDescriptorToSecurityDescriptorA(DUMPS_FOLDER_RULES, SDDL_REVISION_1, &rules,
                                                                  NULL)) {
        WriteLog(LOG_DUMPS_NO_FOLDER, folder, GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES security;
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = rules;
    security.bInheritHandle = FALSE;
    // A name that exists, a link included, is not made again: it is opened
    // as itself below.
    BOOL made = Win.CreateDirectoryA(folder, &security);
    DWORD error = made ? 0 : GetLastError();
    LocalFree(rules);
    if (!made && error != ERROR_ALREADY_EXISTS) {
        WriteLog(LOG_DUMPS_NO_FOLDER, folder, error);
        return false;
    }
    // Held without FILE_SHARE_DELETE: while dumps are written it cannot be
    // renamed and replaced by a link.
    HANDLE handle = Win.CreateFileA(folder, FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        WriteLog(LOG_DUMPS_NO_FOLDER, folder, GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    ZeroMemory(&info, sizeof info);
    bool known = GetFileInformationByHandle(handle, &info) != FALSE;
    // Wine shows its links to folders only by their path.
    DWORD attributes = GetFileAttributesA(folder);
    if (!known || attributes == INVALID_FILE_ATTRIBUTES ||
        ((info.dwFileAttributes | attributes) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(handle);
        WriteLog(LOG_DUMPS_LINK, folder);
        return false;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        WriteLog(LOG_DUMPS_NO_FOLDER, folder, ERROR_DIRECTORY);
        return false;
    }
    *held = handle;
    return true;
}

void TrimDumps(const char* folder, DWORD kept, ULONGLONG* largest)
{
    *largest = 0;
    char part[TEXT_SIZE];
    FileNamePart(part, sizeof part, ServiceName);
    char pattern[TEXT_SIZE];
    if (!FormatText(pattern, sizeof pattern, DUMP_FILE_PATTERN, folder, part))
        return;
    // The hangs found, by their time (UTC: it sorts as it passes).
    static char stamps[MAX_HANGS_SEEN][STAMP_SIZE];
    int count = 0;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        char stamp[STAMP_SIZE];
        if (!IsDumpFile(found, part, stamp))
            continue;
        bool known = false;
        for (int i = 0; i < count && !known; ++i)
            known = strcmp(stamps[i], stamp) == 0;
        if (!known && count < MAX_HANGS_SEEN)
            memcpy(stamps[count++], stamp, STAMP_SIZE);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    qsort(stamps, (size_t)count, STAMP_SIZE, CompareStamps);
    // Every hang older than the newest kept - 1 goes, to make room for this one.
    long long drop = (long long)count - ((long long)kept - 1);
    const char* oldestKept = drop <= 0 ? "" : drop < count ? stamps[drop] : "~";

    search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        char stamp[STAMP_SIZE];
        if (!IsDumpFile(found, part, stamp))
            continue;
        ULONGLONG size = ((ULONGLONG)found.nFileSizeHigh << 32) | found.nFileSizeLow;
        if (strcmp(stamp, oldestKept) >= 0) {
            if (size > *largest)
                *largest = size;
            continue;
        }
        char path[TEXT_SIZE];
        if (!FormatText(path, sizeof path, "%s\\%s", folder, found.cFileName))
            continue;
        if (!DeleteFileA(path))
            WriteLog(LOG_DUMP_NOT_DELETED, path, GetLastError());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

DWORD WriteHangDumps(HANDLE monitor, DWORD monitorId, HANDLE job, HANDLE stopSignal)
{
    DWORD kept = DEFAULT_KEPT;
    char keyPath[TEXT_SIZE];
    if (FormatText(keyPath, sizeof keyPath, PARAMETERS_KEY_FORMAT, ServiceName)) {
        DWORD value = 0;
        if (ReadRegistryDword(&value, HKEY_LOCAL_MACHINE, keyPath, VALUE_HANG_DUMPS) == 0)
            kept = value;
    }
    if (kept == 0)
        return 0;
    char folder[TEXT_SIZE];
    HANDLE held;
    if (!OpenDumpsFolder(folder, sizeof folder, &held))
        return 0;
    ULONGLONG largest = 0;
    TrimDumps(folder, kept, &largest);
    ULARGE_INTEGER available;
    if (Win.GetDiskFreeSpaceExA(folder, &available, NULL, NULL)) {
        ULONGLONG needed = FREE_PER_DUMP * largest > MIN_FREE_BYTES ? FREE_PER_DUMP * largest : MIN_FREE_BYTES;
        if (available.QuadPart < needed) {
            WriteLog(LOG_DUMPS_NO_ROOM, folder, (unsigned long long)(available.QuadPart >> 20),
                     (unsigned long long)(needed >> 20));
            // Every hang from now on goes without its dumps: the Event Viewer says so too.
            char event[2 * TEXT_SIZE] = {0};
            FormatText(event, sizeof event, EVENT_DUMPS_NO_ROOM, folder,
                       (unsigned long long)(available.QuadPart >> 20), (unsigned long long)(needed >> 20));
            LogEvent(ServiceName, EVENT_HANG_ID, EVENTLOG_WARNING_TYPE, event);
            CloseHandle(held);
            return 0;
        }
    }

    DumpWork* work = (DumpWork*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DumpWork));
    if (work == NULL) {
        WriteLog(LOG_DUMP_FAILED, monitorId, ERROR_NOT_ENOUGH_MEMORY);
        CloseHandle(held);
        return 0;
    }
    work->users = 2;
    work->folder = held;
    AddTree(work, monitor, monitorId, job, folder);
    HANDLE thread = Win.CreateThread(NULL, 0, WriteDumps, work, 0, NULL);
    if (thread == NULL) {
        WriteLog(LOG_DUMP_FAILED, monitorId, GetLastError());
        work->users = 1;
        Release(work);
        return 0;
    }
    HANDLE objects[2] = {thread, stopSignal};
    DWORD woken = WaitForMultipleObjects(2, objects, FALSE, HANG_DUMPS_BOUND_MS);
    if (woken != WAIT_OBJECT_0) {
        // The dump under way fails once the tree is ended, and is deleted.
        InterlockedExchange(&work->abandoned, 1);
        if (woken == WAIT_TIMEOUT)
            WriteLog(LOG_DUMPS_OUT_OF_TIME, (unsigned long)(HANG_DUMPS_BOUND_MS / 1000));
    }
    CloseHandle(thread);
    Release(work);
    return woken == WAIT_OBJECT_0 + 1 ? woken : 0;
}
