// What the Wine tests of zellib share: the natives looked up by their export
// names, as the virtual machine does (decorated on 32-bit Windows, plain on
// 64-bit), and reading back what the QORAPP double recorded.
#pragma once
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <string>

#include "qordouble.h"

#ifdef _WIN64
#define NATIVE(method, bytes) "Java_com_moravex_velmar_zel_ZelMonitor_" method
#else
#define NATIVE(method, bytes) "_Java_com_moravex_velmar_zel_ZelMonitor_" method "@" #bytes
#endif

inline FARPROC Native(const char* name) {
    static HMODULE zellib = LoadLibraryA("zellib.dll");
    return zellib ? GetProcAddress(zellib, name) : nullptr;
}

// A recorded blob's bytes; empty when there is none.
inline std::string Blob(int call, const char* name) {
    size_t size = 0;
    const void* data = QorCallBlob(call, name, &size);
    return data ? std::string(static_cast<const char*>(data), size) : std::string();
}

// Text in the ANSI code page as the tests' JNI environment keeps a Java
// string's text: the characters that the code page gives, in UTF-8 (which
// is modified UTF-8 for the characters of a single-byte code page).
inline std::string AnsiAsUtf8(const std::string& ansi) {
    if (ansi.empty()) return std::string();
    std::wstring wide(ansi.size(), L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0],
                                static_cast<int>(wide.size()));
    std::string utf8(4 * ansi.size(), '\0');
    int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &utf8[0], static_cast<int>(utf8.size()), nullptr,
                                nullptr);
    utf8.resize(m > 0 ? m : 0);
    return utf8;
}

// Index of the first recorded call of op, or -1.
inline int Find(const char* op) {
    for (int i = 0; i < QorCallCount(); ++i)
        if (strcmp(QorCallOp(i), op) == 0) return i;
    return -1;
}

// What the natives print on standard output while it lives: the C runtime's
// descriptor 1 is pointed at a file of its own, the one stream that zellib
// and this program share.
class CapturedStdout {
public:
    CapturedStdout() {
        fflush(stdout);
        char dir[MAX_PATH], path[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        GetTempFileNameA(dir, "zso", 0, path);
        path_ = path;
        file_ = _open(path, _O_RDWR | _O_BINARY | _O_TRUNC);
        saved_ = _dup(1);
        _dup2(file_, 1);
    }
    ~CapturedStdout() { Text(); _close(file_); DeleteFileA(path_.c_str()); }
    // Everything printed so far; ends the capture.
    std::string Text() {
        if (saved_ >= 0) {
            fflush(stdout);
            _dup2(saved_, 1);
            _close(saved_);
            saved_ = -1;
            _lseek(file_, 0, SEEK_SET);
            char buffer[4096];
            int n;
            while ((n = _read(file_, buffer, sizeof buffer)) > 0) text_.append(buffer, n);
        }
        return text_;
    }

private:
    std::string path_, text_;
    int file_ = -1, saved_ = -1;
};
