// The monitor's progress, as zellib's natives record it: the shared section
// that each launch hands to the monitor, the check that judges it against the
// clock, and the request for the monitor's thread dump.
#pragma once
#include <windows.h>
#include <stddef.h>

// The record's layout is zellib's (bridge/progress.h): fixed-width fields, the
// same in 32-bit and 64-bit processes.
const DWORD PROGRESS_MAGIC = 0x5A50524C;
const int PROGRESS_SLOTS = 64;

struct ProgressRecord {
    DWORD magic;
    DWORD slots;
    // Unsigned, as zellib counts: each wraps after 2^32 calls.
    volatile DWORD starts;   // natives started
    volatile DWORD returns;  // natives returned
    volatile DWORD calls[PROGRESS_SLOTS];  // start number of each call inside a native; 0 free
    volatile DWORD threads[PROGRESS_SLOTS]; // the thread of each call, written once its slot is taken
};

// A monitor of the other word size writes the same bytes.
static_assert(offsetof(ProgressRecord, magic) == 0, "progress record layout");
static_assert(offsetof(ProgressRecord, slots) == 4, "progress record layout");
static_assert(offsetof(ProgressRecord, starts) == 8, "progress record layout");
static_assert(offsetof(ProgressRecord, returns) == 12, "progress record layout");
static_assert(offsetof(ProgressRecord, calls) == 16, "progress record layout");
static_assert(offsetof(ProgressRecord, threads) == 16 + 4 * PROGRESS_SLOTS, "progress record layout");
static_assert(sizeof(ProgressRecord) == 528, "progress record layout");

// One launch's section: the handle the monitor inherits and the service's view.
struct ProgressSection {
    HANDLE section;
    ProgressRecord* view;
};

// Makes an unnamed section (no other process can open it by a name) whose
// handle the monitor inherits. False, with the error code, when it cannot
// be made: the launch then goes on without the check.
bool OpenProgressSection(ProgressSection* progress, DWORD* error);
void CloseProgressSection(ProgressSection* progress);

// What the check has seen of one launch's record.
struct ProgressWatch {
    bool armed;                 // a native has started: from now on the launch is judged
    DWORD starts, returns;
    ULONGLONG changedAt;        // when either count last changed
    DWORD calls[PROGRESS_SLOTS];
    ULONGLONG callSeenAt[PROGRESS_SLOTS];
    DWORD stuckThread;          // with HANG_CALL_STUCK: the thread of that call
};

enum HangKind {
    HANG_NONE,
    HANG_NO_PROGRESS,    // no native has started or returned for the timeout
    HANG_CALL_STUCK,     // one call has been inside a native for the timeout, others go on
};

// Compares the record with what was seen before, at now (milliseconds, one
// clock for every call); *seconds is how long the hang has lasted. Before the
// first native call of the launch, never a hang.
HangKind JudgeProgress(const ProgressRecord* record, ProgressWatch* watch, ULONGLONG now,
                       ULONGLONG timeoutMs, DWORD* seconds);

// Asks the monitor for its thread dump: a break event on the monitor's own
// console, which a HotSpot JVM answers by printing every thread's stack on
// its standard output. Null when the request was made; otherwise the name of
// the call that failed, its error code in *error.
const char* RequestThreadDump(DWORD processId, DWORD* error);
