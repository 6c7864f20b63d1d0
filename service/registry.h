// The registry routines through which every registry access of the service
// manager goes: 0 for success, 1 for failure; callers report.
#pragma once
#include <windows.h>

// created (optional): set to true when this call made the key, false when it
// existed already or the call failed.
int CreateRegistryKey(HKEY root, const char* path, bool* created = NULL);
// size: in, the buffer's capacity in bytes; out, the bytes stored. On success
// the buffer always holds a terminated text: a value that fills the whole
// buffer without a terminating zero counts as missing.
int ReadRegistryString(char* buffer, DWORD* size, HKEY root, const char* path, const char* name);
// 0 when the value is a REG_DWORD, read into *value; 1 otherwise.
int ReadRegistryDword(DWORD* value, HKEY root, const char* path, const char* name);
int WriteRegistryValue(const void* data, DWORD size, HKEY root, const char* path,
                       const char* name, DWORD type);
int WriteRegistryDword(DWORD value, HKEY root, const char* path, const char* name);
