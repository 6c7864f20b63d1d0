// A service handle of the package's helpers, closed on every path out.
#pragma once
#include <windows.h>

struct ServiceHandle {
    SC_HANDLE h;
    explicit ServiceHandle(SC_HANDLE handle) : h(handle) {}
    ~ServiceHandle() { if (h != NULL) CloseServiceHandle(h); }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
};
