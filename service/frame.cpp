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
    // with a protected list.
    HANDLE file = OpenLogForAppend(LogFileName, Win.CreateFileA);
    if (file == INVALID_HANDLE_VALUE)
        return;
    int fd = _open_osfhandle((intptr_t)file, _O_APPEND | _O_WRONLY);
    if (fd == -1) {
        CloseHandle(file);
        return;
    }
    LogFile = _fdopen(fd, "a");
    if (LogFile == NULL)
        _close(fd);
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
    printf(ECHO_SERVICE_NAME, ServiceName);
    if (LogFile == NULL)
        return 0;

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
