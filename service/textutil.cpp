#include "textutil.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

bool CopyText(char* out, size_t outSize, const char* text)
{
    size_t length = strlen(text);
    // The terminating zero needs a byte too: 8 characters need an outSize of 9.
    if (length >= outSize)
        return false;
    memcpy(out, text, length + 1);
    return true;
}

bool FormatText(char* out, size_t outSize, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int length = vsnprintf(out, outSize, format, args);
    va_end(args);
    if (length < 0 || (size_t)length >= outSize) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool QuoteText(char* out, size_t outSize, const char* text)
{
    // Both characters are required; a backslash alone leaves the text unquoted.
    if (strchr(text, '\\') != NULL && strchr(text, ' ') != NULL)
        return FormatText(out, outSize, "\"%s\"", text);
    return FormatText(out, outSize, "%s", text);
}

bool QuoteExecutable(char* out, size_t outSize, const char* text)
{
    // CreateProcess takes forward slashes for backslashes: "D:/Apps/Zel Tools/mon.exe"
    // unquoted would start "D:/Apps/Zel" first.
    bool slash = strchr(text, '\\') != NULL || strchr(text, '/') != NULL;
    if (slash && strchr(text, ' ') != NULL)
        return FormatText(out, outSize, "\"%s\"", text);
    return FormatText(out, outSize, "%s", text);
}
