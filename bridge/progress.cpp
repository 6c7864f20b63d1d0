// Opens the progress record that the service handed to the monitor.
#include "progress.h"

#include <stdlib.h>

ProgressRecord* ZelProgress = nullptr;

#ifdef _WIN32
#include <windows.h>

namespace {

// The variable's value is the handle as an unsigned decimal number. Anything
// that does not map as our record (no variable, a stale or foreign value)
// leaves the recording off.
ProgressRecord* OpenProgressRecord() {
    char text[32];
    DWORD length = GetEnvironmentVariableA(kProgressVariable, text, sizeof text);
    if (length == 0 || length >= sizeof text) return nullptr;
    char* end = nullptr;
    unsigned long long value = strtoull(text, &end, 10);
    if (end == text || *end != '\0' || value == 0) return nullptr;
    HANDLE section = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value));
    void* view = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(ProgressRecord));
    if (view == nullptr) return nullptr;
    ProgressRecord* record = static_cast<ProgressRecord*>(view);
    if (record->magic != kProgressMagic || record->slots != static_cast<uint32_t>(kProgressSlots)) {
        UnmapViewOfFile(view);
        return nullptr;
    }
    // Mapped: the monitor's own children get neither the handle nor its
    // value, so that none of them can write the record.
    SetHandleInformation(section, HANDLE_FLAG_INHERIT, 0);
    SetEnvironmentVariableA(kProgressVariable, nullptr);
    return record;
}

}  // namespace

uint32_t ProgressThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

// Mapped at load, before the JVM can call a native; kept until the process
// ends, so that a native on its way out never writes into a released view.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) ZelProgress = OpenProgressRecord();
    return TRUE;
}
#else
uint32_t ProgressThreadId() { return 0; }
#endif
