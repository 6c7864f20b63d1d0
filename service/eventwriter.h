// The event writer and the events' IDs: below the log file, which writes an
// entry it could not store as an event.
#pragma once
#include <windows.h>

const DWORD EVENT_INFO_ID = 0x400003EA;
const DWORD EVENT_ERROR_ID = 0xC00003E9;
// A launch that goes on in spite of what it found.
const DWORD EVENT_WARNING_ID = 0x800003EB;
// The monitor made no progress (a warning with a message of its own).
const DWORD EVENT_HANG_ID = 0x800003EC;

// One record with one insertion string; non-zero when the source was
// registered and released.
BOOL LogEvent(const char* source, DWORD eventId, WORD type, const char* text);
