// Launch, watch and stop of the monitor process.
#pragma once
#include <windows.h>

extern HANDLE WatcherThread;
extern DWORD WatcherThreadId;

// Creates the supervision's lock and events once; no monitor, no watcher.
// Before the dispatcher starts.
void InitSupervision();

int StartProcess();   // 1 launched and watched, 0 failed
void StopProcess();
// StopProcess for a user-defined control, which launches a new monitor next:
// a monitor that ends during its stop wait is logged as usual, but its watcher
// does not report the service stopped.
void StopProcessForRestart();
// StopProcess for the system's shutdown: the grace is waited in steps of a
// second, each with a stop-pending report of a rising checkpoint, and the
// end is recorded as one at shutdown. Returns the exit code of a monitor that
// ended by itself within the grace (0 when it was ended by force).
DWORD StopProcessForShutdown();
DWORD WINAPI WatchMonitor(LPVOID unused);
void CreateStopFile();
void RemoveStopFile();

// Blocks until no watcher is still logging or reporting the end of its monitor;
// then lets go of the monitor's output file (see EndCapture).
void WaitForWatchers();
