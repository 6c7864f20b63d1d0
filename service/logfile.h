// The log of every run: whole entries appended to LogFile, and the refusal of
// a text too long for its buffer.
#pragma once

#include <windows.h>

// The log could not be opened, for this error: every entry of the run then
// becomes a warning event, after one event that names the file and the error.
void LogNotOpened(DWORD error);

// One whole log entry; entries of different threads never interleave. Without
// the log, or when the append fails, the entry is a warning event instead.
void WriteLog(const char* format, ...);

// Refuses a text that does not fit its buffer: says so on standard output and
// in the log. what names the text ("The service name").
void ReportTooLong(const char* what);
