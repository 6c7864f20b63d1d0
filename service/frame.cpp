// The frame of every run: the log beside the program, the command line and the
// choice of the mode.
#include "frame.h"
#include "texts.h"
#include "install.h"
#include "control.h"
#include "runtime.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

char ServiceName[TEXT_SIZE];
char ModulePath[TEXT_SIZE];
char LogFileName[TEXT_SIZE];
char CurrentDirectory[TEXT_SIZE];
FILE* LogFile;
PROCESS_INFORMATION* MonitorProcess;

// The dispatcher, the service's main routine and the monitor's watcher all log.
static SRWLOCK LogLock = SRWLOCK_INIT;

// Each entry goes to the file in one append, so that entries of other
// processes writing the same log (the service and a "-s" run, say) never
// overwrite or tear it: a stream buffered until the process ends would.
void WriteLog(const char* format, ...)
{
    char entry[4096];
    char* text = entry;
    va_list args;
    va_start(args, format);
    int length = vsnprintf(entry, sizeof entry, format, args);
    va_end(args);
    if (length < 0)
        return;
    if ((size_t)length >= sizeof entry) {
        text = (char*)malloc((size_t)length + 1);
        if (text == NULL)
            return;
        va_start(args, format);
        vsnprintf(text, (size_t)length + 1, format, args);
        va_end(args);
    }
    // Text file: each "\n" is stored as CR LF.
    size_t lineFeeds = 0;
    for (int i = 0; i < length; ++i)
        lineFeeds += text[i] == '\n';
    char* stored = (char*)malloc((size_t)length + lineFeeds);
    if (stored != NULL) {
        size_t n = 0;
        for (int i = 0; i < length; ++i) {
            if (text[i] == '\n')
                stored[n++] = '\r';
            stored[n++] = text[i];
        }
        AcquireSRWLockExclusive(&LogLock);
        if (LogFile != NULL) {
            DWORD written = 0;
            HANDLE file = (HANDLE)_get_osfhandle(_fileno(LogFile));
            // Harmless on the append-only handle; keeps a stream opened
            // otherwise appending too.
            SetFilePointer(file, 0, NULL, FILE_END);
            WriteFile(file, stored, (DWORD)n, &written, NULL);
        }
        ReleaseSRWLockExclusive(&LogLock);
        free(stored);
    }
    if (text != entry)
        free(text);
}

bool CopyText(char* out, size_t outSize, const char* text)
{
    size_t length = strlen(text);
    if (length >= outSize)
        return false;
    memcpy(out, text, length + 1);
    return true;
}

bool FormatText(char* out, size_t outSize, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int length = vsnprintf(out, outSize, format, args);
    va_end(args);
    if (length < 0 || (size_t)length >= outSize) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool QuoteText(char* out, size_t outSize, const char* text)
{
    if (strchr(text, '\\') != NULL && strchr(text, ' ') != NULL)
        return FormatText(out, outSize, "\"%s\"", text);
    return FormatText(out, outSize, "%s", text);
}

void ReportTooLong(const char* what)
{
    printf(TOO_LONG, what);
    WriteLog(LOG_TOO_LONG, what);
}

void PrintUsage()
{
    printf(USAGE_VERSION, VERSION_TEXT);
    printf(USAGE_TITLE);
    printf(USAGE_INSTALL);
    printf(USAGE_INSTALL_1);
    printf(USAGE_INSTALL_2);
    printf(USAGE_INSTALL_3);
    printf(USAGE_REMOVE);
    printf(USAGE_RUN);
    printf(USAGE_STOP);
    printf(USAGE_RETURNS, -1, 0);
    printf(USAGE_LOG);
}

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
    // else appends to it. Shared with other processes; created if missing.
    HANDLE file = CreateFileA(LogFileName, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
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
