// The registry routines through which every registry access of the service
// manager goes: 0 for success, 1 for failure; callers report.
#pragma once
#include <windows.h>

int CreateRegistryKey(HKEY root, const char* path);
// size: in, the buffer's capacity in bytes; out, the bytes stored.
int ReadRegistryString(char* buffer, DWORD* size, HKEY root, const char* path, const char* name);
int WriteRegistryValue(const void* data, DWORD size, HKEY root, const char* path,
                       const char* name, DWORD type);
int WriteRegistryDword(DWORD value, HKEY root, const char* path, const char* name);
