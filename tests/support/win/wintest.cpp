/*
 * Finds the programs under test, runs them, and reads back what they leave in pipes, registry,
 * files and Wine's debug output. Deliverables falls back on BinDir and turns a Unix path into a
 * Windows one through UnixToWindows. RunProgram gathers both output streams on threads of their
 * own, and its text can then go through ParseEvents, which splits it with Lines. The registry
 * helpers take a view, for which DeliverablesView gives the one that fits the programs' bitness.
 * OnStartFailure is the one piece of shared state: it is null until a program installs a handler,
 * and start failures are then passed to it.
 */
#include "wintest.h"

#include <stdio.h>
#include <string.h>

namespace wintest {

std::string BinDir()
{
    char path[MAX_PATH] = {0};
    DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string s(path, n);
    // The cut keeps the separator: "C:\t\a.exe" gives "C:\t\".
    size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".\\") : s.substr(0, slash + 1);
}

std::string UnixToWindows(std::string path)
{
    // Wine's own mapping, which picks the drive whose folder holds the path
    // most closely (a test's slot is a drive of its own).
    typedef WCHAR*(CDECL * DosName)(const char*);
    // The export exists only in Wine's kernel32; elsewhere the pointer is null and the plain
    // mapping at the end applies.
    DosName dosName = reinterpret_cast<DosName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
    if (dosName != NULL) {
        WCHAR* wide = dosName(path.c_str());
        if (wide != NULL) {
            char narrow[MAX_PATH * 2] = {0};
            int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, NULL, NULL);
            // Wine allocates the result on the process heap and leaves it to the caller to free.
            HeapFree(GetProcessHeap(), 0, wide);
            if (n > 0)
                return narrow;
        }
    }
    // Without Wine's mapping, "/home/a" becomes "Z:\home\a".
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return "Z:" + path;
}

std::string Deliverables()
{
    char dir[MAX_PATH * 2] = {0};
    DWORD n = GetEnvironmentVariableA("ZEL_DELIVERABLES", dir, sizeof dir);
    // 0 means unset or empty; a value too long for the buffer returns the size needed, with no
    // usable text. Past this check the path has at least one character, which path[0] and
    // path.back() rely on.
    if (n == 0 || n >= sizeof dir)
        return BinDir();
    std::string path(dir, n);
    if (path[0] == '/')
        path = UnixToWindows(path);
    if (path.back() != '\\')
        path += '\\';
    return path;
}

bool Deliverables32Bit()
{
    char arch[16] = {0};
    DWORD n = GetEnvironmentVariableA("ZEL_DELIVERABLES_ARCH", arch, sizeof arch);
    // With no usable setting the test's own bitness decides, in line with Deliverables falling
    // back on the test's own folder.
    if (n == 0 || n >= sizeof arch)
        return sizeof(void*) == 4;
    return strcmp(arch, "win32") == 0;
}

REGSAM DeliverablesView()
{
    return Deliverables32Bit() ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

std::string Quote(const std::string& arg)
{
    // An empty argument must still be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special to the C runtime only in front of a quote. There they are
        // doubled and one more escapes the quote, so one backslash and a quote become three
        // backslashes and a quote; before other characters they stay as they are.
        if (c == '"')
            q.append(backslashes * 2 + 1, '\\');
        else
            q.append(backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    // Trailing backslashes stand before the closing quote, so they are doubled to keep it from
    // being escaped.
    q.append(backslashes * 2, '\\');
    q += '"';
    return q;
}

namespace {

struct Drain {
    HANDLE pipe;
    std::string* into;
};

// Runs until ReadFile fails, which happens once every write end of the pipe is closed and the data
// is used up.
DWORD WINAPI DrainPipe(LPVOID p)
{
    Drain* d = static_cast<Drain*>(p);
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(d->pipe, buf, sizeof buf, &n, NULL) && n > 0)
        d->into->append(buf, n);
    return 0;
}

}  // namespace

void (*OnStartFailure)(const std::string& why) = nullptr;

std::string StartFailure(const std::string& commandLine, DWORD error)
{
    std::string why = "CreateProcess failed: " + std::to_string(error) + " (" + commandLine + ")";
    if (error == ERROR_INTERNAL_ERROR)
        why += "\n" WINE_START_FAILURE;
    return why;
}

RunResult RunProgram(const std::string& commandLine, const char* dir, DWORD timeoutMs)
{
    RunResult r;
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &sa, 0);
    CreatePipe(&errRead, &errWrite, &sa, 0);
    // The child must not inherit the read ends; it needs only the write ends.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi = {};
    std::vector<char> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back('\0');
    if (!CreateProcessA(NULL, cmd.data(), NULL, NULL, TRUE, 0, NULL, dir, &si, &pi)) {
        r.exitCode = 0xFFFFFFFF;
        r.err = StartFailure(commandLine, GetLastError());
        if (OnStartFailure != nullptr)
            OnStartFailure(r.err);
        CloseHandle(outRead); CloseHandle(outWrite);
        CloseHandle(errRead); CloseHandle(errWrite);
        return r;
    }
    r.started = true;
    // The parent's copies of the write ends have to go, or the drain threads would never see the
    // end of the pipes.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    Drain dOut = {outRead, &r.out}, dErr = {errRead, &r.err};
    // Each pipe has its own reader, since a child blocked on one full pipe would never finish
    // while the other was being read.
    HANDLE t1 = CreateThread(NULL, 0, DrainPipe, &dOut, 0, NULL);
    HANDLE t2 = CreateThread(NULL, 0, DrainPipe, &dErr, 0, NULL);
    if (WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        // A run that timed out shows as exit code 0xDEAD (57005), with the output collected so
        // far.
        TerminateProcess(pi.hProcess, 0xDEAD);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    // The process can end while its last bytes are still in the pipes, so the threads are waited
    // for before the result is returned.
    WaitForSingleObject(t1, 10000);
    WaitForSingleObject(t2, 10000);
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    CloseHandle(t1); CloseHandle(t2);
    CloseHandle(outRead); CloseHandle(errRead);
    CloseHandle(pi.hThread); CloseHandle(pi.hProcess);
    return r;
}

RegValue ReadValue(HKEY root, const std::string& path, const std::string& name, REGSAM view)
{
    RegValue v;
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return v;
    DWORD size = 0;
    // The first query gets the size, the second the bytes. If the value grows in between, the
    // second fails and found stays false.
    if (RegQueryValueExA(key, name.c_str(), NULL, &v.type, NULL, &size) == ERROR_SUCCESS) {
        std::string data(size, '\0');
        if (RegQueryValueExA(key, name.c_str(), NULL, &v.type,
                             reinterpret_cast<BYTE*>(&data[0]), &size) == ERROR_SUCCESS) {
            data.resize(size);
            v.data = data;
            v.found = true;
        }
    }
    RegCloseKey(key);
    return v;
}

bool KeyExists(HKEY root, const std::string& path, REGSAM view)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool DeleteTree(HKEY root, const std::string& path, REGSAM view)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
        char name[1024];
        for (;;) {
            DWORD len = sizeof name;
            // Index 0 each time, because deleting a subkey moves the next one up.
            if (RegEnumKeyExA(key, 0, name, &len, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
                break;
            // A subkey that stays would be found at index 0 forever, so the loop gives up.
            if (!DeleteTree(key, name, view))
                break;
        }
        RegCloseKey(key);
        // RegDeleteKeyExA refuses a key that has subkeys, hence the children first.
        RegDeleteKeyExA(root, path.c_str(), view, 0);
    }
    return !KeyExists(root, path, view);
}

std::vector<Event> ParseEvents(const std::string& text)
{
    // Lines look like: 0024:err:eventlog:ReportEventW L"text"
    std::vector<Event> events;
    for (const std::string& line : Lines(text)) {
        size_t at = line.find(":eventlog:ReportEventW L\"");
        if (at == std::string::npos)
            continue;
        // In the sample line at is 8 and the colon before it is at 4, so the class is the three
        // characters from 5, "err". A class not listed below gives type 0 and the record is still
        // kept.
        size_t colon = line.rfind(':', at - 1);
        std::string cls = line.substr(colon == std::string::npos ? 0 : colon + 1,
                                      at - (colon == std::string::npos ? 0 : colon + 1));
        int type = cls == "err" ? 1 : cls == "warn" ? 2 : cls == "trace" ? 4 : 0;
        size_t start = at + sizeof(":eventlog:ReportEventW L\"") - 1;
        // The last quote ends the text, so quotes inside it survive. If only the opening quote is
        // there, it lies before start and the rest of the line is taken.
        size_t end = line.rfind('"');
        if (end == std::string::npos || end < start)
            end = line.size();
        events.push_back({type, line.substr(start, end - start)});
    }
    return events;
}

// A final line end adds no empty line, but empty lines between others are kept: "a\r\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        size_t end = nl;
        if (end > pos && text[end - 1] == '\r')
            --end;
        lines.push_back(text.substr(pos, end - pos));
        pos = nl + 1;
    }
    return lines;
}

std::string ReadFileBytes(const std::string& path)
{
    std::string data;
    // Binary mode keeps "\r\n" as stored. A file that cannot be opened gives the same empty string
    // as an empty one.
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return data;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    fclose(f);
    return data;
}

bool IsLaunchLine(const std::string& line)
{
    const std::string tail = " Service wrapper: Zel monitor started.";
    if (line.size() != 19 + tail.size() || line.compare(19, std::string::npos, tail) != 0)
        return false;
    for (size_t i = 0; i < 19; ++i) {
        // 0 marks a place for a digit. Only the shape is checked, so "9999-99-99 99:99:99" passes
        // too.
        char separator = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : 0;
        if (separator ? line[i] != separator : !(line[i] >= '0' && line[i] <= '9'))
            return false;
    }
    return true;
}

std::string HeldPath(HANDLE handle)
{
    char path[MAX_PATH + 8] = {0};
    // A length of at least the buffer size means that the path did not fit.
    DWORD length = GetFinalPathNameByHandleA(handle, path, sizeof path, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= sizeof path)
        return "unnamed";
    return strncmp(path, "\\\\?\\", 4) == 0 ? path + 4 : path;
}

PSECURITY_DESCRIPTOR NullListOwnedBySystem()
{
    // The descriptor stores a pointer to the owner's SID, so both share one block and a single
    // LocalFree releases them.
    BYTE* block = (BYTE*)LocalAlloc(LPTR, sizeof(SECURITY_DESCRIPTOR) + SECURITY_MAX_SID_SIZE);
    if (block == NULL)
        return NULL;
    PSID system = block + sizeof(SECURITY_DESCRIPTOR);
    DWORD size = SECURITY_MAX_SID_SIZE;
    CreateWellKnownSid(WinLocalSystemSid, NULL, system, &size);
    InitializeSecurityDescriptor(block, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(block, system, FALSE);
    // Present but NULL, the list grants everyone full access, whereas an empty list would grant
    // nobody any.
    SetSecurityDescriptorDacl(block, TRUE, NULL, FALSE);
    return block;
}

}  // namespace wintest
