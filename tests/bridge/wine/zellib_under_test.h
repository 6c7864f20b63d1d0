// What the Wine tests of zellib share: the natives looked up by their export
// names, as the virtual machine does (decorated on 32-bit Windows, plain on
// 64-bit), and reading back what the QORAPP double recorded.
#pragma once
#include <windows.h>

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

// Index of the first recorded call of op, or -1.
inline int Find(const char* op) {
    for (int i = 0; i < QorCallCount(); ++i)
        if (strcmp(QorCallOp(i), op) == 0) return i;
    return -1;
}
