#include "text.h"

#include <string.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// A three-byte form of a UTF-16 surrogate, as modified UTF-8 writes each
// half of a supplementary character: ED A0-AF xx (high), ED B0-BF xx (low).
bool IsHighSurrogate(const unsigned char* s) { return s[0] == 0xED && (s[1] & 0xF0) == 0xA0; }
bool IsLowSurrogate(const unsigned char* s) { return s[0] == 0xED && (s[1] & 0xF0) == 0xB0; }

// Decodes s (length bytes, no zero inside) as UTF-8 in the forms Java
// writes and reads: C0 80 for U+0000 and paired surrogates in three-byte
// form are taken, and so are four-byte characters. Returns the number of
// UTF-16 units written into units (at most length), or -1 when s is no such
// text (a stray or missing continuation byte, an overlong or lone surrogate
// form, a byte that starts nothing). fourByte tells whether any character
// took four bytes, which NewStringUTF does not read.
int DecodeUtf8(const unsigned char* s, size_t length, jchar* units, bool* fourByte) {
    size_t in = 0;
    int out = 0;
    *fourByte = false;
    while (in < length) {
        const unsigned char b = s[in];
        const size_t left = length - in;
        if (b < 0x80) {
            units[out++] = b;
            in += 1;
        } else if (b >= 0xC0 && b <= 0xDF && left >= 2 && IsContinuation(s[in + 1])) {
            if (b < 0xC2 && !(b == 0xC0 && s[in + 1] == 0x80)) return -1;   // overlong
            units[out++] = static_cast<jchar>((b & 0x1F) << 6 | (s[in + 1] & 0x3F));
            in += 2;
        } else if (b >= 0xE0 && b <= 0xEF && left >= 3 && IsContinuation(s[in + 1]) &&
                   IsContinuation(s[in + 2])) {
            if (b == 0xE0 && s[in + 1] < 0xA0) return -1;                    // overlong
            if (IsLowSurrogate(s + in)) return -1;                           // lone low half
            if (IsHighSurrogate(s + in)) {
                if (left < 6 || !IsLowSurrogate(s + in + 3) || !IsContinuation(s[in + 5])) return -1;
                units[out++] = static_cast<jchar>(0xD000 | (s[in + 1] & 0x3F) << 6 | (s[in + 2] & 0x3F));
                units[out++] = static_cast<jchar>(0xD000 | (s[in + 4] & 0x3F) << 6 | (s[in + 5] & 0x3F));
                in += 6;
                continue;
            }
            units[out++] = static_cast<jchar>((b & 0x0F) << 12 | (s[in + 1] & 0x3F) << 6 | (s[in + 2] & 0x3F));
            in += 3;
        } else if (b >= 0xF0 && b <= 0xF4 && left >= 4 && IsContinuation(s[in + 1]) &&
                   IsContinuation(s[in + 2]) && IsContinuation(s[in + 3])) {
            const unsigned long c = static_cast<unsigned long>(b & 0x07) << 18 | (s[in + 1] & 0x3F) << 12 |
                                    (s[in + 2] & 0x3F) << 6 | (s[in + 3] & 0x3F);
            if (c < 0x10000 || c > 0x10FFFF) return -1;                      // overlong, or beyond Unicode
            units[out++] = static_cast<jchar>(0xD800 + ((c - 0x10000) >> 10));
            units[out++] = static_cast<jchar>(0xDC00 + ((c - 0x10000) & 0x3FF));
            *fourByte = true;
            in += 4;
        } else {
            return -1;
        }
    }
    return out;
}

// Decodes s from the ANSI code page into at most length units.
int DecodeAnsi(const char* s, size_t length, jchar* units) {
#ifdef _WIN32
    static_assert(sizeof(jchar) == sizeof(WCHAR), "UTF-16 units on both sides");
    int n = MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(length), reinterpret_cast<LPWSTR>(units),
                                static_cast<int>(length));
    if (n > 0) return n;
    // Not expected with room for one unit per byte; a character that cannot
    // be read is shown as such rather than dropped.
    for (size_t i = 0; i < length; ++i) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        units[i] = b < 0x80 ? b : 0xFFFD;
    }
    return static_cast<int>(length);
#else
    // cp1252, as Windows reads it: its own characters at 0x80-0x9F (the five
    // it leaves undefined as the C1 controls of the same value), Latin-1
    // elsewhere.
    static const jchar kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    for (size_t i = 0; i < length; ++i) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        units[i] = (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : b;
    }
    return static_cast<int>(length);
#endif
}

}  // namespace

jstring NewJavaString(JNIEnv* env, const char* text) {
    // Plain ASCII, nearly every field and message, goes as it is at once.
    size_t length = 0;
    unsigned char high = 0;
    while (length < static_cast<size_t>(kTextBufferSize) && text[length] != '\0')
        high |= static_cast<unsigned char>(text[length++]);
    if (high < 0x80 && length < static_cast<size_t>(kTextBufferSize)) return env->NewStringUTF(text);

    char cut[kTextBufferSize];
    if (length == static_cast<size_t>(kTextBufferSize)) {   // no caller's buffer holds more
        length = kTextBufferSize - 1;
        memcpy(cut, text, length);
        cut[length] = '\0';
        text = cut;
    }
    jchar units[kTextBufferSize];
    bool fourByte = false;
    int count = DecodeUtf8(reinterpret_cast<const unsigned char*>(text), length, units, &fourByte);
    if (count >= 0 && !fourByte) return env->NewStringUTF(text);
    if (count < 0) count = DecodeAnsi(text, length, units);
    return env->NewString(units, count);
}

void CopyCutText(char* dest, size_t destSize, const char* src) {
    size_t length = strnlen(src, destSize);
    if (length == destSize) {
        const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
        length = destSize - 1;
        while (length > 0 && IsContinuation(s[length])) --length;
        if (length >= 3 && IsLowSurrogate(s + length) && IsHighSurrogate(s + length - 3)) length -= 3;
    }
    memcpy(dest, src, length);
    memset(dest + length, 0, destSize - length);
}
