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
// The current directory of a console run (empty in service mode).
extern char CurrentDirectory[TEXT_SIZE];
extern FILE* LogFile;
// Allocated by the frame in every mode; filled by each launch of the monitor.
extern PROCESS_INFORMATION* MonitorProcess;

// One whole log entry; entries of different threads never interleave.
void WriteLog(const char* format, ...);

// Copies text whole or not at all: false (out untouched) when it does not fit.
bool CopyText(char* out, size_t outSize, const char* text);

// Formats whole or not at all: false (out emptied) when the result does not fit.
bool FormatText(char* out, size_t outSize, const char* format, ...);

// The quoting rule: a text with a backslash and a blank is wrapped in double
// quotes. Returns false (out emptied) when the result does not fit.
bool QuoteText(char* out, size_t outSize, const char* text);

// Refuses a text that does not fit its buffer: says so on standard output and
// in the log. what names the text ("The service name").
void ReportTooLong(const char* what);

void PrintUsage();

// Steps of the frame before a mode is chosen: module path, log file name and
// the opened log.
void OpenLog(const char* argument0);

// The whole run: argument count and arguments as main receives them; the exit value.
int RunFrame(int argc, char** argv);
