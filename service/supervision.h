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
DWORD WINAPI WatchMonitor(LPVOID unused);
void CreateStopFile();
void RemoveStopFile();

// Blocks until no watcher is still logging or reporting the end of its monitor;
// then lets go of the monitor's output file (see EndCapture).
void WaitForWatchers();
