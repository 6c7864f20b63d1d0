// Helpers for tests that run under Wine and drive the real programs:
// start a program and collect its output and full exit code, read the
// registry back byte for byte.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace wintest {

struct RunResult {
    bool started = false;     // CreateProcess succeeded
    DWORD exitCode = 0;       // as GetExitCodeProcess gives it, not cut to 8 bits
    std::string out;          // standard output, bytes as written
    std::string err;          // standard error (Wine prints event records here)
};

// Folder of the running test program, with a trailing backslash; the helper
// programs of the tests (stand-in, minimal service) lie beside it.
std::string BinDir();

// Folder of the deliverables under test, with a trailing backslash: the one
// that ZEL_DELIVERABLES names (a Unix path, as the test's command gives it),
// else the test program's own folder. A 64-bit test drives the 32-bit files
// this way.
std::string Deliverables();
// Whether the deliverables under test are 32-bit programs (ZEL_DELIVERABLES_ARCH
// is win32): their HKLM\SOFTWARE lies in the 32-bit registry view.
bool Deliverables32Bit();
// The registry view in which the deliverables under test read and write.
REGSAM DeliverablesView();

// A Unix path as Wine shows it: on the drive whose folder holds it most
// closely (a test's slot, else Z:).
std::string UnixToWindows(std::string path);

// The one line that names Wine's own failure to start a process: CreateProcess
// (or the SCM's start of a service process) gives 1359. A test that prints it
// is run once more by the test wrapper (cmake/wine-test.sh); see the README's
// notes on Wine.
#define WINE_START_FAILURE \
    "wine start failure: a process start gave 1359 (ERROR_INTERNAL_ERROR), Wine's own failure, not the program's"

// What a failed start of RunProgram or StartProgram tells, with Wine's own
// start failure (1359) named as such: "CreateProcess failed: <code> ...".
std::string StartFailure(const std::string& commandLine, DWORD error);
// Called with that text at every failed start; the GoogleTest programs make it
// a failure of the running test (startfailures.cpp), so that no start that
// failed passes for a program's own exit code -1 or goes unexplained.
extern void (*OnStartFailure)(const std::string& why);

// Runs a command line (the program first, quoted as needed) in dir (null: the
// caller's current directory) and waits for it, up to timeoutMs.
RunResult RunProgram(const std::string& commandLine, const char* dir = nullptr,
              DWORD timeoutMs = 60000);

// A program started without waiting for it (to time a run while watching
// something else). Its standard handles go to NUL.
struct Started {
    HANDLE process = NULL;
    bool ok() const { return process != NULL; }
    // Waits for the end (ended by force after timeoutMs); the exit code, or
    // 0xFFFFFFFF when it cannot be read.
    DWORD Wait(DWORD timeoutMs = INFINITE);
};
Started StartProgram(const std::string& commandLine, const char* dir = nullptr);

// Processes whose executable file is exe (case ignored); -1 if they cannot be listed.
int CountProcesses(const char* exe);
// Their ids, in ascending order; none if they cannot be listed.
std::vector<DWORD> ProcessIds(const char* exe);

// The line that begins each launch's part of the monitor's output file:
// "YYYY-MM-DD hh:mm:ss Service wrapper: Zel monitor started."
bool IsLaunchLine(const std::string& line);

// Whether this runs under Wine, whose ntdll exports its version.
bool UnderWine();

// ---- Services, through the SCM connection of the process.

// SC_MANAGER_ALL_ACCESS, opened once and kept for the process's life.
SC_HANDLE Manager();
// The service's status with its process id; dwCurrentState 0 when the
// service cannot be queried (not installed).
SERVICE_STATUS_PROCESS ServiceStatusOf(const char* name);
// Polls the SCM every pollMs until the service is in state; false after
// timeoutMs. For the benchmarks' timings; a test waits on an observation.
bool WaitForServiceState(const char* name, DWORD state, DWORD timeoutMs, DWORD pollMs = 100);
// Stops the service if it runs, waits for its process to end, deletes it.
void StopAndDeleteService(const char* name);
// Installs a plain own-process service, started on demand.
bool CreateDemandService(const char* name, const std::string& binaryPath);

// Quotes one argument for a command line as the C runtime parses it back.
std::string Quote(const std::string& arg);

struct RegValue {
    bool found = false;
    DWORD type = 0;
    std::string data;         // raw bytes, terminating zero included where stored
};

// view: 0, KEY_WOW64_32KEY or KEY_WOW64_64KEY.
RegValue ReadValue(HKEY root, const std::string& path, const std::string& name,
                   REGSAM view = 0);
bool KeyExists(HKEY root, const std::string& path, REGSAM view = 0);
// Deletes a key and everything below it; true when it is gone afterwards.
bool DeleteTree(HKEY root, const std::string& path, REGSAM view = 0);

// Event-log records as Wine prints them on the eventlog debug channel:
// type 1 (error) "err:", 2 (warning) "warn:", 4 (information) "trace:".
struct Event {
    int type;
    std::string text;
};
std::vector<Event> ParseEvents(const std::string& wineDebugOutput);

// Splits a text into lines at "\r\n" (or "\n"); the line ends are dropped.
std::vector<std::string> Lines(const std::string& text);

std::string ReadFileBytes(const std::string& path);

// The path that a handle holds, by its final path, without "\\?\".
std::string HeldPath(HANDLE handle);

// A descriptor owned by SYSTEM with no access list at all, for a test's
// fake of the security calls (Wine's SDDL parser does not take one); goes
// with LocalFree.
PSECURITY_DESCRIPTOR NullListOwnedBySystem();

}  // namespace wintest
