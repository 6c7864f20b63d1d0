// The frame of every run: the log beside the program, the command line and the
// choice of the mode.
#include "frame.h"
#include "control.h"
#include "install.h"
#include "runtime.h"
#include "logfile.h"
#include "logentry.h"
#include "platform.h"
#include "state.h"
#include "textutil.h"
#include "usage.h"
#include "texts.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

// The pause between two tries to open a log that a reader holds.
static const DWORD LOG_OPEN_RETRY_MS = 10;

void OpenLog(const char* argument0)
{
    ModulePath[0] = '\0';
    // One more than the limit, so that a longer path shows as filling it.
    char name[TEXT_SIZE + 1] = {0};
    DWORD length = GetModuleFileNameA(NULL, name, TEXT_SIZE);
    if (length >= (DWORD)TEXT_SIZE) {
        // The program's own path does not fit: no module path (the install
        // refuses to run without one), and the log goes to the current directory.
        CopyText(LogFileName, TEXT_SIZE, "ZelService.log");
    } else {
        name[length] = '\0';
        if (length > 4 && name[length - 4] == '.') {
            CopyText(ModulePath, TEXT_SIZE, name);
            name[length - 4] = '\0';
            FormatText(LogFileName, TEXT_SIZE, "%s.log", name);
        } else {
            CopyText(ModulePath, TEXT_SIZE, argument0);
            CopyText(LogFileName, TEXT_SIZE, "ZelService.log");
        }
    }
    // Append-only access: every write lands at the end of the file, whoever
    // else appends to it. Shared with other processes; created if missing,
    // with a protected list. A reader who holds it without sharing writes
    // keeps every writer out while it holds it: tried again for as long as
    // the writers' turn is waited for, then the run goes on without it.
    LogNotOpened(0);
    DWORD start = GetTickCount();
    HANDLE file;
    DWORD error;
    for (;;) {
        file = OpenLogForAppend(LogFileName, Win.CreateFileA);
        error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (file != INVALID_HANDLE_VALUE ||
            (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) ||
            GetTickCount() - start >= LOG_TURN_WAIT_MS)
            break;
        Sleep(LOG_OPEN_RETRY_MS);
    }
    if (file == INVALID_HANDLE_VALUE) {
        LogNotOpened(error != 0 ? error : ERROR_OPEN_FAILED);
        return;
    }
    int fd = _open_osfhandle((intptr_t)file, _O_APPEND | _O_WRONLY);
    if (fd == -1) {
        CloseHandle(file);
        LogNotOpened(ERROR_INVALID_HANDLE);
        return;
    }
    LogFile = _fdopen(fd, "a");
    if (LogFile == NULL) {
        _close(fd);
        LogNotOpened(ERROR_INVALID_HANDLE);
    }
}

static int RunModes(int argc, char** argv)
{
    if (argc < 3) {
        PrintUsage();
        return -1;
    }
    if (_getcwd(CurrentDirectory, TEXT_SIZE) == NULL) {
        WriteLog(LOG_NO_CURRENT_DIRECTORY);
        return -1;
    }
    if (!CopyText(ServiceName, TEXT_SIZE, argv[2])) {
        ReportTooLong(WHAT_SERVICE_NAME);
        return -1;
    }
    // Without the log the mode still runs: its entries become events, and
    // its result is the mode's own.
    printf(ECHO_SERVICE_NAME, ServiceName);

    int result = 0;
    if (_stricmp(argv[1], "-i") == 0)
        result = InstallMode(argc, argv);
    if (_stricmp(argv[1], "-u") == 0)
        result = RemoveMode(argc, argv);
    if (_stricmp(argv[1], "-s") == 0)
        result = StopMode(argc, argv);
    if (_stricmp(argv[1], "-r") == 0)
        result = RunMode(argc, argv);
    return result;
}

int RunFrame(int argc, char** argv)
{
    OpenLog(argv[0]);
    MonitorProcess = (PROCESS_INFORMATION*)calloc(1, sizeof(PROCESS_INFORMATION));

    int result;
    if (argc == 3 && _stricmp(argv[1], "-service") == 0) {
        if (CopyText(ServiceName, TEXT_SIZE, argv[2])) {
            result = RunServiceMode(argc, argv);
        } else {
            ReportTooLong(WHAT_SERVICE_NAME);
            result = -1;
        }
    } else {
        result = RunModes(argc, argv);
    }

    free(MonitorProcess);
    return result;
}
