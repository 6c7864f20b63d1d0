// The turn that the writers of ZelService.log take, in every process that
// appends to it (ZelService's runs and the packages' helper): a lock on one
// byte at 2^63 - 2^32, never written, so that it blocks no reader and no
// write. Whoever may read the log may take that lock too, and hold it for
// ever: a writer therefore waits for it only briefly, then writes without it.
#pragma once
#include <windows.h>

const DWORD LOG_TURN_OFFSET_HIGH = 0x7FFFFFFF;
// Far longer than any writer holds the turn (one write), far shorter than a
// stop's or a start's own time.
const DWORD LOG_TURN_WAIT_MS = 250;

// True when the turn is taken: GiveLogTurn after the write. A process whose
// wait once ran out tries once only until it gets a turn again, so that a
// holder who never lets go costs it one wait, not one per entry.
inline bool TakeLogTurn(HANDLE file, OVERLAPPED* turn)
{
    static bool waitedInVain = false;
    ZeroMemory(turn, sizeof *turn);
    turn->OffsetHigh = LOG_TURN_OFFSET_HIGH;
    DWORD start = GetTickCount();
    for (;;) {
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, turn)) {
            waitedInVain = false;
            return true;
        }
        // Anything but a lock held elsewhere: this handle takes no turns.
        if (GetLastError() != ERROR_LOCK_VIOLATION)
            return false;
        if (waitedInVain || GetTickCount() - start >= LOG_TURN_WAIT_MS) {
            waitedInVain = true;
            return false;
        }
        Sleep(1);
    }
}

inline void GiveLogTurn(HANDLE file, OVERLAPPED* turn)
{
    UnlockFileEx(file, 0, 1, 0, turn);
}
