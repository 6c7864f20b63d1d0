// Service mode: the dispatcher, the main routine and the control handler.
#pragma once
#include <windows.h>

// Runs the dispatcher for ServiceName (set by the caller); returns when the
// service has stopped and its threads have finished logging (0), or when the
// dispatcher could not start (-1).
int RunServiceMode(int argc, char** argv);
void WINAPI ServiceMain(DWORD argc, LPSTR* argv);
void WINAPI ServiceHandler(DWORD control);
// The handler registered instead when StopAtShutdown is on, so that the
// pre-shutdown notification reaches the service; every other control is
// ServiceHandler's.
DWORD WINAPI ServiceHandlerEx(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);

// Prepares the state shared by the service's threads; RunServiceMode does it
// before the dispatcher starts.
void InitServiceMode();
// Blocks until no control is being handled and no watcher is reporting.
void WaitForServiceThreads();
