// The service's history at a glance: the values of its Status key
// (HKLM\SYSTEM\CurrentControlSet\Services\<name>\Status), written as things
// happen and read by nothing but the counters that they increment. Times are
// REG_SZ in UTC (ISO 8601), counts and codes REG_DWORD. A write that fails is
// logged once per launch of the monitor at most and changes nothing else.
#pragma once
#include <windows.h>

// Reasons of LastEndReason.
extern const char END_STOPPED[];
extern const char END_RESTARTED[];
extern const char END_BY_ITSELF[];
extern const char END_HUNG[];
extern const char END_AT_SHUTDOWN[];

// Creates the lock once; before the dispatcher starts.
void InitHistory();
// The service's start: makes the key if an older install left none (it then
// takes the service key's rules), ServiceStarted now, Launches 0.
void HistoryServiceStarted();
// The state as reported to the SCM: running, paused, stopping or stopped;
// other states write nothing. Repeats of the last state written are skipped.
void HistoryState(DWORD state);
// A monitor launched: MonitorPid, MonitorStarted, Launches and TotalLaunches.
void HistoryLaunched(DWORD processId);
// A monitor ended: LastEnd, LastEndReason, LastExitCode, MonitorPid 0, and
// TotalEndsByItself for an end by itself.
void HistoryEnded(const char* reason, DWORD exitCode);
// A hang judged: LastHang, LastHangThread (0: no one thread) and TotalHangs.
void HistoryHang(DWORD threadId);
// A hang's minidump written.
void HistoryDump(const char* path);

// The counters since the install, at 0, into a key just made (-i's or the
// start's). A failure is as any other write's.
void WriteStatusTotals(HKEY key);
// The UTC time as written, "2027-01-04T12:38:01Z", into text (room for 21).
void FormatUtcTime(const SYSTEMTIME& time, char* text, size_t size);
