// Stand-in for the Java monitor in the service tests: records how it was
// started, then behaves as its words say.
//
// The service passes the monitor's parameters inside one pair of double
// quotes, so the words may arrive as one argument with blanks in it; every
// argument is split into words at blanks.
//
//   record=<path>   append what this launch saw to that file (required)
//   obey [code]     end with code (default 0) once Zelmonit.stp appears in the
//                   current directory
//   ignore          never end by itself
//   exit <ms> <code>  end by itself after ms milliseconds with code
//                   (decimal or 0x hexadecimal, e.g. 0xC0000005)
//   now [code]      end at once
//   child           start a child of its own first: this program again, with
//                   "ignore" and no record, so it never ends by itself (as a
//                   JVM started by a launcher that does not watch the stop
//                   file); then go on with the next words
//   earlychild      start that child before main, from a TLS callback: the
//                   very first code of the process that is not the loader's
//   print           write "standin out 1" to standard output, "standin err 2"
//                   to standard error and "standin out 3" to standard output,
//                   each line flushed at once; then go on
//   flood <MB>      write MB megabytes (MiB) to standard output as fast as it
//                   can, in lines "flood <number, 8 digits> x...x" of 64 bytes
//                   with their line end, then the line "flood done"; then go
//                   on. 0: never stop writing
//   nullflood <MB>  the same into the null device, opened by the stand-in
//   handles         record the handles it holds that are files, pipes or
//                   devices, one line each (below)
//   calls <ms> <n>  load zellib.dll and the QORAPP double from beside this
//                   program and, through the tests' JNI environment, call a
//                   native (createContextNative) every ms milliseconds, n times
//                   (0: for ever); then go on
//   threads <n>     start threads until the process has n (each waits for
//                   ever), record "threads <n>"; then go on
//   stall           load them likewise and start a thread whose native
//                   (instanceAttachNative) never comes back from the double;
//                   go on once it is stuck there
//
// The record is a block of lines per launch:
//   launch
//   commandline=<GetCommandLine>
//   directory=<current directory>
//   QORINSTANCE=<value>  or  QORINSTANCE absent
//   stopfile=present|absent   (Zelmonit.stp in the current directory at start)
//   pid=<process id>
//   job=yes|no|unknown        (whether it runs in a job object: IsProcessInJob)
// then "child=<process id>" (or "child failed <error>") for "child", and, for
// "earlychild", "earlyjob=yes|no|unknown" (whether the stand-in was in a job
// when it started that child) and "child=..." as above; for "handles",
// "handle disk <path>", "handle pipe" or "handle char" per handle, then
// "stdin=<kind>", "stdout=<kind>" and "stderr=<kind>" (kind: disk, pipe, char, none) and
// "stdout and stderr the same handle" where they are, and "progress handle
// held" where ZEL_PROGRESS_HANDLE names a handle it holds; for "flood" and
// "nullflood", "flood done in <ms> ms" once written; "calls stopped <tick>"
// after the last call of "calls", "stallthread=<thread id>" and "stalled <tick>"
// once the call of "stall" is stuck (GetTickCount, the clock the tests read), or "zellib failed
// <error>"; and, when it ends by itself, "end <code>" or "stopfile seen".
#include <windows.h>
#include <stdio.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fakejni.h"

#ifdef _WIN64
#define NATIVE(method, bytes) "Java_com_moravex_velmar_zel_ZelMonitor_" method
#else
#define NATIVE(method, bytes) "_Java_com_moravex_velmar_zel_ZelMonitor_" method "@" #bytes
#endif

namespace {

const char STOP_FILE[] = "Zelmonit.stp";

std::string recordPath;

void Record(const std::string& line)
{
    if (recordPath.empty())
        return;
    // Opened per line so that a forced end loses nothing already recorded.
    FILE* f = fopen(recordPath.c_str(), "ab");
    if (!f)
        return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

bool StopFilePresent()
{
    return GetFileAttributesA(STOP_FILE) != INVALID_FILE_ATTRIBUTES;
}

DWORD ParseCode(const std::string& text)
{
    return static_cast<DWORD>(strtoul(text.c_str(), nullptr, 0));
}

// Blocks until the stop file exists; woken by changes in the directory, with a
// slow fallback in case a change notification is missed.
void WaitForStopFile()
{
    HANDLE change = FindFirstChangeNotificationA(".", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    while (!StopFilePresent()) {
        if (change == INVALID_HANDLE_VALUE) {
            Sleep(100);
            continue;
        }
        WaitForSingleObject(change, 500);
        FindNextChangeNotification(change);
    }
    if (change != INVALID_HANDLE_VALUE)
        FindCloseChangeNotification(change);
}

// Starts this program again as a child that never ends by itself; records
// its process id.
// From the TLS callback (early) its lines are kept for main to record: the
// record's path is not known yet, and no global constructor has run.
void StartChild(bool early);

char earlyRecord[200];

void Keep(const char* line)
{
    size_t used = strlen(earlyRecord);
    snprintf(earlyRecord + used, sizeof earlyRecord - used, "%s%s", used > 0 ? "\n" : "", line);
}

bool HasWord(const char* commandLine, const char* word)
{
    size_t length = strlen(word);
    for (const char* p = strstr(commandLine, word); p != nullptr; p = strstr(p + 1, word)) {
        bool startsWord = p == commandLine || p[-1] == ' ' || p[-1] == '"';
        bool endsWord = p[length] == '\0' || p[length] == ' ' || p[length] == '"';
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

void NTAPI EarlyStart(PVOID, DWORD reason, PVOID)
{
    if (reason != DLL_PROCESS_ATTACH || !HasWord(GetCommandLineA(), "earlychild"))
        return;
    BOOL inJob = FALSE;
    Keep(!IsProcessInJob(GetCurrentProcess(), NULL, &inJob) ? "earlyjob=unknown"
         : inJob                                            ? "earlyjob=yes"
                                                            : "earlyjob=no");
    StartChild(true);
}

void StartChild(bool early)
{
    char self[MAX_PATH] = {0};
    GetModuleFileNameA(NULL, self, MAX_PATH);
    std::string commandLine = std::string("\"") + self + "\" ignore";
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    if (!CreateProcessA(NULL, &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child)) {
        std::string line = "child failed " + std::to_string(GetLastError());
        if (early)
            Keep(line.c_str());
        else
            Record(line);
        return;
    }
    std::string line = "child=" + std::to_string(child.dwProcessId);
    if (early)
        Keep(line.c_str());
    else
        Record(line);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
}

const char* Kind(HANDLE handle)
{
    if (handle == NULL || handle == INVALID_HANDLE_VALUE)
        return "none";
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: return "disk";
    case FILE_TYPE_PIPE: return "pipe";
    case FILE_TYPE_CHAR: return "char";
    default: return "none";
    }
}

// Every handle value that is a file, a pipe or a device (others, such as
// events, are no output the service could have passed on).
void RecordHandles()
{
    for (ULONG_PTR value = 4; value < 0x4000; value += 4) {
        HANDLE h = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (!GetHandleInformation(h, &flags))
            continue;
        std::string kind = Kind(h);
        if (kind == "none")
            continue;
        std::string line = "handle " + kind;
        char path[MAX_PATH + 1] = {0};
        if (kind == "disk" && GetFinalPathNameByHandleA(h, path, MAX_PATH, 0) > 0)
            line += std::string(" ") + path;
        Record(line);
    }
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    Record(std::string("stdin=") + Kind(GetStdHandle(STD_INPUT_HANDLE)));
    Record(std::string("stdout=") + Kind(out));
    Record(std::string("stderr=") + Kind(err));
    if (out == err)
        Record("stdout and stderr the same handle");
    char progress[32] = {0};
    DWORD flags = 0;
    if (GetEnvironmentVariableA("ZEL_PROGRESS_HANDLE", progress, sizeof progress) > 0 &&
        GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(strtoull(progress, nullptr, 10))),
                             &flags))
        Record("progress handle held");
}

void Print(FILE* stream, const char* line)
{
    fprintf(stream, "%s\n", line);
    fflush(stream);
}

// Writes to the handle itself, in blocks of 64 KB, as fast as the reader
// takes them.
void Flood(HANDLE out, DWORD megabytes)
{
    DWORD t0 = GetTickCount();
    static char block[65536];
    const size_t LINE = 64;
    unsigned number = 0;
    for (DWORD written = 0; megabytes == 0 || written < megabytes * 16; ++written) {
        for (size_t at = 0; at < sizeof block; at += LINE) {
            snprintf(block + at, LINE, "flood %08u ", ++number);
            memset(block + at + 15, 'x', LINE - 17);
            block[at + LINE - 2] = '\r';
            block[at + LINE - 1] = '\n';
        }
        DWORD done = 0;
        if (!WriteFile(out, block, sizeof block, &done, NULL))
            break;
    }
    const char last[] = "flood done\r\n";
    DWORD done = 0;
    WriteFile(out, last, sizeof last - 1, &done, NULL);
    Record("flood done in " + std::to_string(GetTickCount() - t0) + " ms");
}

// zellib and the double, as a JVM would load them; one JNI environment, used
// by one thread at a time (the stalled call has made its JNI calls before it
// sticks in the double).
typedef jint(JNICALL* ContextNative)(JNIEnv*, jobject, jint, jobject);
typedef jint(JNICALL* AttachNative)(JNIEnv*, jobject, jstring, jstring, jstring, jobject);
ContextNative createContext;
AttachNative instanceAttach;
void (*qorStall)(const char*);
int (*qorStalledCalls)();
fakejni::Env* jni;

bool LoadZellib()
{
    if (jni != nullptr)
        return true;
    HMODULE zellib = LoadLibraryA("zellib.dll");
    HMODULE qorapp = GetModuleHandleA("QORAPP.dll");
    if (zellib == NULL || qorapp == NULL) {
        Record("zellib failed " + std::to_string(GetLastError()));
        return false;
    }
    createContext = reinterpret_cast<ContextNative>(GetProcAddress(zellib, NATIVE("createContextNative", 16)));
    instanceAttach = reinterpret_cast<AttachNative>(GetProcAddress(zellib, NATIVE("instanceAttachNative", 24)));
    auto quiet = reinterpret_cast<void (*)(int)>(GetProcAddress(qorapp, "QorQuiet"));
    qorStall = reinterpret_cast<void (*)(const char*)>(GetProcAddress(qorapp, "QorStall"));
    qorStalledCalls = reinterpret_cast<int (*)()>(GetProcAddress(qorapp, "QorStalledCalls"));
    if (!createContext || !instanceAttach || !quiet || !qorStall || !qorStalledCalls) {
        Record("zellib failed lookup");
        return false;
    }
    // Nothing recorded: a long run does not pile up the double's records.
    quiet(1);
    jni = new fakejni::Env;
    return true;
}

void Calls(DWORD intervalMs, DWORD count)
{
    if (!LoadZellib())
        return;
    for (DWORD n = 0; count == 0 || n < count; ++n) {
        if (n > 0)
            Sleep(intervalMs);
        createContext(jni->env(), jni->receiver(), 0, jni->Vector());
    }
    Record("calls stopped " + std::to_string(GetTickCount()));
}

DWORD WINAPI WaitForever(LPVOID)
{
    Sleep(INFINITE);
    return 0;
}

void Threads(DWORD count)
{
    for (DWORD n = 1; n < count; ++n) {
        HANDLE thread = CreateThread(NULL, 0, WaitForever, NULL, 0, NULL);
        if (thread == NULL) {
            Record("threads failed " + std::to_string(GetLastError()));
            return;
        }
        CloseHandle(thread);
    }
    Record("threads " + std::to_string(count));
}

DWORD WINAPI AttachForever(LPVOID)
{
    instanceAttach(jni->env(), jni->receiver(), jni->String("NODE"), jni->String("user"), jni->String("secret"),
                   jni->Vector());
    return 0;
}

void Stall()
{
    if (!LoadZellib())
        return;
    qorStall("qorAttach");
    DWORD threadId = 0;
    HANDLE thread = CreateThread(NULL, 0, AttachForever, NULL, 0, &threadId);
    if (thread == NULL) {
        Record("stall failed " + std::to_string(GetLastError()));
        return;
    }
    CloseHandle(thread);
    while (qorStalledCalls() == 0)
        Sleep(10);
    Record("stallthread=" + std::to_string(threadId));
    Record("stalled " + std::to_string(GetTickCount()));
}

}  // namespace

// The loader runs the callbacks listed between the CRT's .CRT$XLA and .CRT$XLZ
// markers before the program's entry point.
extern "C" {
__attribute__((section(".CRT$XLF"), used)) PIMAGE_TLS_CALLBACK StandInEarlyStart = EarlyStart;
}

int main(int argc, char** argv)
{
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const char* p = argv[i];
        while (*p) {
            while (*p == ' ')
                ++p;
            const char* start = p;
            while (*p && *p != ' ')
                ++p;
            if (p > start)
                words.emplace_back(start, p);
        }
    }
    for (const std::string& w : words)
        if (w.compare(0, 7, "record=") == 0)
            recordPath = w.substr(7);

    char dir[MAX_PATH] = {0};
    GetCurrentDirectoryA(MAX_PATH, dir);
    char instance[1024] = {0};
    DWORD n = GetEnvironmentVariableA("QORINSTANCE", instance, sizeof instance);
    bool instanceSet = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    Record("launch");
    Record(std::string("commandline=") + GetCommandLineA());
    Record(std::string("directory=") + dir);
    Record(instanceSet ? std::string("QORINSTANCE=") + instance
               : std::string("QORINSTANCE absent"));
    Record(std::string("stopfile=") + (StopFilePresent() ? "present" : "absent"));
    Record("pid=" + std::to_string(GetCurrentProcessId()));
    BOOL inJob = FALSE;
    Record(!IsProcessInJob(GetCurrentProcess(), NULL, &inJob) ? "job=unknown" : inJob ? "job=yes" : "job=no");
    if (earlyRecord[0] != '\0')
        Record(earlyRecord);

    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        bool hasNext = i + 1 < words.size();
        if (w == "obey") {
            DWORD code = hasNext && isdigit(static_cast<unsigned char>(words[i + 1][0]))
                             ? ParseCode(words[i + 1]) : 0;
            WaitForStopFile();
            Record("stopfile seen");
            return static_cast<int>(code);
        }
        if (w == "child") {
            StartChild(false);
            continue;
        }
        if (w == "print") {
            Print(stdout, "standin out 1");
            Print(stderr, "standin err 2");
            Print(stdout, "standin out 3");
            continue;
        }
        if (w == "flood" && hasNext) {
            Flood(GetStdHandle(STD_OUTPUT_HANDLE), ParseCode(words[++i]));
            continue;
        }
        if (w == "nullflood" && hasNext) {
            HANDLE null = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
            Flood(null, ParseCode(words[++i]));
            CloseHandle(null);
            continue;
        }
        if (w == "calls" && i + 2 < words.size()) {
            Calls(ParseCode(words[i + 1]), ParseCode(words[i + 2]));
            i += 2;
            continue;
        }
        if (w == "threads" && hasNext) {
            Threads(ParseCode(words[++i]));
            continue;
        }
        if (w == "stall") {
            Stall();
            continue;
        }
        if (w == "handles") {
            RecordHandles();
            continue;
        }
        if (w == "ignore") {
            Sleep(INFINITE);
        }
        if (w == "exit" && i + 2 < words.size()) {
            Sleep(ParseCode(words[i + 1]));
            DWORD code = ParseCode(words[i + 2]);
            Record("end " + std::to_string(code));
            ExitProcess(code);
        }
        if (w == "now") {
            DWORD code = hasNext ? ParseCode(words[i + 1]) : 0;
            Record("end " + std::to_string(code));
            ExitProcess(code);
        }
    }
    Record("no behaviour given");
    return 1;
}
