// Service load runs under a real SCM; exit 0 when no fault was seen, 1 otherwise.
//
//   svcload restarts <count>
//     Restarts the monitor <count> times, one at a time, through a
//     user-defined control, then stops the service with `ZelService -s`.
//     After each restart: the service still runs in the same process, exactly
//     one stand-in runs, and the handle count of the service process is read;
//     it must not be higher after the last restart than after the first. At
//     the end no stand-in may be left running.
//
//   svcload arguments <max length> [<min length>]
//     Runs ZelService with one argument swept over every length from 0 (or
//     <min length>, for a quick look at a range) to <max length>: the
//     service name of -u, -r, -s and -i, and of -i the first monitor
//     parameter (the one that goes through the quoting rule and into both
//     composed texts); and batchmark with the same texts. The texts are made
//     of the bytes 0x80 to 0xFF and letters. Before the sweep, a few fixed
//     cases put empty texts, and the bytes 0x80 to 0xFF, in every place of
//     -i at once.
//     ZelService must end with 0 or -1 (never an exception code), refuse an
//     argument of more than 600 characters with -1 and its message, and leave
//     no service, registry key or event source behind when it ends with -1;
//     batchmark must store each text exactly.
//
// Runs from a folder that also holds ZelService.exe, Zelmsg.dll,
// monitor_standin.exe and batchmark.exe.
#include "measure.h"

#include <stdlib.h>

#include <algorithm>

using namespace svcbench;

namespace {

const char SERVICES_KEY[] = "SYSTEM\\CurrentControlSet\\Services";
const char EVENT_SOURCES_KEY[] = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application";
const char BATCH_KEY[] = "SOFTWARE\\Moravex\\Moravex Qor Halvern Agent\\CurrentVersion";
const char BATCH_VALUE[] = "Batch Error Code";
const char TOO_LONG[] = "is longer than 600 characters; nothing has been done.";
const size_t TEXT_LIMIT = 600;
const DWORD MINUS_ONE = 0xFFFFFFFF;

std::string Dir() { return BinDir(); }
std::string ZelExe() { return Quote(Dir() + "ZelService.exe"); }
std::string StandIn() { return Dir() + "monitor_standin.exe"; }
std::string WorkDir() { return Dir() + "work"; }
std::string RecordPath() { return Dir() + "record.txt"; }

// ---- Restarts.

const char RESTART_SERVICE[] = "ZelLoad";
const DWORD RESTART_CONTROL = 200;

int Count(const std::string& text, const std::string& line)
{
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++n;
    return n;
}

bool Restarts(int count)
{
    StopAndDeleteService(RESTART_SERVICE);
    RunProgram(ZelExe() + " -u " + RESTART_SERVICE, Dir().c_str());
    CreateDirectoryA(WorkDir().c_str(), NULL);
    DeleteFileA(RecordPath().c_str());
    RunResult r = RunProgram(ZelExe() + " -i " + RESTART_SERVICE + " \"Zel load\" " + Quote(StandIn()) + " " +
                           Quote(WorkDir()) + " LocalSystem NULL QORLOAD " +
                           Quote("record=" + RecordPath()) + " obey",
                       Dir().c_str());
    if (r.exitCode != 0) {
        printf("FAULT: install gave %ld\n%s\n", (long)r.exitCode, r.out.c_str());
        return false;
    }
    r = RunProgram(ZelExe() + " -r " + RESTART_SERVICE, Dir().c_str());
    SERVICE_STATUS_PROCESS status = ServiceStatusOf(RESTART_SERVICE);
    if (r.exitCode != 0 || status.dwCurrentState != SERVICE_RUNNING) {
        printf("FAULT: -r gave %ld, state %lu\n", (long)r.exitCode, status.dwCurrentState);
        StopAndDeleteService(RESTART_SERVICE);
        return false;
    }
    DWORD pid = status.dwProcessId;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid);
    SC_HANDLE service = OpenServiceA(Manager(), RESTART_SERVICE, SERVICE_ALL_ACCESS);

    bool ok = process != NULL && service != NULL;
    DWORD firstHandles = 0, lastHandles = 0, mostHandles = 0;
    double t0 = NowMs();
    printf("restarts: %d through control %lu, one at a time\n", count, RESTART_CONTROL);
    for (int i = 1; ok && i <= count; ++i) {
        SERVICE_STATUS ignored;
        // Returns when the handler has: stop file, 4000 ms, new launch, 2000 ms.
        if (!ControlService(service, RESTART_CONTROL, &ignored)) {
            printf("FAULT: restart %d: ControlService failed (%lu)\n", i, GetLastError());
            ok = false;
            break;
        }
        status = ServiceStatusOf(RESTART_SERVICE);
        int standIns = CountProcesses("monitor_standin.exe");
        DWORD handles = HandleCount(process, pid);
        if (status.dwCurrentState != SERVICE_RUNNING || status.dwProcessId != pid) {
            printf("FAULT: restart %d: state %lu, process %lu (was %lu)\n", i, status.dwCurrentState,
                   status.dwProcessId, pid);
            ok = false;
        }
        if (standIns != 1) {
            printf("FAULT: restart %d: %d stand-ins running\n", i, standIns);
            ok = false;
        }
        if (i == 1)
            firstHandles = handles;
        lastHandles = handles;
        mostHandles = std::max(mostHandles, handles);
        if (i == 1 || i % 20 == 0 || i == count || !ok)
            printf("  restart %3d/%d: %s, %d stand-in, %lu handles (first %lu, most %lu), %.0f s\n", i,
                   count, status.dwCurrentState == SERVICE_RUNNING ? "running" : "NOT RUNNING",
                   standIns, handles, firstHandles, mostHandles, (NowMs() - t0) / 1000);
    }
    if (service != NULL)
        CloseServiceHandle(service);
    if (ok && lastHandles > firstHandles) {
        printf("FAULT: the service process holds %lu handles after the last restart, %lu after "
               "the first\n",
               lastHandles, firstHandles);
        ok = false;
    }

    r = RunProgram(ZelExe() + " -s " + RESTART_SERVICE, Dir().c_str());
    if (r.exitCode != 0) {
        printf("FAULT: -s gave %ld\n", (long)r.exitCode);
        ok = false;
    }
    if (process != NULL) {
        if (WaitForSingleObject(process, 20000) != WAIT_OBJECT_0) {
            printf("FAULT: the service process did not end after -s\n");
            ok = false;
        }
        CloseHandle(process);
    }
    int left = CountProcesses("monitor_standin.exe");
    if (left != 0) {
        printf("FAULT: %d stand-ins left running after the stop\n", left);
        ok = false;
    }
    // Every launch found no stop file, and each monitor saw the one made for it.
    std::string record = ReadFileBytes(RecordPath());
    int launches = Count(record, "launch\n"), seen = Count(record, "stopfile seen\n"),
        present = Count(record, "stopfile=present\n");
    printf("  stand-in record: %d launches, %d saw the stop file, %d found one at start\n", launches,
           seen, present);
    if (ok && (launches != count + 1 || seen != count + 1 || present != 0)) {
        printf("FAULT: expected %d launches that each saw the stop file and none at start\n",
               count + 1);
        ok = false;
    }
    StopAndDeleteService(RESTART_SERVICE);
    RunProgram(ZelExe() + " -u " + RESTART_SERVICE, Dir().c_str());
    printf("restarts: %s (handles after the first restart %lu, after the last %lu, most %lu)\n",
           ok ? "passed" : "FAILED", firstHandles, lastHandles, mostHandles);
    return ok;
}

// ---- Arguments of every length.

// The swept text: bytes 0x80 to 0xFF, then letters and digits, repeated from
// an offset of the position's own, so that no two positions' texts begin
// alike.
std::string Text(size_t length, size_t offset)
{
    static std::string pattern = [] {
        std::string p;
        for (int c = 0x80; c <= 0xFF; ++c)
            p += (char)c;
        p += "abcdefghijklmnopqrstuvwxyz0123456789";
        return p;
    }();
    std::string t(length, ' ');
    for (size_t i = 0; i < length; ++i)
        t[i] = pattern[(i + offset) % pattern.size()];
    return t;
}

std::vector<std::string> SubkeyNames(const char* path)
{
    std::vector<std::string> names;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    char name[1024];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    RegCloseKey(key);
    return names;
}

// A key under Services or the event sources whose name is the service name
// or a start of it (a name cut to fit); empty when there is none.
std::string KeyLeftFor(const std::string& name)
{
    for (const char* path : {SERVICES_KEY, EVENT_SOURCES_KEY})
        for (const std::string& key : SubkeyNames(path))
            if (!key.empty() && key.size() <= name.size() &&
                _strnicmp(key.c_str(), name.c_str(), key.size()) == 0)
                return std::string(path) + "\\" + key;
    return "";
}

// Removes whatever an install of `name` made.
void Uninstall(const std::string& name)
{
    SC_HANDLE service = OpenServiceA(Manager(), name.c_str(), SERVICE_ALL_ACCESS);
    if (service != NULL) {
        DeleteService(service);
        CloseServiceHandle(service);
    }
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string(SERVICES_KEY) + "\\" + name).c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(SERVICES_KEY) + "\\" + name).c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(EVENT_SOURCES_KEY) + "\\" + name).c_str());
}

struct Position {
    const char* label;
    size_t offset;
    // The command line with the swept text in its place, and the service
    // name that an install would use.
    std::string (*line)(const std::string& text);
    std::string (*service)(const std::string& text);
    bool installs;
    size_t faults = 0;
    size_t refused = 0, succeeded = 0, failed = 0;
};

// The install's further arguments; each install position has a display name
// of its own (two services may not share one).
std::string InstallTail(const char* displayName)
{
    return " " + Quote(displayName) + " " + Quote(StandIn()) + " " + Quote(WorkDir()) +
           " LocalSystem NULL QORARGS";
}

Position Positions[] = {
    {"-u <name>", 0, [](const std::string& t) { return ZelExe() + " -u " + Quote(t); },
     [](const std::string& t) { return t; }, false},
    {"-r <name>", 20, [](const std::string& t) { return ZelExe() + " -r " + Quote(t); },
     [](const std::string& t) { return t; }, false},
    {"-s <name>", 40, [](const std::string& t) { return ZelExe() + " -s " + Quote(t); },
     [](const std::string& t) { return t; }, false},
    {"-i <name> ...", 60, [](const std::string& t) { return ZelExe() + " -i " + Quote(t) + InstallTail("Zel arguments, name"); },
     [](const std::string& t) { return t; }, true},
    {"-i ... <1st parameter>", 80,
     [](const std::string& t) { return ZelExe() + " -i ZelArgsParameter" + InstallTail("Zel arguments, parameter") + " " + Quote(t);
     },
     [](const std::string&) { return std::string("ZelArgsParameter"); }, true},
};

// Under load Wine's CreateProcess now and then fails (error 1359) before the
// program runs at all; such a start is tried again, and the retries counted,
// since the program under test has not been run.
volatile LONG StartRetries = 0;

RunResult RunStarted(const std::string& line)
{
    RunResult r = RunProgram(line, Dir().c_str());
    for (int attempt = 1; !r.started && attempt < 5; ++attempt) {
        InterlockedIncrement(&StartRetries);
        Sleep(200);
        r = RunProgram(line, Dir().c_str());
    }
    return r;
}

void Fault(Position& p, const std::string& where, const std::string& what)
{
    if (p.faults++ < 10)
        printf("FAULT: %s, %s: %s\n", p.label, where.c_str(), what.c_str());
}

// Runs one command line of ZelService and checks its end: 0 or -1, -1 with
// the refusal when `overLong`, nothing of the service `name` left behind
// after -1; an install that succeeded is taken away again.
void Check(Position& p, const std::string& where, const std::string& line, const std::string& name,
           bool overLong)
{
    RunResult r = RunStarted(line);
    if (!r.started) {
        Fault(p, where, "not started (" + std::to_string(GetLastError()) + ")");
        return;
    }
    if (r.exitCode != 0 && r.exitCode != MINUS_ONE) {
        char code[32];
        sprintf(code, "0x%08lX", r.exitCode);
        Fault(p, where, std::string("exit code ") + code);
    }
    bool refused = r.out.find(TOO_LONG) != std::string::npos;
    if (overLong && !(refused && r.exitCode == MINUS_ONE))
        Fault(p, where, "an over-long argument not refused (exit " + std::to_string((long)r.exitCode) + ")");
    if (r.exitCode == MINUS_ONE) {
        std::string left = KeyLeftFor(name);
        if (!left.empty())
            Fault(p, where, "ended with -1 and left " + left);
        SC_HANDLE service = name.empty() ? NULL : OpenServiceA(Manager(), name.c_str(), SERVICE_QUERY_STATUS);
        if (service != NULL) {
            Fault(p, where, "ended with -1 and left its service");
            CloseServiceHandle(service);
        }
    }
    if (refused)
        ++p.refused;
    else if (r.exitCode == 0)
        ++p.succeeded;
    else
        ++p.failed;
    if (r.exitCode == 0 && p.installs) {
        Uninstall(name);
        std::string left = KeyLeftFor(name);
        if (!left.empty())
            Fault(p, where, "cannot clean up after the install: " + left + " remains");
    }
}

void RunCase(Position& p, size_t length)
{
    std::string text = Text(length, p.offset);
    Check(p, "length " + std::to_string(length), p.line(text), p.service(text), length > TEXT_LIMIT);
}

size_t FixedFaults = 0;

// Empty texts and the bytes 0x80 to 0xFF in every place at once.
void FixedCases()
{
    static Position fixed = {"fixed cases", 0, nullptr, nullptr, true};
    std::string high = Text(128, 0), empty = "\"\"";
    std::string empties;
    for (int i = 0; i < 7; ++i)
        empties += " \"\"";
    std::string highs;
    for (int i = 0; i < 7; ++i)
        highs += " " + high;
    struct {
        const char* where;
        std::string line, name;
    } cases[] = {
        {"-i with every argument empty", ZelExe() + " -i" + empties, ""},
        {"-i with seven empty parameters",
         ZelExe() + " -i ZelArgsFixed " + InstallTail("Zel arguments, fixed") + empties, "ZelArgsFixed"},
        {"-r of a service not installed, with empty start arguments", ZelExe() + " -r ZelArgsFixed \"\" \"\"", "ZelArgsFixed"},
        {"-i with every argument the bytes 0x80 to 0xFF", ZelExe() + " -i" + highs + " " + high, high},
        {"-i with seven parameters of the bytes 0x80 to 0xFF",
         ZelExe() + " -i ZelArgsFixed " + InstallTail("Zel arguments, fixed") + highs, "ZelArgsFixed"},
    };
    for (auto& c : cases)
        Check(fixed, c.where, c.line, c.name, false);
    printf("  %-26s %5zu ended 0, %5zu ended -1, %zu faults\n", fixed.label, fixed.succeeded,
           fixed.failed + fixed.refused, fixed.faults);
    FixedFaults = fixed.faults;
}

struct Batch {
    size_t faults = 0;
    void Case(size_t length)
    {
        std::string text = Text(length, 100);
        RunResult r = RunStarted(Quote(Dir() + "batchmark.exe") + " " + Quote(text));
        std::string what;
        if (!r.started) {
            what = "not started (" + std::to_string(GetLastError()) + ")";
        } else if (r.exitCode != 0) {
            what = "exit code " + std::to_string((long)r.exitCode);
        } else {
            HKEY key;
            std::vector<char> data(text.size() + 64);
            DWORD size = (DWORD)data.size(), type = 0;
            LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, BATCH_KEY, 0, KEY_READ, &key);
            if (rc == ERROR_SUCCESS) {
                rc = RegQueryValueExA(key, BATCH_VALUE, NULL, &type, (BYTE*)data.data(), &size);
                RegCloseKey(key);
            }
            std::string stored = rc == ERROR_SUCCESS ? std::string(data.data(), size) : "";
            if (rc != ERROR_SUCCESS)
                what = "value not readable (" + std::to_string(rc) + ")";
            else if (type != REG_SZ || stored != text + std::string(1, '\0'))
                what = "stored " + std::to_string(size) + " bytes of type " + std::to_string(type) +
                       ", not the text and its NUL";
        }
        if (!what.empty() && faults++ < 10)
            printf("FAULT: batchmark, length %zu: %s\n", length, what.c_str());
    }
};

struct Worker {
    std::vector<Position*> positions;
    Batch* batch = nullptr;
    size_t minLength = 0, maxLength = 0;
};

DWORD WINAPI Sweep(LPVOID param)
{
    Worker* w = (Worker*)param;
    double t0 = NowMs();
    for (size_t length = w->minLength; length <= w->maxLength; ++length) {
        for (Position* p : w->positions)
            RunCase(*p, length);
        if (w->batch != nullptr)
            w->batch->Case(length);
        if (length % 250 == 0 && length > 0 && w->batch != nullptr)
            printf("  arguments: length %zu of %zu done, %.0f s\n", length, w->maxLength,
                   (NowMs() - t0) / 1000);
    }
    return 0;
}

bool Arguments(size_t minLength, size_t maxLength)
{
    CreateDirectoryA(WorkDir().c_str(), NULL);
    Uninstall("ZelArgsParameter");
    Uninstall("ZelArgsFixed");
    printf("arguments: empty texts and the bytes 0x80 to 0xFF in every place\n");
    FixedCases();
    // Three workers, each owning its positions (an install position's service
    // name is used by one worker only): the runs are mostly Wine's process
    // start-up and SCM round trips, which overlap where a core is free.
    Batch batch;
    Worker workers[3];
    workers[0].positions = {&Positions[3], &Positions[0]};
    workers[1].positions = {&Positions[4], &Positions[2]};
    workers[2].positions = {&Positions[1]};
    workers[2].batch = &batch;
    for (Worker& w : workers) {
        w.minLength = minLength;
        w.maxLength = maxLength;
    }
    printf("arguments: every length from %zu to %zu in the places below, and batchmark\n", minLength,
           maxLength);
    double t0 = NowMs();
    HANDLE threads[3];
    for (int i = 0; i < 3; ++i)
        threads[i] = CreateThread(NULL, 0, Sweep, &workers[i], 0, NULL);
    WaitForMultipleObjects(3, threads, TRUE, INFINITE);
    for (HANDLE t : threads)
        CloseHandle(t);

    bool ok = batch.faults == 0 && FixedFaults == 0;
    for (Position& p : Positions) {
        printf("  %-26s %5zu refused as too long, %5zu ended 0, %5zu ended -1 otherwise, %zu faults\n",
               p.label, p.refused, p.succeeded, p.failed, p.faults);
        ok = ok && p.faults == 0;
    }
    printf("  %-26s %5zu faults\n", "batchmark <code>", batch.faults);
    printf("  process starts that Wine refused and that were tried again: %ld\n", (long)StartRetries);
    printf("arguments: %s in %.0f s\n", ok ? "passed" : "FAILED", (NowMs() - t0) / 1000);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc < 3 || argc > 4 || Manager() == NULL) {
        printf("usage: svcload restarts <count> | arguments <max length> [<min length>]\n");
        return 2;
    }
    long n = atol(argv[2]);
    if (strcmp(argv[1], "restarts") == 0 && n > 0)
        return Restarts((int)n) ? 0 : 1;
    long from = argc == 4 ? atol(argv[3]) : 0;
    if (strcmp(argv[1], "arguments") == 0 && n >= 0 && from >= 0 && from <= n)
        return Arguments((size_t)from, (size_t)n) ? 0 : 1;
    printf("usage: svcload restarts <count> | arguments <max length> [<min length>]\n");
    return 2;
}
