// The process-wide state that every mode of ZelService shares: the texts of
// the run and the monitor's process record. Filled by the frame, read by the
// modes.
#pragma once
#include <windows.h>
#include <stdio.h>

// Every text of the service manager: 600 characters and the terminating zero.
const int TEXT_SIZE = 601;

extern char ServiceName[TEXT_SIZE];
extern char ModulePath[TEXT_SIZE];
extern char LogFileName[TEXT_SIZE];
// The current directory of a console run (empty in service mode).
extern char CurrentDirectory[TEXT_SIZE];
extern FILE* LogFile;
// Allocated by the frame in every mode; filled by each launch of the monitor.
extern PROCESS_INFORMATION* MonitorProcess;
