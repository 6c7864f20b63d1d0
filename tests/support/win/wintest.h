// Helpers for tests that run under Wine and drive the real programs:
// start a program and collect its output and full exit code, read the
// registry back byte for byte.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace wintest {

struct RunResult {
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

// A Unix path as Wine's Z: drive shows it.
std::string UnixToWindows(std::string path);

// Runs a command line (the program first, quoted as needed) in dir (null: the
// caller's current directory) and waits for it, up to timeoutMs.
RunResult RunProgram(const std::string& commandLine, const char* dir = nullptr,
              DWORD timeoutMs = 60000);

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

}  // namespace wintest
