// A number of seconds as the package's properties give it (RESTARTDELAY,
// HANGTIMEOUT): digits only, at most six, up to most. Shared by the check
// before anything is installed and the helper that acts on the value.
#pragma once
#include <windows.h>
#include <string.h>

inline bool ParseSeconds(const char* text, DWORD most, DWORD* seconds)
{
    if (*text == '\0' || strlen(text) > 6)
        return false;
    DWORD value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (DWORD)(*p - '0');
    }
    if (value > most)
        return false;
    *seconds = value;
    return true;
}
