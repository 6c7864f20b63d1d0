// Launch, watch and stop of the monitor process.
#pragma once
#include <windows.h>

extern HANDLE WatcherThread;
extern DWORD WatcherThreadId;

int StartProcess();   // 1 launched and watched, 0 failed
void StopProcess();
DWORD WINAPI WatchMonitor(LPVOID unused);
void CreateStopFile();
void RemoveStopFile();
