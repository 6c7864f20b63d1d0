// WORKDIR and MONITOR, judged, and WORKDIR made and granted, then taken back:
//   ZelGrantAccess      (deferred, as the system, for every new service)
//       judges WORKDIR and MONITOR again, makes the missing levels of
//       WORKDIR, closed to users, records them for the rollback, and gives an
//       account without a password (virtual, LocalService, NetworkService),
//       which cannot write beside the program, modify rights on
//       ZelService.log and WORKDIR.
//   ZelGrantAccessRollback (rollback), ZelRevokeAccess (deferred, at an
//       uninstall) take that back: the account's entries, and at a rollback
//       the levels of WORKDIR that the install made, if they hold nothing
//       and are still the folders it made.
//   ZelForgetMadeLevels (commit) drops the record of those levels.
// When each runs: packaging/service-actions.sql, the group "WORKDIR and the
// account's rights".
#include <windows.h>
#include "setup_common.h"
#include "../service/logentry.h"
#include "../service/folder_trust.h"
#include <aclapi.h>
#include <sddl.h>
#include <stdio.h>
#include <string.h>

namespace {

// Read, write, execute and delete: what Windows calls "modify".
const DWORD MODIFY_RIGHTS = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;

// Whether made is a level of workdir: workdir itself, or a folder above it.
bool IsLevelOf(const char* made, const char* workdir)
{
    size_t first = strlen(made);
    return first > 0 && first < TEXT_SIZE && strncmp(workdir, made, first) == 0 &&
           (workdir[first] == '\\' || workdir[first] == '\0') && strlen(workdir) < TEXT_SIZE;
}

bool IsMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

FolderCalls Calls()
{
    return FolderCalls{Win.CreateFileA, Win.GetSecurityInfo, Win.SetSecurityInfo};
}

// The refusal of a folder that failed the judgement: named as what (WORKDIR,
// MONITOR's folder) when it is that folder, else as a level above it.
void FolderRefusal(const FolderVerdict& verdict, const char* folder, const char* what,
                   char* message, size_t size)
{
    if (strcmp(verdict.level, folder) == 0)
        snprintf(message, size,
                 "Zel monitor: the folder %s (%s) %s; nothing has been installed, and its "
                 "rules are left as they are.", folder, what, verdict.why);
    else
        snprintf(message, size,
                 "Zel monitor: the folder %s, above %s %s, %s; nothing has been installed, "
                 "and its rules are left as they are.", verdict.level, what, folder, verdict.why);
}

// The judgement of the existing levels of path (WORKDIR or a level of it),
// those from heldFrom characters on as WORKDIR itself; false with the
// refusal in message. The first missing level, from the same walk, in
// verdict.
bool JudgeWorkdir(const char* path, const char* workdir, size_t heldFrom, const char* accountSid,
                  FolderVerdict* verdict, char* message, size_t size)
{
    message[0] = '\0';
    PSID account = NULL;
    if (accountSid[0] != '\0' && !ConvertStringSidToSidA(accountSid, &account))
        account = NULL;
    bool trusted = JudgeFolder(Calls(), path, heldFrom, account, verdict);
    LocalFree(account);
    if (!trusted)
        FolderRefusal(*verdict, workdir, "WORKDIR", message, size);
    return trusted;
}

// The identity of an open folder: its volume and its file index.
bool FolderId(HANDLE folder, MadeLevel* level)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(folder, &info))
        return false;
    level->volume = info.dwVolumeSerialNumber;
    level->indexHigh = info.nFileIndexHigh;
    level->indexLow = info.nFileIndexLow;
    return true;
}

// The key of the record of the levels that an install made, for its
// rollback, which cannot be handed data by the action that makes them.
// Volatile: a record that a crash left goes with the next restart.
const char MADE_KEY[] = "SOFTWARE\\Zel monitor setup";
const char MADE_WORKDIR_VALUE[] = "WORKDIR";
const char MADE_LEVELS_VALUE[] = "Levels";

// Adds or takes away the account's entry, keeping what the list allows
// otherwise and whether it inherits.
DWORD ChangeAccountEntry(const char* path, const char* accountSid, ACCESS_MODE mode,
                         DWORD inheritance)
{
    PSID account = NULL;
    if (!ConvertStringSidToSidA(accountSid, &account))
        return GetLastError();
    PACL old = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    DWORD error = GetRulesAsItself(Calls(), path, DACL_SECURITY_INFORMATION, &old, &descriptor);
    if (error == ERROR_SUCCESS) {
        // Written back without this flag, a protected list would take in
        // its parent's entries again.
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
        if (GetSecurityDescriptorControl(descriptor, &control, &revision) &&
            (control & SE_DACL_PROTECTED) != 0)
            what |= PROTECTED_DACL_SECURITY_INFORMATION;
        EXPLICIT_ACCESS_A access;
        memset(&access, 0, sizeof access);
        access.grfAccessPermissions = mode == GRANT_ACCESS ? MODIFY_RIGHTS : 0;
        access.grfAccessMode = mode;
        access.grfInheritance = inheritance;
        access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        access.Trustee.ptstrName = (LPSTR)account;
        PACL acl = NULL;
        error = SetEntriesInAclA(1, &access, old, &acl);
        if (error == ERROR_SUCCESS)
            error = SetRulesAsItself(Calls(), path, what, acl);
        LocalFree(acl);
        LocalFree(descriptor);
    }
    LocalFree(account);
    return error;
}

}  // namespace

bool WorkdirClosed(const char* workdir, const char* accountSid, char* message, size_t size,
                   char* missing, size_t missingSize)
{
    FolderVerdict verdict;
    bool closed = JudgeWorkdir(workdir, workdir, strlen(workdir), accountSid, &verdict, message,
                               size);
    if (missing != NULL && missingSize > 0)
        snprintf(missing, missingSize, "%s", closed ? verdict.missing : "");
    return closed;
}

bool MonitorClosed(const char* monitor, char* message, size_t size)
{
    message[0] = '\0';
    char folder[TEXT_SIZE];
    const char* name = strrchr(monitor, '\\');
    size_t root = TrustedRootLength(monitor);
    if (root == 0 || name == NULL || strlen(monitor) >= sizeof folder) {
        snprintf(message, size,
                 "Zel monitor: the program %s (MONITOR) is not a path of the form C:\\... or "
                 "\\\\server\\share\\...; nothing has been installed.", monitor);
        return false;
    }
    // A program at the root keeps the root's backslash.
    size_t length = (size_t)(name - monitor);
    if (length + 1 == root)
        ++length;
    memcpy(folder, monitor, length);
    folder[length] = '\0';
    FolderVerdict verdict;
    if (!JudgeFolder(Calls(), folder, length, NULL, &verdict)) {
        FolderRefusal(verdict, folder, "MONITOR's folder", message, size);
        return false;
    }
    // The service's account has no business writing the program it runs.
    if (!JudgeFile(Calls(), monitor, NULL, &verdict)) {
        snprintf(message, size,
                 "Zel monitor: the program %s (MONITOR) %s; nothing has been installed, and its "
                 "rules are left as they are.", monitor, verdict.why);
        return false;
    }
    return true;
}

DWORD MakeWorkdir(const char* workdir, const char* accountSid, MadeLevels* made, char* message,
                  size_t size)
{
    message[0] = '\0';
    made->count = 0;
    size_t length = strlen(workdir);
    if (length >= TEXT_SIZE) {
        snprintf(message, size, "Zel monitor: the folder %s is longer than %lu characters.",
                 workdir, (unsigned long)TEXT_SIZE - 1);
        return ERROR_INVALID_PARAMETER;
    }
    // Judged whole right before anything is made: every level, WORKDIR
    // itself by its own rule; the levels to make are those from the first
    // missing one that this walk found.
    FolderVerdict verdict;
    if (!JudgeWorkdir(workdir, workdir, length, accountSid, &verdict, message, size))
        return ERROR_ACCESS_DENIED;
    if (verdict.missing[0] == '\0' || !IsLevelOf(verdict.missing, workdir))
        return ERROR_SUCCESS;
    if (accountSid[0] == '\0') {
        snprintf(message, size, "Zel monitor: the property ACCOUNT %s; nothing has been installed.",
                 UNKNOWN_ACCOUNT_REASON);
        return ERROR_NONE_MAPPED;
    }
    size_t first = strlen(verdict.missing);
    // The levels above WORKDIR need no entry of the account: passing through
    // a folder needs no right of its own.
    char account[160] = "";
    if (accountSid[0] != '\0' && _stricmp(accountSid, LOCAL_SYSTEM_SID) != 0 &&
        snprintf(account, sizeof account, "(A;OICI;0x%lx;;;%s)", (unsigned long)MODIFY_RIGHTS,
                 accountSid) >= (int)sizeof account)
        return ERROR_INVALID_PARAMETER;
    char level[TEXT_SIZE];
    for (size_t i = first; i <= length; ++i) {
        if (workdir[i] != '\\' && workdir[i] != '\0')
            continue;
        memcpy(level, workdir, i);
        level[i] = '\0';
        bool last = workdir[i] == '\0';
        char rules[256];
        snprintf(rules, sizeof rules, "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)%s",
                 last ? account : "");
        PSECURITY_DESCRIPTOR descriptor = NULL;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(rules, SDDL_REVISION_1,
                                                                  &descriptor, NULL)) {
            DWORD error = GetLastError();
            snprintf(message, size, "Zel monitor: the folder %s could not be made, error %lu.",
                     level, (unsigned long)error);
            return error;
        }
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
        BOOL createdLevel = Win.CreateDirectoryA(level, &attributes);
        DWORD error = createdLevel ? ERROR_SUCCESS : GetLastError();
        LocalFree(descriptor);
        // Made by someone else since the judgement: judged as WORKDIR is.
        if (error == ERROR_ALREADY_EXISTS) {
            FolderVerdict again;
            if (!JudgeWorkdir(level, workdir, first, last ? accountSid : "", &again, message,
                              size))
                return ERROR_ACCESS_DENIED;
            continue;
        }
        if (error != ERROR_SUCCESS) {
            snprintf(message, size, "Zel monitor: the folder %s could not be made, error %lu.",
                     level, (unsigned long)error);
            return error;
        }
        // What the rollback may remove: this folder, by its identity.
        char why[FOLDER_WHY_SIZE];
        HANDLE folder = OpenFolderAsItself(Calls(), level, FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           &error, why, sizeof why);
        MadeLevel* entry = &made->level[made->count];
        bool known = folder != INVALID_HANDLE_VALUE && made->count < MADE_LEVELS_MOST &&
                     FolderId(folder, entry);
        if (folder != INVALID_HANDLE_VALUE)
            CloseHandle(folder);
        if (!known) {
            snprintf(message, size, "Zel monitor: the folder %s, just made, %s.", level,
                     why[0] != '\0' ? why : "cannot be opened as itself");
            return ERROR_CANT_ACCESS_FILE;
        }
        entry->length = (DWORD)i;
        ++made->count;
    }
    return ERROR_SUCCESS;
}

DWORD SaveMadeLevels(const char* workdir, const MadeLevels* made)
{
    HKEY key = NULL;
    LONG error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, MADE_KEY, 0, NULL, REG_OPTION_VOLATILE,
                                 KEY_SET_VALUE, NULL, &key, NULL);
    if (error != ERROR_SUCCESS)
        return (DWORD)error;
    error = RegSetValueExA(key, MADE_WORKDIR_VALUE, 0, REG_SZ, (const BYTE*)workdir,
                           (DWORD)strlen(workdir) + 1);
    if (error == ERROR_SUCCESS)
        error = RegSetValueExA(key, MADE_LEVELS_VALUE, 0, REG_BINARY, (const BYTE*)made->level,
                               made->count * (DWORD)sizeof(MadeLevel));
    RegCloseKey(key);
    return (DWORD)error;
}

bool LoadMadeLevels(const char* workdir, MadeLevels* made)
{
    made->count = 0;
    char recorded[TEXT_SIZE];
    DWORD size = sizeof recorded;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, MADE_KEY, MADE_WORKDIR_VALUE, RRF_RT_REG_SZ, NULL,
                     recorded, &size) != ERROR_SUCCESS ||
        strcmp(recorded, workdir) != 0)
        return false;
    size = sizeof made->level;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, MADE_KEY, MADE_LEVELS_VALUE, RRF_RT_REG_BINARY, NULL,
                     made->level, &size) != ERROR_SUCCESS ||
        size % sizeof(MadeLevel) != 0)
        return false;
    made->count = size / (DWORD)sizeof(MadeLevel);
    return true;
}

void ForgetMadeLevels()
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, MADE_KEY);
}

// Removes one level that the install made: opened as itself (no link
// followed, what its name says), checked to be the folder that was made,
// and deleted through that handle, never by name. False when it is not
// that folder, holds something, or cannot be removed.
static bool RemoveMadeLevel(const char* path, const MadeLevel& made)
{
    DWORD error = ERROR_SUCCESS;
    char why[FOLDER_WHY_SIZE];
    HANDLE folder = OpenFolderAsItself(Calls(), path, DELETE | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       &error, why, sizeof why);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    MadeLevel found;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    // A folder that holds anything refuses the disposition (145).
    bool removed = FolderId(folder, &found) && found.volume == made.volume &&
                   found.indexHigh == made.indexHigh && found.indexLow == made.indexLow &&
                   SetFileInformationByHandle(folder, FileDispositionInfo, &disposition,
                                              sizeof disposition);
    CloseHandle(folder);
    return removed;
}

DWORD GrantModify(const char* path, const char* accountSid, DWORD inheritance)
{
    return ChangeAccountEntry(path, accountSid, GRANT_ACCESS, inheritance);
}

DWORD TakeBackAccess(const char* accountSid, const char* log, const char* workdir,
                     const MadeLevels* made, char* failed, size_t size)
{
    failed[0] = '\0';
    DWORD result = ERROR_SUCCESS;
    // SYSTEM's entry belongs to the list itself, whoever the service runs as.
    // The account has an entry of the install's on WORKDIR when it was
    // granted one (it has one on the log then) or when WORKDIR was made.
    bool system = _stricmp(accountSid, LOCAL_SYSTEM_SID) == 0 || accountSid[0] == '\0';
    size_t length = strlen(workdir);
    bool madeWorkdir = false;
    for (DWORD n = 0; made != NULL && n < made->count; ++n)
        madeWorkdir = madeWorkdir || made->level[n].length == length;
    const char* paths[] = {log, log[0] != '\0' || madeWorkdir ? workdir : ""};
    for (const char* path : paths) {
        if (path[0] == '\0' || system)
            continue;
        DWORD error = ChangeAccountEntry(path, accountSid, REVOKE_ACCESS, NO_INHERITANCE);
        if (error != ERROR_SUCCESS && !IsMissing(error) && result == ERROR_SUCCESS) {
            result = error;
            snprintf(failed, size, "%s", path);
        }
    }
    if (made == NULL || length >= TEXT_SIZE)
        return result;
    // Levels of WORKDIR, from the highest down, as the make records them.
    for (DWORD n = 0; n < made->count; ++n) {
        DWORD at = made->level[n].length;
        if (at == 0 || at > length || (workdir[at] != '\\' && workdir[at] != '\0') ||
            (n > 0 && at <= made->level[n - 1].length))
            return result;
    }
    // The deepest level first; one that is not what was made, or that holds
    // anything, stops the removal.
    char level[TEXT_SIZE];
    for (DWORD n = made->count; n > 0; --n) {
        const MadeLevel& one = made->level[n - 1];
        memcpy(level, workdir, one.length);
        level[one.length] = '\0';
        if (!RemoveMadeLevel(level, one))
            break;
    }
    return result;
}

// Runs for every install of a service: WORKDIR and MONITOR are judged again
// (either may have changed since the check), then WORKDIR's missing levels
// are made and recorded for the rollback, and an account without a password
// gets its rights.
extern "C" __declspec(dllexport) UINT __stdcall ZelGrantAccess(MSIHANDLE install)
{
    char data[GRANT_DATA_SIZE];
    char* f[4];
    if (!GetProperty(install, "CustomActionData", data, sizeof data) || !SplitFields(data, f, 4) ||
        f[2][0] == '\0') {
        Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR),
            "Zel monitor: the service account's rights did not reach the installer's action.");
        return ERROR_INSTALL_FAILURE;
    }
    const char* sid = f[0];
    const char* log = f[1];
    const char* workdir = f[2];
    const char* monitor = f[3];
    char message[SETUP_MESSAGE_SIZE];
    static MadeLevels made;
    if (!MonitorClosed(monitor, message, sizeof message)) {
        Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), message);
        return ERROR_INSTALL_FAILURE;
    }
    DWORD error = MakeWorkdir(workdir, sid, &made, message, sizeof message);
    // Recorded first, so that the rollback takes back what was made even
    // when the make stopped half-way.
    DWORD saved = made.count > 0 ? SaveMadeLevels(workdir, &made) : ERROR_SUCCESS;
    if (saved != ERROR_SUCCESS && error == ERROR_SUCCESS) {
        error = saved;
        snprintf(message, sizeof message,
                 "Zel monitor: the folders made for WORKDIR %s could not be recorded for a "
                 "rollback, error %lu.", workdir, (unsigned long)saved);
    }
    if (error != ERROR_SUCCESS) {
        Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), message);
        return ERROR_INSTALL_FAILURE;
    }
    if (log[0] == '\0')
        return ERROR_SUCCESS;
    // The log exists from now on, so that it can carry the right.
    const char* failed = log;
    HANDLE file = OpenLogForAppend(log, ::CreateFileA);
    if (file == INVALID_HANDLE_VALUE)
        error = GetLastError();
    else
        CloseHandle(file);
    if (error == ERROR_SUCCESS)
        error = GrantModify(log, sid, NO_INHERITANCE);
    // A WORKDIR that was there gets the account's entry; a made one has it.
    if (error == ERROR_SUCCESS && made.count == 0) {
        failed = workdir;
        error = GrantModify(workdir, sid, SUB_CONTAINERS_AND_OBJECTS_INHERIT);
    }
    if (error != ERROR_SUCCESS) {
        snprintf(message, sizeof message,
                 "Zel monitor: the service account's rights on %s could not be set, error %lu.",
                 failed, (unsigned long)error);
        Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), message);
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

// At the end of a successful installation the record of the levels made is
// no longer needed.
extern "C" __declspec(dllexport) UINT __stdcall ZelForgetMadeLevels(MSIHANDLE install)
{
    (void)install;
    ForgetMadeLevels();
    return ERROR_SUCCESS;
}

// The rollback of ZelGrantAccess, and at an uninstall what ZelCheckOwnService
// found of it: nothing that a folder holds is deleted. Leaves the rollback or
// the uninstall standing whatever fails.
static UINT TakeBack(MSIHANDLE install, bool rollback)
{
    char data[GRANT_DATA_SIZE];
    char* f[4];
    if (!GetProperty(install, "CustomActionData", data, sizeof data) || !SplitFields(data, f, 4))
        return ERROR_SUCCESS;
    char failed[TEXT_SIZE];
    // Only a rollback removes folders: those that this installation made.
    static MadeLevels made;
    bool recorded = rollback && LoadMadeLevels(f[2], &made);
    DWORD error = TakeBackAccess(f[0], f[1], f[2], recorded ? &made : NULL, failed, sizeof failed);
    if (rollback)
        ForgetMadeLevels();
    if (error != ERROR_SUCCESS) {
        char message[SETUP_MESSAGE_SIZE];
        snprintf(message, sizeof message,
                 "Zel monitor: the service account's rights on %s could not be taken back, "
                 "error %lu.", failed, (unsigned long)error);
        Say(install, INSTALLMESSAGE_INFO, message);
    }
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall ZelGrantAccessRollback(MSIHANDLE install)
{
    return TakeBack(install, true);
}

extern "C" __declspec(dllexport) UINT __stdcall ZelRevokeAccess(MSIHANDLE install)
{
    return TakeBack(install, false);
}
