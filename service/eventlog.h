// The event source of the service and the event writer.
#pragma once
#include <windows.h>

const DWORD EVENT_INFO_ID = 0x400003EA;
const DWORD EVENT_ERROR_ID = 0xC00003E9;
// A launch that goes on in spite of what it found.
const DWORD EVENT_WARNING_ID = 0x800003EB;
// The monitor made no progress (a warning with a message of its own).
const DWORD EVENT_HANG_ID = 0x800003EC;

// The key of a source: false (path emptied) when it does not fit in pathSize.
bool FormatEventSourceKey(char* path, size_t pathSize, const char* source);

// 0 or -1; each logs its own failures. directory is extended in place and
// must have room for a backslash and the message file's name. created
// (optional) tells whether this call made the source's key.
int AddEventSource(const char* source, char* directory, size_t directorySize,
                   bool* created = NULL);
int RemoveEventSource(const char* source);
// One record with one insertion string; non-zero when the source was
// registered and released.
BOOL LogEvent(const char* source, DWORD eventId, WORD type, const char* text);
