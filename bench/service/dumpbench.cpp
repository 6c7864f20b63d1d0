// The time and size of the minidump that the service writes of a hung
// monitor, for a stand-in with 8 and with 100 threads, beside what the hang's
// handling takes without it: the thread dump's fixed 5 s bound and the end of
// the monitor (TerminateProcess until it has ended), measured in the same run.
// The dump is written as the service writes it (dbghelp from the system
// folder, the same kinds of data). Prints figures; never fails on a time.
//   dumpbench <repetitions>
#include <windows.h>
#include <dbghelp.h>
#include "measure.h"

using namespace svcbench;

namespace {

const double THREAD_DUMP_WAIT_MS = 5000;
const MINIDUMP_TYPE DUMP_KIND =
    (MINIDUMP_TYPE)(MiniDumpWithHandleData | MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules);
typedef BOOL(WINAPI* WriteDumpCall)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                    PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// The stand-in with that many threads, once its record says they run.
bool StartStandIn(DWORD threads, const std::string& record, PROCESS_INFORMATION* process)
{
    DeleteFileA(record.c_str());
    std::string commandLine = Quote(BinDir() + "monitor_standin.exe") + " record=" + Quote(record) + " threads " +
                              std::to_string(threads) + " ignore";
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(NULL, &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, process))
        return false;
    const std::string done = "threads " + std::to_string(threads);
    for (int i = 0; i < 3000; ++i) {
        for (const std::string& line : Lines(ReadFileBytes(record)))
            if (line == done)
                return true;
        Sleep(10);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    int repetitions = argc > 1 ? atoi(argv[1]) : 3;
    HMODULE library = LoadLibraryExA("dbghelp.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    WriteDumpCall write = library ? (WriteDumpCall)GetProcAddress(library, "MiniDumpWriteDump") : NULL;
    if (write == NULL) {
        printf("dbghelp.dll or MiniDumpWriteDump not found, error %lu\n", GetLastError());
        return 1;
    }
    const std::string record = BinDir() + "dumpbench-record.txt";
    const std::string path = BinDir() + "dumpbench.dmp";
    printf("== Minidump of a hung monitor (%d repetitions, medians)\n", repetitions);
    for (DWORD threads : {8u, 100u}) {
        std::vector<double> dumpMs, endMs;
        ULONGLONG size = 0;
        for (int r = 0; r < repetitions; ++r) {
            PROCESS_INFORMATION process;
            if (!StartStandIn(threads, record, &process)) {
                printf("the stand-in with %lu threads did not start\n", (unsigned long)threads);
                return 1;
            }
            HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, NULL);
            double t0 = NowMs();
            BOOL written = write(process.hProcess, process.dwProcessId, file, DUMP_KIND, NULL, NULL, NULL);
            double t1 = NowMs();
            LARGE_INTEGER bytes;
            bytes.QuadPart = 0;
            GetFileSizeEx(file, &bytes);
            CloseHandle(file);
            if (!written) {
                printf("MiniDumpWriteDump failed, error %lX\n", GetLastError());
                TerminateProcess(process.hProcess, 1);
                return 1;
            }
            double t2 = NowMs();
            TerminateProcess(process.hProcess, ERROR_TIMEOUT);
            WaitForSingleObject(process.hProcess, INFINITE);
            double t3 = NowMs();
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            dumpMs.push_back(t1 - t0);
            endMs.push_back(t3 - t2);
            size = (ULONGLONG)bytes.QuadPart;
        }
        std::sort(dumpMs.begin(), dumpMs.end());
        std::sort(endMs.begin(), endMs.end());
        double dump = dumpMs[dumpMs.size() / 2], end = endMs[endMs.size() / 2];
        printf("%3lu threads: dump %.0f ms, %llu KB; the end of the monitor %.1f ms; dump / end %.0fx; "
               "dump / the thread dump's 5 s bound %.2fx\n",
               (unsigned long)threads, dump, size / 1024, end, end > 0 ? dump / end : 0.0,
               dump / THREAD_DUMP_WAIT_MS);
    }
    DeleteFileA(path.c_str());
    DeleteFileA(record.c_str());
    return 0;
}
