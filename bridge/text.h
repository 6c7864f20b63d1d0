// Text crossing between Java and the client library. Java strings reach the
// library as the modified UTF-8 bytes that GetStringUTFChars gives; the
// library's own texts (directory fields, messages) are in the system's ANSI
// code page, unless they are names that zellib catalogued itself.
#pragma once
#include <jni.h>
#include <stddef.h>

const int kTextBufferSize = 1024;    // message, copy and argument buffers

// A Java string of text, or null when the JVM could not make it (its error
// is then pending). Valid modified UTF-8 goes to NewStringUTF as it is, so a
// name that zellib catalogued comes back as it was given; valid UTF-8 with
// four-byte characters is decoded, so is anything else, from the ANSI code
// page (cp1252 on the host build), and goes to NewString. At most
// kTextBufferSize - 1 bytes of text are read.
jstring NewJavaString(JNIEnv* env, const char* text);

// Copies the modified UTF-8 text src into dest, at most destSize - 1 bytes,
// and zero-fills the rest. A longer text is cut on a character boundary: a
// character that does not fit whole is left out, a surrogate pair with it.
void CopyCutText(char* dest, size_t destSize, const char* src);
