// The service's Status key.
#include "history.h"
#include "logfile.h"
#include "platform.h"
#include "state.h"
#include "texts.h"
#include "textutil.h"

#include <string.h>

// Records what happens to the service as registry values under one key. InitHistory must run
// first, because the History functions return without writing until it has made the lock.
// HistoryServiceStarted then creates the key if needed, and the later calls only open it, write
// their values and close it, all while holding the lock. Counts since the start live in memory,
// while totals since the install are read back from the key and incremented. Write errors go to
// Failed, which logs the first and stays silent until the next launch or start.
const char END_STOPPED[] = "stopped";
const char END_RESTARTED[] = "restarted";
const char END_BY_ITSELF[] = "ended by itself";
const char END_HUNG[] = "hung";
const char END_AT_SHUTDOWN[] = "ended at shutdown";

namespace {

// The watcher, the handler, the service's main thread and the dump writer
// all write here.
CRITICAL_SECTION HistoryLock;
// Set once and never cleared, so a second InitHistory resets the counters without initialising the
// critical section again.
bool HistoryLockMade;
DWORD LaunchesSinceStart;
// 0 is none of the SERVICE_ state codes, so the first state after a start is always written.
DWORD LastStateWritten;
// A failed write has been logged since the latest launch.
bool FailureLogged;

// False, and nothing is written, outside service mode (before InitHistory).
bool LockHistory()
{
    // A true result must be paired with UnlockHistory on the way out; after false, the caller
    // returns without unlocking.
    if (!HistoryLockMade)
        return false;
    EnterCriticalSection(&HistoryLock);
    return true;
}

void UnlockHistory() { LeaveCriticalSection(&HistoryLock); }

// Reads and sets FailureLogged without locking, so once other threads run the caller must hold the
// history lock. A call that fails on three values logs only the first of them.
void Failed(const char* value, LONG error)
{
    if (FailureLogged)
        return;
    FailureLogged = true;
    WriteLog(LOG_STATUS_NOT_WRITTEN, value, (unsigned long)error);
}

// The key, open for the values of one happening; null (logged) when it
// cannot be opened. Never made here: a removed service's key stays removed.
HKEY OpenStatusKey(const char* first)
{
    // The value name in first serves only to tell the log which write was lost. The caller closes
    // the key it gets.
    char path[TEXT_SIZE] = {0};
    if (!FormatText(path, sizeof path, STATUS_KEY_FORMAT, ServiceName)) {
        Failed(first, ERROR_BUFFER_OVERFLOW);
        return NULL;
    }
    HKEY key = NULL;
    LONG error = Win.RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (error != ERROR_SUCCESS) {
        Failed(first, error);
        return NULL;
    }
    return key;
}

void SetDword(HKEY key, const char* name, DWORD value)
{
    LONG error = Win.RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)&value, sizeof value);
    if (error != ERROR_SUCCESS)
        Failed(name, error);
}

void SetText(HKEY key, const char* name, const char* text)
{
    // The length counts the terminating zero, as REG_SZ data should: "hung" is stored as 5 bytes.
    LONG error = Win.RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text, (DWORD)strlen(text) + 1);
    if (error != ERROR_SUCCESS)
        Failed(name, error);
}

void SetNow(HKEY key, const char* name)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32] = {0};
    FormatUtcTime(now, text, sizeof text);
    SetText(key, name, text);
}

// A counter since the install: read to be incremented; one that is missing
// or of another type starts again from 0.
void Increment(HKEY key, const char* name)
{
    // A stored 41 becomes 42, and a missing value becomes 1. The read and the write are separate
    // calls, so the history lock is what keeps two threads from losing a count.
    DWORD value = 0, type = 0, size = sizeof value;
    if (Win.RegQueryValueExA(key, name, NULL, &type, (BYTE*)&value, &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        value = 0;
    SetDword(key, name, value + 1);
}

}  // namespace

void WriteStatusTotals(HKEY key)
{
    // Takes no lock, so it also works in an install run, where InitHistory may not have been
    // called.
    const char* totals[] = {VALUE_STATUS_TOTAL_LAUNCHES, VALUE_STATUS_TOTAL_ENDS_BY_ITSELF, VALUE_STATUS_TOTAL_HANGS};
    for (const char* name : totals)
        SetDword(key, name, 0);
}

void FormatUtcTime(const SYSTEMTIME& time, char* text, size_t size)
{
    FormatText(text, size, "%04u-%02u-%02uT%02u:%02u:%02uZ", time.wYear, time.wMonth, time.wDay, time.wHour,
               time.wMinute, time.wSecond);
}

void InitHistory()
{
    if (!HistoryLockMade) {
        InitializeCriticalSection(&HistoryLock);
        HistoryLockMade = true;
    }
    LaunchesSinceStart = 0;
    LastStateWritten = 0;
    FailureLogged = false;
}

void HistoryServiceStarted()
{
    if (!LockHistory())
        return;
    LaunchesSinceStart = 0;
    LastStateWritten = 0;
    FailureLogged = false;
    char path[TEXT_SIZE] = {0};
    HKEY key = NULL;
    DWORD disposition = 0;
    // Stays in place when the path does not fit, so that case takes the same failure branch as a
    // refused create.
    LONG error = ERROR_BUFFER_OVERFLOW;
    if (FormatText(path, sizeof path, STATUS_KEY_FORMAT, ServiceName))
        error = Win.RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, NULL, REG_OPTION_NON_VOLATILE,
                                    KEY_QUERY_VALUE | KEY_SET_VALUE, NULL, &key, &disposition);
    if (error != ERROR_SUCCESS) {
        Failed(VALUE_STATUS_SERVICE_STARTED, error);
    } else {
        // Only a new key gets zeroed totals; on an existing one they must survive the restart,
        // while the launch count below starts over.
        if (disposition == REG_CREATED_NEW_KEY)
            WriteStatusTotals(key);
        SetNow(key, VALUE_STATUS_SERVICE_STARTED);
        SetDword(key, VALUE_STATUS_LAUNCHES, 0);
        Win.RegCloseKey(key);
    }
    UnlockHistory();
}

void HistoryState(DWORD state)
{
    const char* text = NULL;
    switch (state) {
    case SERVICE_RUNNING: text = STATE_RUNNING; break;
    case SERVICE_PAUSED: text = STATE_PAUSED; break;
    case SERVICE_STOP_PENDING: text = STATE_STOPPING; break;
    case SERVICE_STOPPED: text = STATE_STOPPED; break;
    // Returns before the lock is taken, and LastStateWritten keeps its value: running, a pending
    // state, then running again writes once.
    default: return;
    }
    if (!LockHistory())
        return;
    if (state != LastStateWritten) {
        LastStateWritten = state;
        HKEY key = OpenStatusKey(VALUE_STATUS_STATE);
        if (key != NULL) {
            SetText(key, VALUE_STATUS_STATE, text);
            Win.RegCloseKey(key);
        }
    }
    UnlockHistory();
}

void HistoryLaunched(DWORD processId)
{
    if (!LockHistory())
        return;
    // Each launch lets one failure be logged again, so a lasting fault shows up once per launch
    // rather than once per value.
    FailureLogged = false;
    // Counted before the key is opened, so a launch whose write fails is still included in the
    // next number written. The total, kept only in the registry, misses that launch.
    ++LaunchesSinceStart;
    HKEY key = OpenStatusKey(VALUE_STATUS_MONITOR_PID);
    if (key != NULL) {
        SetDword(key, VALUE_STATUS_MONITOR_PID, processId);
        SetNow(key, VALUE_STATUS_MONITOR_STARTED);
        SetDword(key, VALUE_STATUS_LAUNCHES, LaunchesSinceStart);
        Increment(key, VALUE_STATUS_TOTAL_LAUNCHES);
        Win.RegCloseKey(key);
    }
    UnlockHistory();
}

void HistoryEnded(const char* reason, DWORD exitCode)
{
    if (!LockHistory())
        return;
    HKEY key = OpenStatusKey(VALUE_STATUS_LAST_END);
    if (key != NULL) {
        SetNow(key, VALUE_STATUS_LAST_END);
        SetText(key, VALUE_STATUS_LAST_END_REASON, reason);
        SetDword(key, VALUE_STATUS_LAST_EXIT_CODE, exitCode);
        SetDword(key, VALUE_STATUS_MONITOR_PID, 0);
        // Compares addresses, not text: the caller must pass the END_BY_ITSELF array itself, since
        // a copy with the same letters would not be counted.
        if (reason == END_BY_ITSELF)
            Increment(key, VALUE_STATUS_TOTAL_ENDS_BY_ITSELF);
        Win.RegCloseKey(key);
    }
    UnlockHistory();
}

void HistoryHang(DWORD threadId)
{
    if (!LockHistory())
        return;
    // The value name passed here is the one logged if the key cannot be opened; in that case the
    // total is not incremented either.
    HKEY key = OpenStatusKey(VALUE_STATUS_LAST_HANG);
    if (key != NULL) {
        SetNow(key, VALUE_STATUS_LAST_HANG);
        SetDword(key, VALUE_STATUS_LAST_HANG_THREAD, threadId);
        Increment(key, VALUE_STATUS_TOTAL_HANGS);
        Win.RegCloseKey(key);
    }
    UnlockHistory();
}

void HistoryDump(const char* path)
{
    if (!LockHistory())
        return;
    HKEY key = OpenStatusKey(VALUE_STATUS_LAST_DUMP);
    if (key != NULL) {
        SetText(key, VALUE_STATUS_LAST_DUMP, path);
        Win.RegCloseKey(key);
    }
    UnlockHistory();
}
