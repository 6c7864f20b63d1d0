// Service mode: the dispatcher, the main routine and the control handler.
#pragma once
#include <windows.h>

// Runs the dispatcher for ServiceName (set by the caller); returns when the
// service has stopped or the dispatcher could not start.
int RunServiceMode(int argc, char** argv);
void WINAPI ServiceMain(DWORD argc, LPSTR* argv);
void WINAPI ServiceHandler(DWORD control);
