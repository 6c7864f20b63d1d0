// Service mode: the dispatcher, the main routine and the control handler.
#pragma once
#include <windows.h>

// Runs the dispatcher for ServiceName (set by the caller); returns when the
// service has stopped and its threads have finished logging (0), or when the
// dispatcher could not start (-1).
int RunServiceMode(int argc, char** argv);
void WINAPI ServiceMain(DWORD argc, LPSTR* argv);
void WINAPI ServiceHandler(DWORD control);

// Prepares the state shared by the service's threads; RunServiceMode does it
// before the dispatcher starts.
void InitServiceMode();
// Blocks until no control is being handled and no watcher is reporting.
void WaitForServiceThreads();
