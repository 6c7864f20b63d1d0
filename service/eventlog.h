// The event source of the service and the event writer.
#pragma once
#include <windows.h>

const DWORD EVENT_INFO_ID = 0x400003EA;
const DWORD EVENT_ERROR_ID = 0xC00003E9;

// 0 or -1; each logs its own failures. directory is extended in place.
int AddEventSource(const char* source, char* directory, size_t directorySize);
int RemoveEventSource(const char* source);
// One record with one insertion string; non-zero when the source was
// registered and released.
BOOL LogEvent(const char* source, DWORD eventId, WORD type, const char* text);
