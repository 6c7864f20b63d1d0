// The event source of the service (the writer: eventwriter.h).
#pragma once
#include <windows.h>
#include "eventwriter.h"

// The key of a source: false (path emptied) when it does not fit in pathSize.
bool FormatEventSourceKey(char* path, size_t pathSize, const char* source);

// 0 or -1; each logs its own failures. directory is extended in place and
// must have room for a backslash and the message file's name. created
// (optional) tells whether this call made the source's key.
int AddEventSource(const char* source, char* directory, size_t directorySize,
                   bool* created = NULL);
int RemoveEventSource(const char* source);
