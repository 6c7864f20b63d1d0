// Whether a folder that a process of the system trusts is safe: nobody but
// SYSTEM, the Administrators and TrustedInstaller (and, where the caller says
// so, the service's account) may change, rename or replace it, at any level
// of its path, and no level is a link. One judgement for every caller: the
// service's launch warning and the packages' checks of WORKDIR, as
// logturn.h is shared. Each caller hands in its own seam's calls.
#pragma once
#include <windows.h>
#include <aclapi.h>
#include <stddef.h>

struct FolderCalls {
    decltype(&::CreateFileA) CreateFileA;
    decltype(&::GetSecurityInfo) GetSecurityInfo;
    decltype(&::SetSecurityInfo) SetSecurityInfo;
};

// The rights that count as writing a folder (after the generic rights are
// mapped): creating or changing what it holds (a planted DLL, a stop file),
// deleting or renaming it or what it holds, changing its list or its owner.
// On a folder FILE_WRITE_DATA is FILE_ADD_FILE and FILE_APPEND_DATA is
// FILE_ADD_SUBDIRECTORY.
const ACCESS_MASK FOLDER_WRITE_RIGHTS =
    FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER;
// Of those, what a level above the trusted folder may grant nobody else: it
// may let users create beside the trusted folder (C:\ProgramData does), but
// not remove, rename or replace what it holds, nor change who may.
const ACCESS_MASK FOLDER_REPLACE_RIGHTS = DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER;

const size_t FOLDER_PATH_SIZE = 1024;
const size_t FOLDER_WHY_SIZE = 512;

// The user this process runs as (the service's account), copied into sid.
bool ProcessUserSid(BYTE* sid, DWORD size);

// The one form of path that the service and the packages accept for a folder
// they trust or a file they write: "C:\..." or "\\server\share\...". The
// length of its root with the backslash ("C:\", "\\server\share\"; a bare
// "\\server\share" is its own root); 0 for every other form (\\?\..., \\.\...,
// \??\..., a relative path), which is refused.
size_t TrustedRootLength(const char* path);

enum LevelRule {
    LEVEL_HELD,    // the folder itself: nobody else may write there
    LEVEL_ABOVE,   // a level above it: others may create, never replace
};

// Why the rules of one level fail its rule, in words that follow the level's
// name ("is owned by ...", "lets Users ..."); empty when they pass. account
// (or null) may also write, on a LEVEL_HELD folder.
void JudgeFolderRules(PSECURITY_DESCRIPTOR rules, LevelRule rule, PSID account, char* why,
                      size_t size);

// Opens a folder as itself (FILE_FLAG_OPEN_REPARSE_POINT), with access and
// sharing as given, and checks that it is what was named: a folder, no
// reparse point, its final path the path asked for. The handle, or
// INVALID_HANDLE_VALUE with *error set: the open's own error, or
// ERROR_CANT_ACCESS_FILE with why set for a link or another file.
HANDLE OpenFolderAsItself(const FolderCalls& calls, const char* path, DWORD access, DWORD share,
                          DWORD* error, char* why, size_t size);

// Whether the file that handle holds lies directly in the folder that
// folder holds, by their final paths.
bool LiesIn(HANDLE file, HANDLE folder);

struct FolderVerdict {
    char level[FOLDER_PATH_SIZE];   // the level that failed
    char why[FOLDER_WHY_SIZE];      // why, as JudgeFolderRules says it
    // The first level that does not exist, found by the same walk: "" when
    // every level exists (or the judgement failed before).
    char missing[FOLDER_PATH_SIZE];
};

// Judges every existing level of path from its root down: the levels from
// heldFrom characters on (path itself at least) by LEVEL_HELD, the others by
// LEVEL_ABOVE; account counts on path itself only. Stops at the first
// missing level, which it names in missing. True when all pass; otherwise
// false with the level and why.
bool JudgeFolder(const FolderCalls& calls, const char* path, size_t heldFrom, PSID account,
                 FolderVerdict* verdict);

// Judges a file's own rules as a LEVEL_HELD folder's (account, or null, may
// write it), opened as itself: no link, one name, what its name says, not a
// folder. Its folders are judged apart (JudgeFolder). A file that does not
// exist passes, named in missing. True when it passes; otherwise false with
// the file as the level and why. anyNames: a file of more than one name (a
// hard link) passes too, for a file that is only read and run, whose owner
// and rules are the same under every name.
bool JudgeFile(const FolderCalls& calls, const char* path, PSID account, FolderVerdict* verdict,
               bool anyNames = false);

// Sets the list of a file or folder through a handle opened as itself, never
// by name; what is the SECURITY_INFORMATION of SetSecurityInfo. 0 or the
// error code (ERROR_CANT_ACCESS_FILE for a link).
DWORD SetRulesAsItself(const FolderCalls& calls, const char* path, SECURITY_INFORMATION what,
                       PACL dacl);

// Reads the list of a file or folder through a handle opened as itself. The
// descriptor goes with LocalFree. 0 or the error code.
DWORD GetRulesAsItself(const FolderCalls& calls, const char* path, SECURITY_INFORMATION what,
                       PACL* dacl, PSECURITY_DESCRIPTOR* descriptor);
