// The status record reported to the SCM and its handle.
#pragma once
#include <windows.h>

extern SERVICE_STATUS ServiceStatus;
extern SERVICE_STATUS_HANDLE StatusHandle;

// Creates the status lock once; clears the record. Before the dispatcher starts.
void InitStatus();

// Each change of ServiceStatus and its report are one unit under the status
// lock. LockStatus returns false, without taking the lock, while the monitor's
// watcher is reporting the service stopped: that report is the service's last,
// and under Wine it cannot finish before a running control handler returns.
bool LockStatus();
void UnlockStatus();
// SetServiceStatus with the record as it stands; call with the lock held.
BOOL ReportStatus();

// Reports the service stopped and logs the outcome. Skipped while the watcher's
// own stopped report is under way.
void SetServiceStopped();
// As SetServiceStopped, with these exit codes: the stop at a shutdown, which
// reports the monitor's own exit code.
void SetServiceStoppedWithCodes(DWORD win32ExitCode, DWORD specificExitCode);
// While a stop waits, the stop-pending report again with the next checkpoint;
// nothing once the service is reported stopped.
void ReportStopProgress();
// The watcher's stopped report: announced first, so that other threads do not
// wait for the lock meanwhile, then made as SetServiceStopped makes it, with
// these exit codes (a Win32 exit code of 0 keeps the service-specific code).
void SetServiceStoppedByWatcher(DWORD win32ExitCode, DWORD specificExitCode);
