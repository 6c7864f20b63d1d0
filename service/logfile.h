// The log of every run: whole entries appended to LogFile, and the refusal of
// a text too long for its buffer.
#pragma once

// One whole log entry; entries of different threads never interleave.
void WriteLog(const char* format, ...);

// Refuses a text that does not fit its buffer: says so on standard output and
// in the log. what names the text ("The service name").
void ReportTooLong(const char* what);
