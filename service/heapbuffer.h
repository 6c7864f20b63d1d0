// Memory of a size known only at run time (a service configuration, a list
// of services), freed with its scope.
#pragma once
#include <windows.h>

struct HeapBuffer {
    BYTE* p = NULL;
    DWORD size = 0;
    HeapBuffer() = default;
    ~HeapBuffer() { Release(); }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;
    void Release()
    {
        if (p != NULL)
            HeapFree(GetProcessHeap(), 0, p);
        p = NULL;
        size = 0;
    }
    bool Resize(DWORD bytes)
    {
        Release();
        p = (BYTE*)HeapAlloc(GetProcessHeap(), 0, bytes);
        if (p == NULL)
            return false;
        size = bytes;
        return true;
    }
};
