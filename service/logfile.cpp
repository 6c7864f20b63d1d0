#include "logfile.h"
#include "eventwriter.h"
#include "logentry.h"
#include "platform.h"
#include "state.h"
#include "texts.h"

#include <io.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The dispatcher, the service's main routine and the monitor's watcher all log.
static SRWLOCK LogLock = SRWLOCK_INIT;

// An entry that could not be written (a reader holding a lock on the log,
// a full disk) goes to the event log as a warning instead, once, with its
// text less its line end; the source is the service's, or the program's own
// before the service's name is known.
static void ReportLostEntry(const char* text, int length)
{
    char* copy = (char*)malloc((size_t)length + 1);
    if (copy == NULL)
        return;
    memcpy(copy, text, (size_t)length);
    while (length > 0 && (copy[length - 1] == '\n' || copy[length - 1] == '\r'))
        --length;
    copy[length] = '\0';
    LogEvent(ServiceName[0] != '\0' ? ServiceName : PROGRAM_EVENT_SOURCE, EVENT_WARNING_ID,
             EVENTLOG_WARNING_TYPE, copy);
    free(copy);
}

// Why the log could not be opened (0: it was, or nobody tried), and whether
// the event that says so has been written: once per run, before the first
// entry that goes to the event log for it.
static DWORD LogOpenError;
static bool LogOpenErrorReported;

void LogNotOpened(DWORD error)
{
    LogOpenError = error;
    LogOpenErrorReported = false;
}

static void ReportLogNotOpened()
{
    AcquireSRWLockExclusive(&LogLock);
    bool report = LogOpenError != 0 && !LogOpenErrorReported;
    LogOpenErrorReported = true;
    ReleaseSRWLockExclusive(&LogLock);
    if (!report)
        return;
    char text[TEXT_SIZE + 256];
    snprintf(text, sizeof text, EVENT_LOG_NOT_OPENED, LogFileName, (unsigned)LogOpenError);
    LogEvent(ServiceName[0] != '\0' ? ServiceName : PROGRAM_EVENT_SOURCE, EVENT_WARNING_ID,
             EVENTLOG_WARNING_TYPE, text);
}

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
        DWORD error = 0;
        bool opened = false;
        AcquireSRWLockExclusive(&LogLock);
        if (LogFile != NULL) {
            opened = true;
            HANDLE file = (HANDLE)_get_osfhandle(_fileno(LogFile));
            error = AppendLogEntry(file, stored, (DWORD)n, Win.WriteFile);
        }
        ReleaseSRWLockExclusive(&LogLock);
        free(stored);
        // Without the log every entry goes to the event log, after the one
        // event that says why.
        if (!opened)
            ReportLogNotOpened();
        if (error != 0 || !opened)
            ReportLostEntry(text, length);
    }
    if (text != entry)
        free(text);
}

void ReportTooLong(const char* what)
{
    printf(TOO_LONG, what);
    WriteLog(LOG_TOO_LONG, what);
}
