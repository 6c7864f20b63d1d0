// The shared progress record, its check and the thread-dump request.
#include "progress.h"
#include "platform.h"
#include "texts.h"

bool OpenProgressSection(ProgressSection* progress, DWORD* error)
{
    progress->section = NULL;
    progress->view = NULL;
    // Inheritable, and no name: only the monitor gets it, by inheritance.
    SECURITY_ATTRIBUTES inheritable;
    inheritable.nLength = sizeof inheritable;
    inheritable.lpSecurityDescriptor = NULL;
    inheritable.bInheritHandle = TRUE;
    HANDLE section = Win.CreateFileMappingA(INVALID_HANDLE_VALUE, &inheritable, PAGE_READWRITE, 0,
                                            sizeof(ProgressRecord), NULL);
    if (section == NULL) {
        *error = GetLastError();
        return false;
    }
    void* view = Win.MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(ProgressRecord));
    if (view == NULL) {
        *error = GetLastError();
        CloseHandle(section);
        return false;
    }
    // A new section is zero-filled: no start, no call.
    ProgressRecord* record = (ProgressRecord*)view;
    record->slots = PROGRESS_SLOTS;
    record->magic = PROGRESS_MAGIC;
    progress->section = section;
    progress->view = record;
    return true;
}

void CloseProgressSection(ProgressSection* progress)
{
    if (progress->view != NULL)
        UnmapViewOfFile(progress->view);
    if (progress->section != NULL)
        CloseHandle(progress->section);
    progress->view = NULL;
    progress->section = NULL;
}

HangKind JudgeProgress(const ProgressRecord* record, ProgressWatch* watch, ULONGLONG now,
                       ULONGLONG timeoutMs, DWORD* seconds)
{
    DWORD starts = record->starts;
    DWORD returns = record->returns;
    if (!watch->armed) {
        // A JVM that is still starting, or a monitor that never loads zellib.
        if (starts == 0)
            return HANG_NONE;
        watch->armed = true;
        watch->starts = starts;
        watch->returns = returns;
        watch->changedAt = now;
    } else if (starts != watch->starts || returns != watch->returns) {
        watch->starts = starts;
        watch->returns = returns;
        watch->changedAt = now;
    }
    for (int i = 0; i < PROGRESS_SLOTS; ++i) {
        DWORD call = record->calls[i];
        if (call != watch->calls[i]) {
            watch->calls[i] = call;
            watch->callSeenAt[i] = now;
        }
    }
    if (now - watch->changedAt >= timeoutMs) {
        *seconds = (DWORD)((now - watch->changedAt) / 1000);
        return HANG_NO_PROGRESS;
    }
    for (int i = 0; i < PROGRESS_SLOTS; ++i) {
        if (watch->calls[i] != 0 && now - watch->callSeenAt[i] >= timeoutMs) {
            *seconds = (DWORD)((now - watch->callSeenAt[i]) / 1000);
            watch->stuckThread = record->threads[i];
            return HANG_CALL_STUCK;
        }
    }
    return HANG_NONE;
}

namespace {

// While the service shares the monitor's console, the break it sends reaches
// the service too: without a handler its default would end the service.
// Installed once and kept: the event arrives on a thread of its own, maybe
// after the console has been let go.
BOOL WINAPI IgnoreConsoleEvent(DWORD type)
{
    return type == CTRL_BREAK_EVENT || type == CTRL_C_EVENT;
}

}  // namespace

const char* RequestThreadDump(DWORD processId, DWORD* error)
{
    static bool handlerSet = false;
    static DWORD handlerError = 0;
    if (!handlerSet) {
        handlerSet = Win.SetConsoleCtrlHandler(IgnoreConsoleEvent, TRUE) != FALSE;
        handlerError = handlerSet ? 0 : GetLastError();
    }
    if (!handlerSet) {
        *error = handlerError;
        return CALL_SET_CONSOLE_HANDLER;
    }
    // A service has no console of its own; the monitor, a console program,
    // was given one when it started (a GUI program such as javaw has none).
    if (!Win.AttachConsole(processId)) {
        *error = GetLastError();
        return CALL_ATTACH_CONSOLE;
    }
    // Group 0: every process on that console, the monitor's own children too.
    BOOL sent = Win.GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
    *error = sent ? 0 : GetLastError();
    Win.FreeConsole();
    return sent ? NULL : CALL_SEND_BREAK;
}
