// Copying and formatting into the fixed text buffers, whole or not at all.
#pragma once
#include <stddef.h>

// Copies text whole or not at all: false (out untouched) when it does not fit.
bool CopyText(char* out, size_t outSize, const char* text);

// Formats whole or not at all: false (out emptied) when the result does not fit.
bool FormatText(char* out, size_t outSize, const char* format, ...);

// The quoting rule: a text with a backslash and a blank is wrapped in double
// quotes. Returns false (out emptied) when the result does not fit.
bool QuoteText(char* out, size_t outSize, const char* text);

// The executable's rule: quoted when it holds a blank and a slash of either
// kind. Returns false (out emptied) when the result does not fit.
bool QuoteExecutable(char* out, size_t outSize, const char* text);
