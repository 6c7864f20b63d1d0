#include "logfile.h"
#include "logturn.h"
#include "state.h"
#include "texts.h"

#include <io.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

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
            // Other runs append to the same file at the same moment (a "-r"
            // run logs its result just as the service it started logs its
            // stop). Windows appends atomically on the append-only handle;
            // Wine moves to the end and writes in two steps, so two entries
            // could land on the same end and one overwrite the other. Writers
            // take turns (logturn.h), held only for the write; without a
            // turn the entry is written all the same, in one write.
            OVERLAPPED turn;
            bool locked = TakeLogTurn(file, &turn);
            // Keeps a stream opened otherwise appending too.
            SetFilePointer(file, 0, NULL, FILE_END);
            WriteFile(file, stored, (DWORD)n, &written, NULL);
            if (locked)
                GiveLogTurn(file, &turn);
        }
        ReleaseSRWLockExclusive(&LogLock);
        free(stored);
    }
    if (text != entry)
        free(text);
}

void ReportTooLong(const char* what)
{
    printf(TOO_LONG, what);
    WriteLog(LOG_TOO_LONG, what);
}
