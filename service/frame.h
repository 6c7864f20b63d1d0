// The frame every run of ZelService goes through, and the process-wide state
// that all parts of the service manager share.
#pragma once
#include <windows.h>
#include <stdio.h>

// Every text of the service manager: 600 characters and the terminating zero.
const int TEXT_SIZE = 601;

extern char ServiceName[TEXT_SIZE];
extern char ModulePath[TEXT_SIZE];
extern char LogFileName[TEXT_SIZE];
extern FILE* LogFile;
// Allocated by the frame in every mode; filled by each launch of the monitor.
extern PROCESS_INFORMATION* MonitorProcess;

// One whole log entry; entries of different threads never interleave.
void WriteLog(const char* format, ...);

// The quoting rule: a text with a backslash and a blank is wrapped in double
// quotes. Returns false (and writes nothing) when the result does not fit.
bool QuoteText(char* out, size_t outSize, const char* text);

void PrintUsage();

// The whole run: argument count and arguments as main receives them; the exit value.
int RunFrame(int argc, char** argv);
