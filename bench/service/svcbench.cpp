// Service figures under a real SCM, beside a minimal service of our own that
// only reports running (tests/support/minisvc), measured in the same run:
//   - start: from the start of a `ZelService -r` run (and, apart, from a
//     StartService call made here) to the first QueryServiceStatus that says
//     running;
//   - stop: the `ZelService -s` run (and, apart, a ControlService stop made
//     here) against a monitor that obeys the stop file;
//   - CPU time of the service process over 10 s of quiet supervision;
//   - private memory and handle count of both service processes;
//   - failure: from the monitor's own end with 3 to the first
//     QueryServiceStatus that shows the service stopped with
//     ERROR_SERVICE_SPECIFIC_ERROR (median), beside a minimal service that
//     reports that failure itself when an event is set.
//   - the monitor's output kept in its file (OutputFile): the throughput of a
//     monitor that writes 64 MB as fast as it can, and the service's CPU time
//     per MB, beside the same monitor writing to the null device itself
//     without capture.
// Prints figures only; nothing here passes or fails on a time.
//
//   svcbench [repetitions] [hang]
// With "hang" both ZelService services run with the progress check on
// (HangTimeout 900): the same figures, to hold against a run without it.
// Runs from a folder that also holds ZelService.exe, Zelmsg.dll,
// monitor_standin.exe and minisvc.exe; the monitor's working directory and
// its record are made there.
#include "measure.h"

#include <stdlib.h>

using namespace svcbench;

namespace {

const char ZEL[] = "ZelBench";
const char MINI[] = "ZelBenchMini";
const char ZEL_FAIL[] = "ZelBenchFail";
const char MINI_FAIL[] = "ZelBenchMiniFail";
const double LAUNCH_PAUSE_MS = 2000;
const double STOP_WAIT_MS = 4000;
const DWORD QUIET_MS = 10000;

std::string Dir() { return BinDir(); }
std::string ZelExe() { return Dir() + "ZelService.exe"; }

std::string Zel(const char* option, const char* name)
{
    return Quote(ZelExe()) + " " + option + " " + name;
}

std::string WorkDir(const char* name) { return Dir() + (strcmp(name, ZEL) == 0 ? "work" : "work-fail"); }
std::string RecordPath(const char* name) { return Dir() + (strcmp(name, ZEL) == 0 ? "record.txt" : "record-fail.txt"); }

// ZEL's monitor ends with 0 at the stop file; ZEL_FAIL's with 3, when the
// benchmark itself creates that file.
bool InstallZel(const char* name = ZEL)
{
    std::string work = WorkDir(name);
    CreateDirectoryA(work.c_str(), NULL);
    std::string line = Quote(ZelExe()) + " -i " + name + " \"" + name + "\" " +
                       Quote(Dir() + "monitor_standin.exe") + " " + Quote(work) +
                       " LocalSystem NULL QORBENCH " + Quote("record=" + RecordPath(name)) +
                       (strcmp(name, ZEL) == 0 ? " obey" : " obey 3");
    // Run from the folder of Zelmsg.dll, which the install registers.
    RunResult r = RunProgram(line, Dir().c_str());
    if (r.exitCode != 0)
        printf("install of %s failed (exit %ld):\n%s\n", name, (long)r.exitCode, r.out.c_str());
    return r.exitCode == 0;
}

// Turns the progress check on for a service installed by InstallZel.
bool SetHangTimeout(const char* name, DWORD seconds)
{
    std::string path = std::string("SYSTEM\\CurrentControlSet\\Services\\") + name + "\\Parameters";
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return false;
    LONG error = RegSetValueExA(key, "HangTimeout", 0, REG_DWORD, (const BYTE*)&seconds, sizeof seconds);
    RegCloseKey(key);
    return error == ERROR_SUCCESS;
}

void Cleanup()
{
    for (const char* name : {ZEL, MINI, ZEL_FAIL, MINI_FAIL})
        StopAndDeleteService(name);
    for (const char* name : {ZEL, ZEL_FAIL})
        if (ServiceStatusOf(name).dwServiceType == 0)
            RunProgram(Zel("-u", name), Dir().c_str());  // the event source, if a run left one
}

// Waits until the service's process has ended, so that the next start begins
// from nothing.
void WaitForProcessEnd(DWORD pid)
{
    HANDLE process = pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : NULL;
    if (process != NULL) {
        WaitForSingleObject(process, 20000);
        CloseHandle(process);
    }
}

struct Timings {
    Series startRun, startCall, stopRun, stopRunStopped, stopCall;
};

// One start by a `-r` run and one stop by a `-s` run; false on a failure.
bool TimeRunAndStop(const char* name, Timings& t)
{
    double t0 = NowMs();
    Started run = StartProgram(Zel("-r", name), Dir().c_str());
    if (!run.ok())
        return false;
    double running = WhenState(name, SERVICE_RUNNING, 15000);
    DWORD rc = run.Wait(20000);
    if (running < 0 || rc != 0) {
        printf("%s: -r run gave %ld, running %s\n", name, (long)rc, running < 0 ? "never seen" : "seen");
        return false;
    }
    t.startRun.Add(running - t0);
    DWORD pid = ServiceStatusOf(name).dwProcessId;
    Sleep(300);

    t0 = NowMs();
    Started stop = StartProgram(Zel("-s", name), Dir().c_str());
    rc = stop.Wait(20000);
    double ended = NowMs();
    double stopped = WhenState(name, SERVICE_STOPPED, 15000);
    if (rc != 0 || stopped < 0) {
        printf("%s: -s run gave %ld, stopped %s\n", name, (long)rc, stopped < 0 ? "never seen" : "seen");
        return false;
    }
    t.stopRun.Add(ended - t0);
    // Under Wine the stopped report may come before ControlService returns.
    t.stopRunStopped.Add((stopped > ended ? stopped : ended) - t0);
    WaitForProcessEnd(pid);
    return true;
}

// One start by StartService and one stop by ControlService, both made here.
bool TimeCallAndStop(const char* name, Timings& t)
{
    SC_HANDLE service = OpenServiceA(Manager(), name, SERVICE_ALL_ACCESS);
    if (service == NULL)
        return false;
    double t0 = NowMs();
    // Wine's StartService returns only once the service has left start-pending.
    BOOL started = StartServiceA(service, 0, NULL);
    double running = started ? WhenState(name, SERVICE_RUNNING, 15000) : -1;
    if (running < 0) {
        printf("%s: StartService %s (%lu)\n", name, started ? "ok, running never seen" : "failed",
               GetLastError());
        CloseServiceHandle(service);
        return false;
    }
    t.startCall.Add(running - t0);
    DWORD pid = ServiceStatusOf(name).dwProcessId;
    Sleep(300);

    SERVICE_STATUS ignored;
    t0 = NowMs();
    BOOL sent = ControlService(service, SERVICE_CONTROL_STOP, &ignored);
    double stopped = sent ? WhenState(name, SERVICE_STOPPED, 15000) : -1;
    double returned = NowMs();
    CloseServiceHandle(service);
    if (stopped < 0) {
        printf("%s: stop %s (%lu)\n", name, sent ? "sent, stopped never seen" : "failed", GetLastError());
        return false;
    }
    t.stopCall.Add((stopped > returned ? stopped : returned) - t0);
    WaitForProcessEnd(pid);
    return true;
}

// The process id of the latest launch in the stand-in's record, or 0.
DWORD LatestMonitorPid(const char* name)
{
    DWORD pid = 0;
    for (const std::string& line : Lines(ReadFileBytes(RecordPath(name))))
        if (line.compare(0, 4, "pid=") == 0)
            pid = strtoul(line.c_str() + 4, NULL, 10);
    return pid;
}

// Polls the SCM every millisecond, as WhenState does, until the service
// shows itself stopped with ERROR_SERVICE_SPECIFIC_ERROR: that moment, or a
// negative value.
double WhenFailed(const char* name, DWORD timeoutMs)
{
    double until = NowMs() + timeoutMs;
    while (NowMs() < until) {
        SERVICE_STATUS_PROCESS s = ServiceStatusOf(name);
        if (s.dwCurrentState == SERVICE_STOPPED && s.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
            return NowMs();
        Sleep(1);
    }
    return -1;
}

bool StartAndWaitRunning(const char* name)
{
    SC_HANDLE service = OpenServiceA(Manager(), name, SERVICE_START);
    BOOL started = service != NULL && StartServiceA(service, 0, NULL);
    if (service != NULL)
        CloseServiceHandle(service);
    if (!started || WhenState(name, SERVICE_RUNNING, 15000) < 0) {
        printf("%s did not start (%lu)\n", name, GetLastError());
        return false;
    }
    return true;
}

// One failure of each: ZelService's monitor ends by itself with 3 (the
// benchmark creates the stop file, which it obeys with that code; no stop was
// asked), timed from the moment its process has ended; the minimal service
// reports the same failure itself, timed from the moment its event is set.
bool TimeFailures(Series& zel, Series& mini, HANDLE miniFail)
{
    DeleteFileA((WorkDir(ZEL_FAIL) + "\\Zelmonit.stp").c_str());
    if (!StartAndWaitRunning(ZEL_FAIL))
        return false;
    DWORD pid = ServiceStatusOf(ZEL_FAIL).dwProcessId;
    HANDLE monitor = OpenProcess(SYNCHRONIZE, FALSE, LatestMonitorPid(ZEL_FAIL));
    if (monitor == NULL) {
        printf("%s: the monitor's process cannot be opened (%lu)\n", ZEL_FAIL, GetLastError());
        return false;
    }
    CloseHandle(CreateFileA((WorkDir(ZEL_FAIL) + "\\Zelmonit.stp").c_str(), GENERIC_WRITE, 0, NULL,
                            CREATE_ALWAYS, 0, NULL));
    DWORD ended = WaitForSingleObject(monitor, 15000);
    double t0 = NowMs();
    CloseHandle(monitor);
    double failed = ended == WAIT_OBJECT_0 ? WhenFailed(ZEL_FAIL, 15000) : -1;
    if (failed < 0) {
        printf("%s: the failure was never shown\n", ZEL_FAIL);
        return false;
    }
    zel.Add(failed - t0);
    WaitForProcessEnd(pid);

    ResetEvent(miniFail);
    if (!StartAndWaitRunning(MINI_FAIL))
        return false;
    pid = ServiceStatusOf(MINI_FAIL).dwProcessId;
    t0 = NowMs();
    SetEvent(miniFail);
    failed = WhenFailed(MINI_FAIL, 15000);
    if (failed < 0) {
        printf("%s: the failure was never shown\n", MINI_FAIL);
        return false;
    }
    mini.Add(failed - t0);
    WaitForProcessEnd(pid);
    return true;
}

void PrintSeries(const char* label, const Series& s)
{
    printf("    %-13s mean %8.1f ms   min %8.1f   max %8.1f   (%zu runs)\n", label, s.Mean(), s.Min(),
           s.Max(), s.values.size());
}

// The service manager's figure beside the minimal service's: the part of the
// service manager's time beyond the baseline and its fixed wait.
void PrintComparison(const char* what, const Series& zel, const Series& mini, double fixedMs,
                     const char* fixedName)
{
    printf("  %s\n", what);
    PrintSeries("ZelService", zel);
    PrintSeries("minimal svc", mini);
    double excess = zel.Mean() - mini.Mean() - fixedMs;
    printf("    ZelService - minimal - %.0f ms %s: %+.1f ms  (target: < 100 ms)  ratio "
           "ZelService / (minimal + %.0f ms) = %.3f\n",
           fixedMs, fixedName, excess, fixedMs, zel.Mean() / (mini.Mean() + fixedMs));
    printf("    ZelService - %.0f ms: %+.1f ms\n", fixedMs, zel.Mean() - fixedMs);
}

double FileTimeMs(const FILETIME& f)
{
    ULARGE_INTEGER v;
    v.LowPart = f.dwLowDateTime;
    v.HighPart = f.dwHighDateTime;
    return v.QuadPart / 10000.0;
}

struct ProcessFigures {
    bool ok = false;
    double cpuMs = 0;  // kernel + user
    SIZE_T privateBytes = 0, workingSet = 0;
    double anonKiB = -1;  // under Wine: the Linux process's private resident memory
    DWORD handles = 0;
};

// A service's process, with its Linux process under Wine: there
// GetProcessTimes gives no times of the process asked about (the same
// figures for every process, unchanged over time), so its CPU time is read
// from /proc.
struct ServiceProcess {
    HANDLE handle = NULL;
    DWORD pid = 0;
    int linuxPid = 0;
};

ProcessFigures Measure(const ServiceProcess& p)
{
    ProcessFigures f;
    if (UnderWine()) {
        f.cpuMs = LinuxCpuMs(p.linuxPid);
        f.anonKiB = LinuxStatusKiB(p.linuxPid, "RssAnon");
        if (f.cpuMs < 0)
            return f;
    } else {
        FILETIME created, exited, kernel, user;
        if (!GetProcessTimes(p.handle, &created, &exited, &kernel, &user))
            return f;
        f.cpuMs = FileTimeMs(kernel) + FileTimeMs(user);
    }
    PROCESS_MEMORY_COUNTERS_EX memory;
    ZeroMemory(&memory, sizeof memory);
    memory.cb = sizeof memory;
    if (!GetProcessMemoryInfo(p.handle, (PROCESS_MEMORY_COUNTERS*)&memory, sizeof memory))
        return f;
    f.privateBytes = memory.PrivateUsage ? memory.PrivateUsage : memory.PagefileUsage;
    f.workingSet = memory.WorkingSetSize;
    f.handles = HandleCount(p.handle, p.pid);
    f.ok = true;
    return f;
}

bool QuietSupervision()
{
    for (const char* name : {ZEL, MINI}) {
        SC_HANDLE service = OpenServiceA(Manager(), name, SERVICE_START);
        BOOL started = service != NULL && StartServiceA(service, 0, NULL);
        if (service != NULL)
            CloseServiceHandle(service);
        if (!started || WhenState(name, SERVICE_RUNNING, 15000) < 0) {
            printf("%s did not start for the quiet run\n", name);
            return false;
        }
    }
    const DWORD access = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE;
    ServiceProcess zel, mini;
    zel.pid = ServiceStatusOf(ZEL).dwProcessId;
    mini.pid = ServiceStatusOf(MINI).dwProcessId;
    zel.handle = OpenProcess(access, FALSE, zel.pid);
    mini.handle = OpenProcess(access, FALSE, mini.pid);
    if (UnderWine()) {
        zel.linuxPid = FindLinuxProcess("ZelService.exe", ZEL);
        mini.linuxPid = FindLinuxProcess("minisvc.exe", NULL);
    }
    if (zel.handle == NULL || mini.handle == NULL) {
        printf("cannot open the service processes (%lu)\n", GetLastError());
        return false;
    }
    // Past the launch; the monitor now only waits for the stop file.
    Sleep(1000);
    ProcessFigures zel0 = Measure(zel), mini0 = Measure(mini);
    if (UnderWine() && (zel.linuxPid == 0 || mini.linuxPid == 0))
        printf("the services' Linux processes were not found under Z:\\proc\n");
    Sleep(QUIET_MS);
    ProcessFigures zel1 = Measure(zel), mini1 = Measure(mini);
    bool ok = zel0.ok && zel1.ok && mini0.ok && mini1.ok;
    if (!ok) {
        printf("process counters not readable (%lu)\n", GetLastError());
    } else {
        printf("  CPU time over %.0f s of quiet supervision (%s):\n", QUIET_MS / 1000.0,
               UnderWine() ? "user + system time of the Linux process under Wine, 10 ms ticks"
                           : "GetProcessTimes, kernel + user");
        printf("    ZelService    %8.1f ms   (%.1f ms before, %.1f ms after)   (target: 0)\n",
               zel1.cpuMs - zel0.cpuMs, zel0.cpuMs, zel1.cpuMs);
        printf("    minimal svc   %8.1f ms   (%.1f ms before, %.1f ms after)\n",
               mini1.cpuMs - mini0.cpuMs, mini0.cpuMs, mini1.cpuMs);
        printf("  Private memory (GetProcessMemoryInfo PrivateUsage), working set, handles:\n");
        printf("    ZelService    %8.1f KiB   working set %8.1f KiB   %lu handles\n",
               zel1.privateBytes / 1024.0, zel1.workingSet / 1024.0, zel1.handles);
        printf("    minimal svc   %8.1f KiB   working set %8.1f KiB   %lu handles\n",
               mini1.privateBytes / 1024.0, mini1.workingSet / 1024.0, mini1.handles);
        printf("    ratio ZelService / minimal: private %.3f, working set %.3f\n",
               (double)zel1.privateBytes / (double)mini1.privateBytes,
               (double)zel1.workingSet / (double)mini1.workingSet);
        if (zel1.anonKiB >= 0 && mini1.anonKiB > 0)
            printf("    Linux view (RssAnon): ZelService %.0f KiB, minimal %.0f KiB, ratio %.3f\n",
                   zel1.anonKiB, mini1.anonKiB, zel1.anonKiB / mini1.anonKiB);
    }
    CloseHandle(zel.handle);
    CloseHandle(mini.handle);
    for (const char* name : {ZEL, MINI}) {
        SC_HANDLE service = OpenServiceA(Manager(), name, SERVICE_STOP);
        SERVICE_STATUS ignored;
        if (service != NULL) {
            ControlService(service, SERVICE_CONTROL_STOP, &ignored);
            CloseServiceHandle(service);
        }
        WhenState(name, SERVICE_STOPPED, 15000);
    }
    WaitForProcessEnd(zel.pid);
    WaitForProcessEnd(mini.pid);
    return ok;
}

// ---- The monitor's output through the service into its file.

const DWORD FLOOD_MB = 64;

struct FloodRun {
    double writerMs = 0;     // the monitor's own time for its writes
    double serviceCpuMs = 0; // the service process's CPU time, launch included
};

std::string RecordOf(const char* name) { return Dir() + name; }

// One run of the service whose monitor writes FLOOD_MB: through the capture
// into work\monitor.out, or (capture false) into the null device by itself.
bool FloodOnce(bool capture, FloodRun& run)
{
    const char* parameters = "SYSTEM\\CurrentControlSet\\Services\\ZelBench\\Parameters";
    std::string record = RecordOf("flood-record.txt");
    DeleteFileA(record.c_str());
    std::string output = Dir() + "work\\monitor.out";
    DeleteFileA(output.c_str());
    DeleteFileA((output + ".1").c_str());
    std::string line = Quote(Dir() + "monitor_standin.exe") + " record=" + record +
                       (capture ? " flood " : " nullflood ") + std::to_string(FLOOD_MB) + " obey";
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, parameters, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegSetValueExA(key, "CommandLine1", 0, REG_SZ, (const BYTE*)line.c_str(), (DWORD)line.size() + 1);
    RegSetValueExA(key, "CommandLine2", 0, REG_SZ, (const BYTE*)"<empty>", 8);
    if (capture)
        RegSetValueExA(key, "OutputFile", 0, REG_SZ, (const BYTE*)"monitor.out", 12);
    else
        RegDeleteValueA(key, "OutputFile");
    RegCloseKey(key);

    SC_HANDLE service = OpenServiceA(Manager(), ZEL, SERVICE_START | SERVICE_STOP);
    if (service == NULL || !StartServiceA(service, 0, NULL) || WhenState(ZEL, SERVICE_RUNNING, 15000) < 0) {
        printf("flood run: the service did not start (%lu)\n", GetLastError());
        if (service != NULL)
            CloseServiceHandle(service);
        return false;
    }
    ServiceProcess zel;
    zel.pid = ServiceStatusOf(ZEL).dwProcessId;
    zel.handle = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, zel.pid);
    if (UnderWine())
        zel.linuxPid = FindLinuxProcess("ZelService.exe", ZEL);
    // Until the monitor has written everything and, with capture, the last
    // line is in the file.
    const std::string doneMark = "flood done in ";
    bool done = false;
    for (double t0 = NowMs(); !done && NowMs() - t0 < 300000;) {
        std::string text = ReadFileBytes(record);
        size_t at = text.find(doneMark);
        if (at != std::string::npos) {
            run.writerMs = atof(text.c_str() + at + doneMark.size());
            done = !capture || ReadFileBytes(output).find("flood done") != std::string::npos;
        }
        if (!done)
            Sleep(20);
    }
    ProcessFigures figures = Measure(zel);
    run.serviceCpuMs = figures.cpuMs;
    SERVICE_STATUS ignored;
    ControlService(service, SERVICE_CONTROL_STOP, &ignored);
    WhenState(ZEL, SERVICE_STOPPED, 15000);
    CloseServiceHandle(service);
    if (zel.handle != NULL)
        CloseHandle(zel.handle);
    WaitForProcessEnd(zel.pid);
    if (!done || !figures.ok)
        printf("flood run (%s): %s\n", capture ? "capture" : "null device",
               done ? "process counters not readable" : "never finished");
    return done && figures.ok;
}

bool CaptureThroughput(int repetitions)
{
    Series captureMs, nullMs, captureCpu, nullCpu;
    for (int i = 0; i < repetitions; ++i) {
        FloodRun withCapture, withoutCapture;
        if (!FloodOnce(true, withCapture) || !FloodOnce(false, withoutCapture))
            return false;
        captureMs.Add(withCapture.writerMs);
        nullMs.Add(withoutCapture.writerMs);
        captureCpu.Add(withCapture.serviceCpuMs);
        nullCpu.Add(withoutCapture.serviceCpuMs);
    }
    double mb = FLOOD_MB;
    printf("  The monitor's output kept in its file: a monitor writing %.0f MB as fast as it can, "
           "%d runs each\n", mb, repetitions);
    printf("    into the capture (OutputFile, 10 MB parts)   %8.1f ms   %7.1f MB/s   (min %.1f, max %.1f ms)\n",
           captureMs.Mean(), mb * 1000 / captureMs.Mean(), captureMs.Min(), captureMs.Max());
    printf("    into the null device itself (no capture)     %8.1f ms   %7.1f MB/s   (min %.1f, max %.1f ms)\n",
           nullMs.Mean(), mb * 1000 / nullMs.Mean(), nullMs.Min(), nullMs.Max());
    printf("    throughput ratio capture / null device: %.3f\n", nullMs.Mean() / captureMs.Mean());
    printf("    service CPU time per run (%s): capture %.1f ms, without %.1f ms\n",
           UnderWine() ? "the Linux process's user + system time, 10 ms ticks" : "GetProcessTimes",
           captureCpu.Mean(), nullCpu.Mean());
    printf("    service CPU time per MB written: %.2f ms (capture minus without, over %.0f MB); "
           "ratio of the runs' CPU times %.3f\n",
           (captureCpu.Mean() - nullCpu.Mean()) / mb, mb, captureCpu.Mean() / nullCpu.Mean());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int repetitions = argc > 1 ? atoi(argv[1]) : 5;
    bool hangCheck = argc > 2 && strcmp(argv[2], "hang") == 0;
    if (repetitions < 1)
        repetitions = 1;
    setvbuf(stdout, NULL, _IONBF, 0);
    if (Manager() == NULL) {
        printf("cannot open the SCM (%lu)\n", GetLastError());
        return 1;
    }
    Cleanup();
    if (!InstallZel() || !CreateDemandService(MINI, Quote(Dir() + "minisvc.exe"))) {
        printf("cannot install the services (%lu)\n", GetLastError());
        Cleanup();
        return 1;
    }

    HANDLE miniFail = CreateEventA(NULL, TRUE, FALSE, "ZelBenchMiniFail");
    if (!InstallZel(ZEL_FAIL) || miniFail == NULL ||
        !CreateDemandService(MINI_FAIL, Quote(Dir() + "minisvc.exe") + " failonevent")) {
        printf("cannot install the services that fail (%lu)\n", GetLastError());
        Cleanup();
        return 1;
    }

    if (hangCheck && (!SetHangTimeout(ZEL, 900) || !SetHangTimeout(ZEL_FAIL, 900))) {
        printf("cannot set HangTimeout (%lu)\n", GetLastError());
        Cleanup();
        return 1;
    }
    printf("  ZelService's progress check %s\n", hangCheck ? "on (HangTimeout 900)" : "off (no HangTimeout)");

    bool ok = true;
    Timings zel, mini;
    printf("  start and stop, %d repetitions each, the two services taking turns\n", repetitions);
    for (int i = 0; ok && i < repetitions; ++i)
        ok = TimeRunAndStop(ZEL, zel) && TimeRunAndStop(MINI, mini) && TimeCallAndStop(ZEL, zel) &&
             TimeCallAndStop(MINI, mini);
    if (ok) {
        PrintComparison("Start: from the start of the `-r` run to the first QueryServiceStatus "
                        "saying running",
                        zel.startRun, mini.startRun, LAUNCH_PAUSE_MS, "launch pause");
        PrintComparison("Start: from StartService (made here; under Wine it returns once the "
                        "service leaves start-pending) to the first running status",
                        zel.startCall, mini.startCall, LAUNCH_PAUSE_MS, "launch pause");
        PrintComparison("Stop: the `-s` run, from its start to its end (the monitor obeys the "
                        "stop file)",
                        zel.stopRun, mini.stopRun, STOP_WAIT_MS, "stop wait");
        PrintComparison("Stop: from the start of the `-s` run to its end or the stopped status, "
                        "whichever is later",
                        zel.stopRunStopped, mini.stopRunStopped, STOP_WAIT_MS, "stop wait");
        PrintComparison("Stop: from ControlService(stop) (made here) to its return or the "
                        "stopped status, whichever is later",
                        zel.stopCall, mini.stopCall, STOP_WAIT_MS, "stop wait");
        ok = QuietSupervision();
    }
    Series zelFailure, miniFailure;
    for (int i = 0; ok && i < repetitions; ++i)
        ok = TimeFailures(zelFailure, miniFailure, miniFail);
    if (ok) {
        printf("  Failure: from the end of the process that fails (the monitor, ended by itself\n"
               "  with 3; the minimal service's own report) to the first QueryServiceStatus showing\n"
               "  stopped with 1066, median of %d\n", repetitions);
        PrintSeries("ZelService", zelFailure);
        PrintSeries("minimal svc", miniFailure);
        printf("    median ZelService %.1f ms, minimal %.1f ms: ZelService - minimal %+.1f ms  "
               "(target: <= 100 ms)\n",
               zelFailure.Median(), miniFailure.Median(), zelFailure.Median() - miniFailure.Median());
    }
    CloseHandle(miniFail);
    if (ok)
        ok = CaptureThroughput(repetitions < 3 ? repetitions : 3);
    Cleanup();
    return ok ? 0 : 1;
}
