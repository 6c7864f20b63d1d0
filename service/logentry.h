// How every writer of ZelService.log (ZelService's runs and the packages'
// helpers) creates the file and appends one entry to it.
//
// Whoever may read the log may also lock any range of it, past its end too,
// and Windows' byte-range locks are mandatory: a write into a locked range
// fails (ERROR_LOCK_VIOLATION) for as long as the lock is held. The writers
// therefore never wait for such a lock, and hand an entry that could not be
// written to the event log instead (each writer in its own way).
#pragma once
#include <windows.h>
#include <sddl.h>
#include <stdio.h>
#include <string.h>
#include "logturn.h"

// What the account that creates the log may do with it: read (the writers'
// turn is a lock, which needs read access) and append.
const DWORD LOG_APPEND_RIGHTS = FILE_GENERIC_READ | FILE_APPEND_DATA;

// The protected list of a new log as SDDL: SYSTEM and Administrators full
// control, and the account that creates it (the service's own, when the
// service does) read and append, unless that is SYSTEM. Who else may read
// it is the administrators' choice. False when it cannot be made.
inline bool LogFileRules(char* sddl, size_t size)
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    BOOL known = GetTokenInformation(token, TokenUser, user, sizeof user, &length);
    CloseHandle(token);
    char* sid = NULL;
    if (!known || !ConvertSidToStringSidA(((TOKEN_USER*)user)->User.Sid, &sid))
        return false;
    int n = strcmp(sid, "S-1-5-18") == 0
                ? snprintf(sddl, size, "D:P(A;;FA;;;SY)(A;;FA;;;BA)")
                : snprintf(sddl, size, "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x%lx;;;%s)",
                           (unsigned long)LOG_APPEND_RIGHTS, sid);
    LocalFree(sid);
    return n > 0 && (size_t)n < size;
}

typedef HANDLE(WINAPI* LogCreateFileCall)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                          HANDLE);
typedef BOOL(WINAPI* LogWriteFileCall)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);

// Opens the log for appending (append-only, with the read access that the
// turn needs), shared with every other writer and reader; a missing log is
// created with the protected list, or, when that list cannot be made, not
// at all: a log created with its folder's inherited list could be anyone's.
inline HANDLE OpenLogForAppend(const char* path, LogCreateFileCall createFile)
{
    char rules[256];
    PSECURITY_DESCRIPTOR descriptor = NULL;
    bool ruled = LogFileRules(rules, sizeof rules) &&
                 ConvertStringSecurityDescriptorToSecurityDescriptorA(rules, SDDL_REVISION_1,
                                                                      &descriptor, NULL);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, ruled ? descriptor : NULL, FALSE};
    HANDLE file = createFile(path, FILE_APPEND_DATA | FILE_READ_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, ruled ? &attributes : NULL,
                             ruled ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD error = GetLastError();
    if (descriptor != NULL)
        LocalFree(descriptor);
    SetLastError(error);
    return file;
}

// Appends one whole entry in one write, in its turn with the other writers:
// 0, or the error code of the write that failed (a write cut short counts as
// failed: the entry is not whole).
inline DWORD AppendLogEntry(HANDLE file, const char* bytes, DWORD size, LogWriteFileCall writeFile)
{
    // Other runs append to the same file at the same moment (a "-r" run logs
    // its result just as the service it started logs its stop). Windows
    // appends atomically on the append-only handle; Wine moves to the end
    // and writes in two steps, so two entries could land on the same end
    // and one overwrite the other. Writers take turns (logturn.h), held only
    // for the write; without a turn the entry is written all the same.
    OVERLAPPED turn;
    bool locked = TakeLogTurn(file, &turn);
    // Keeps a stream opened otherwise appending too.
    SetFilePointer(file, 0, NULL, FILE_END);
    DWORD written = 0;
    DWORD error = 0;
    if (!writeFile(file, bytes, size, &written, NULL))
        error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
    else if (written != size)
        error = ERROR_WRITE_FAULT;
    if (locked)
        GiveLogTurn(file, &turn);
    return error;
}
