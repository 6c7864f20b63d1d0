// Installer helper library, run from the package's Binary table (never
// installed). Its entry points are custom actions:
//   ZelCheckProperties  (immediate, before anything is installed) refuses
//       service properties that would move where ZelService's arguments
//       split, or a WORKDIR, MONITOR's folder or MONITOR itself that others
//       than the system and the administrators may change at any existing
//       level of its path (folder_trust.h), and hands the password to
//       ZelSetPassword.
//   ZelSetPassword      (deferred, as the system) gives the password to the
//       service's configuration, so that it stands on no command line.
//   ZelGrantAccess      (deferred, as the system, for every new service)
//       judges WORKDIR and MONITOR again, makes the missing levels of
//       WORKDIR, closed to users, and gives an account without a password
//       (virtual, LocalService, NetworkService), which cannot write beside
//       the program, modify rights on ZelService.log and WORKDIR.
//   ZelGrantAccessRollback, ZelRevokeAccess (rollback; deferred at an
//       uninstall) take that back: the account's entries, and the levels of
//       WORKDIR that the install made, if they hold nothing and are still
//       the folders it made. ZelForgetMadeLevels (commit) drops the record
//       of those levels.
//   ZelCheckOwnService  (immediate) leaves alone a service that does not run
//       this product's ZelService.exe: later actions then skip it; a service
//       that cannot be identified ends the installation.
//   ZelSetAccessRules   (deferred, as the system) gives the service that an
//       upgrade or a repair keeps the access rules of ZelService -i.
//   ZelCheckConditions, ZelCheckRestartDelay, ZelCheckHangTimeout, ZelCheckHangDumps,
//   ZelCheckProductKey  (immediate, before anything is installed) refuse
//       with the reason in the installer's log: a launch condition that
//       fails, a value that is no number of seconds, a product key that
//       cannot last.
//   ZelInstallService   (deferred, as the system) runs the installed
//       ZelService.exe -i in the install folder; a failure says why.
//   ZelInstallServiceRollback (rollback) removes the service that the
//       installation made, without the installed files.
//   ZelCheckRepair      (immediate, in a repair) tells whether the repair
//       puts back a file that the running service uses.
#include <windows.h>
#include "zelsetup.h"
#include "service_handle.h"
#include "seconds.h"
#include "../service/access_rules.h"
#include "../service/logentry.h"
#include "../service/folder_trust.h"
#include "../service/account_services.h"
#include <msi.h>
#include <msiquery.h>
#include <sddl.h>
#include <wincrypt.h>
#include <stdio.h>
#include <string.h>

SetupCalls Win = {::OpenServiceA,   ::SetServiceObjectSecurity, ::CreateDirectoryA,
                  ::CreateFileA,    ::GetSecurityInfo,          ::SetSecurityInfo,
                  ::LookupAccountNameA, ::LsaRemoveAccountRights};
const SetupCalls RealSetupCalls = Win;

namespace {

const DWORD TEXT_SIZE = SETUP_TEXT_SIZE;
// The properties that hold the deferred actions' data (their own names).
const char PASSWORD_ACTION[] = "ZelSetPassword";
const char GRANT_ACTION[] = "ZelGrantAccess";
const char GRANT_ROLLBACK_ACTION[] = "ZelGrantAccessRollback";
const char REVOKE_ACTION[] = "ZelRevokeAccess";
// The account's identifier, the log, WORKDIR and MONITOR.
const DWORD GRANT_DATA_SIZE = 4 * TEXT_SIZE + 160;
const char VIRTUAL_PREFIX[] = "NT SERVICE\\";
const char LOCAL_SYSTEM_SID[] = "S-1-5-18";
const char SERVICES_KEY_FORMAT[] = "SYSTEM\\CurrentControlSet\\Services\\%s";
const char PARAMETERS_KEY_FORMAT[] = "SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters";
const char UNKNOWN_ACCOUNT_REASON[] =
    "names an account that is not known here, so that WORKDIR cannot be made for it (make the "
    "folder first)";
// Read, write, execute and delete: what Windows calls "modify".
const DWORD MODIFY_RIGHTS = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
// A property's value; false when it cannot be read or does not fit.
bool GetProperty(MSIHANDLE install, const char* name, char* value, DWORD size)
{
    DWORD length = size;
    value[0] = '\0';
    if (MsiGetPropertyA(install, name, value, &length) != ERROR_SUCCESS) {
        value[0] = '\0';
        return false;
    }
    return true;
}

// One message to the installer: its log, and the user for an error. The
// text goes in as a field, never as the template, so that brackets in a
// property's value are not formatted.
void Say(MSIHANDLE install, INSTALLMESSAGE kind, const char* text)
{
    PMSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringA(record, 0, "[1]");
    MsiRecordSetStringA(record, 1, text);
    MsiProcessMessage(install, kind, record);
}

UINT Refuse(MSIHANDLE install, const char* property, const char* reason)
{
    char text[256];
    snprintf(text, sizeof text, "Zel monitor: the property %s %s; nothing has been installed.",
             property, reason);
    Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), text);
    return ERROR_INSTALL_FAILURE;
}

// Virtual accounts, LocalService and NetworkService have no password, and
// LocalSystem takes none (ZelService -i drops it likewise).
bool TakesPassword(const char* account)
{
    return _stricmp(account, "LocalSystem") != 0 &&
           _strnicmp(account, VIRTUAL_PREFIX, sizeof VIRTUAL_PREFIX - 1) != 0 &&
           _stricmp(account, "NT AUTHORITY\\LocalService") != 0 &&
           _stricmp(account, "NT AUTHORITY\\NetworkService") != 0;
}

// The security identifier of a virtual account: S-1-5-80 and the SHA-1 of
// the service name in capitals (UTF-16), as five 32-bit numbers. Computed,
// not looked up: the account exists only once its service does.
bool VirtualAccountSid(const char* name, char* sid, size_t size)
{
    WCHAR wide[TEXT_SIZE];
    int length = MultiByteToWideChar(CP_ACP, 0, name, -1, wide, TEXT_SIZE);
    if (length <= 1)
        return false;
    CharUpperBuffW(wide, (DWORD)(length - 1));
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[20];
    DWORD digestSize = sizeof digest;
    bool ok = CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
              CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
              CryptHashData(hash, (const BYTE*)wide, (DWORD)(length - 1) * sizeof(WCHAR), 0) &&
              CryptGetHashParam(hash, HP_HASHVAL, digest, &digestSize, 0) && digestSize == 20;
    if (hash != 0)
        CryptDestroyHash(hash);
    if (provider != 0)
        CryptReleaseContext(provider, 0);
    if (!ok)
        return false;
    DWORD part[5];
    for (int i = 0; i < 5; ++i)
        part[i] = (DWORD)digest[4 * i] | (DWORD)digest[4 * i + 1] << 8 |
                  (DWORD)digest[4 * i + 2] << 16 | (DWORD)digest[4 * i + 3] << 24;
    return snprintf(sid, size, "S-1-5-80-%lu-%lu-%lu-%lu-%lu", (unsigned long)part[0],
                    (unsigned long)part[1], (unsigned long)part[2], (unsigned long)part[3],
                    (unsigned long)part[4]) < (int)size;
}

// The security identifier of an account without a password; false for any
// other account.
bool AccountWithoutPasswordSid(const char* account, char* sid, size_t size)
{
    if (_stricmp(account, "NT AUTHORITY\\LocalService") == 0)
        return snprintf(sid, size, "S-1-5-19") < (int)size;
    if (_stricmp(account, "NT AUTHORITY\\NetworkService") == 0)
        return snprintf(sid, size, "S-1-5-20") < (int)size;
    if (_strnicmp(account, VIRTUAL_PREFIX, sizeof VIRTUAL_PREFIX - 1) == 0)
        return VirtualAccountSid(account + sizeof VIRTUAL_PREFIX - 1, sid, size);
    return false;
}

// The security identifier of the account the service runs as, for the
// access list of a WORKDIR that the install makes; false when it is unknown.
bool AccountSid(const char* account, char* sid, size_t size)
{
    if (_stricmp(account, "LocalSystem") == 0)
        return snprintf(sid, size, "%s", LOCAL_SYSTEM_SID) < (int)size;
    if (AccountWithoutPasswordSid(account, sid, size))
        return true;
    // ".\name" is the service manager's way of naming a local account.
    const char* name = strncmp(account, ".\\", 2) == 0 ? account + 2 : account;
    BYTE binary[SECURITY_MAX_SID_SIZE];
    DWORD binarySize = sizeof binary;
    char domain[TEXT_SIZE];
    DWORD domainSize = sizeof domain;
    SID_NAME_USE use;
    char* text = NULL;
    if (!LookupAccountNameA(NULL, name, binary, &binarySize, domain, &domainSize, &use) ||
        !ConvertSidToStringSidA(binary, &text))
        return false;
    bool fits = snprintf(sid, size, "%s", text) < (int)size;
    LocalFree(text);
    return fits;
}

// Splits data at its line ends into exactly count fields.
bool SplitFields(char* data, char** fields, int count)
{
    fields[0] = data;
    for (int i = 1; i < count; ++i) {
        char* end = strchr(fields[i - 1], '\n');
        if (end == NULL)
            return false;
        *end = '\0';
        fields[i] = end + 1;
    }
    return strchr(fields[count - 1], '\n') == NULL;
}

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

// Memory of a size known only at run time, freed with its scope.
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

// The program that a service runs and its account, from its configuration; 0
// or the Win32 error code of the failed call.
DWORD ServiceConfig(const char* name, char* program, size_t programSize, char* account,
                    size_t accountSize)
{
    ServiceHandle manager(OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT));
    if (manager.h == NULL)
        return GetLastError();
    ServiceHandle service(Win.OpenServiceA(manager.h, name, SERVICE_QUERY_CONFIG));
    if (service.h == NULL)
        return GetLastError();
    // As large as the SCM says the configuration is (a long dependency list
    // or binary path can pass any fixed size); asked again should it grow
    // between the two calls.
    DWORD needed = 0;
    HeapBuffer buffer;
    for (;;) {
        if (QueryServiceConfigA(service.h, (QUERY_SERVICE_CONFIGA*)buffer.p, buffer.size, &needed))
            break;
        DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size)
            return error;
        if (!buffer.Resize(needed))
            return ERROR_NOT_ENOUGH_MEMORY;
    }
    QUERY_SERVICE_CONFIGA* config = (QUERY_SERVICE_CONFIGA*)buffer.p;
    if (config->lpBinaryPathName == NULL)
        return ERROR_INVALID_DATA;
    // The text inside the binary path's leading quotes, or up to its first blank.
    const char* path = config->lpBinaryPathName;
    const char* end;
    if (path[0] == '"') {
        ++path;
        end = strchr(path, '"');
    } else {
        end = strchr(path, ' ');
    }
    size_t length = end != NULL ? (size_t)(end - path) : strlen(path);
    const char* startName = config->lpServiceStartName != NULL ? config->lpServiceStartName : "";
    if (length >= programSize || strlen(startName) >= accountSize)
        return ERROR_INSUFFICIENT_BUFFER;
    memcpy(program, path, length);
    program[length] = '\0';
    memcpy(account, startName, strlen(startName) + 1);
    return ERROR_SUCCESS;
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

DWORD SetServiceRules(const char* name)
{
    ServiceHandle manager(OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT));
    if (manager.h == NULL)
        return GetLastError();
    ServiceHandle service(Win.OpenServiceA(manager.h, name, READ_CONTROL | WRITE_DAC));
    if (service.h == NULL)
        return GetLastError();
    PSECURITY_DESCRIPTOR rules = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kAccessRules, SDDL_REVISION_1,
                                                              &rules, NULL))
        return GetLastError();
    DWORD error = ERROR_SUCCESS;
    if (!Win.SetServiceObjectSecurity(service.h, DACL_SECURITY_INFORMATION, rules))
        error = GetLastError();
    LocalFree(rules);
    return error;
}

void TakeBackLogonRight(const char* name, const char* sidText, char* message, size_t size)
{
    PSID sid = NULL;
    if (!ConvertStringSidToSidA(sidText, &sid)) {
        snprintf(message, size,
                 "Zel monitor: the right to log on as a service that the installation gave %s "
                 "stays: ConvertStringSidToSid failed, error %lu.", sidText,
                 (unsigned long)GetLastError());
        return;
    }
    // The right is the account's: another service under it would no longer
    // start (1069).
    char other[TEXT_SIZE];
    const char* call = "OpenSCManager";
    DWORD error = ERROR_SUCCESS;
    {
        ServiceHandle manager(
            OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
        const AccountServiceCalls calls = {::EnumServicesStatusExA, Win.OpenServiceA,
                                           ::QueryServiceConfigA, ::CloseServiceHandle,
                                           Win.LookupAccountNameA};
        error = manager.h == NULL ? GetLastError()
                                  : FindOtherServiceOfAccount(calls, manager.h, name, sid, other,
                                                              sizeof other, &call);
    }
    if (error == ERROR_SUCCESS && other[0] == '\0') {
        LSA_OBJECT_ATTRIBUTES attributes;
        memset(&attributes, 0, sizeof attributes);
        LSA_HANDLE policy = NULL;
        WCHAR right[] = L"SeServiceLogonRight";
        LSA_UNICODE_STRING rights = {(USHORT)(sizeof right - sizeof(WCHAR)), (USHORT)sizeof right,
                                     right};
        NTSTATUS status = LsaOpenPolicy(NULL, &attributes, POLICY_LOOKUP_NAMES, &policy);
        call = "LsaOpenPolicy";
        if (status == 0) {
            status = Win.LsaRemoveAccountRights(policy, sid, FALSE, &rights, 1);
            call = "LsaRemoveAccountRights";
            LsaClose(policy);
        }
        error = status == 0 ? ERROR_SUCCESS : LsaNtStatusToWinError(status);
        if (error == ERROR_SUCCESS)
            snprintf(message, size,
                     "Zel monitor: the right to log on as a service that the installation gave "
                     "%s is taken back.", sidText);
    } else if (error == ERROR_SUCCESS) {
        snprintf(message, size,
                 "Zel monitor: the right to log on as a service that the installation gave %s "
                 "stays: service %s runs under the same account.", sidText, other);
    }
    if (error != ERROR_SUCCESS)
        snprintf(message, size,
                 "Zel monitor: the right to log on as a service that the installation gave %s "
                 "stays: %s failed, error %lu.", sidText, call, (unsigned long)error);
    LocalFree(sid);
}

ServiceCheck CheckOwnService(const char* name, const char* own, char* account,
                             size_t accountSize, char* message, size_t size)
{
    char program[TEXT_SIZE];
    account[0] = '\0';
    message[0] = '\0';
    DWORD error = ServiceConfig(name, program, sizeof program, account, accountSize);
    if (error != ERROR_SUCCESS) {
        // Only a service without a key is not installed: one whose
        // configuration the SCM does not give (a right denied, a transient
        // failure) is still there, and an uninstall would leave it
        // registered without its program.
        char key[TEXT_SIZE + 64];
        HKEY opened = NULL;
        LONG found = ERROR_FILE_NOT_FOUND;
        if (snprintf(key, sizeof key, SERVICES_KEY_FORMAT, name) < (int)sizeof key)
            found = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &opened);
        if (opened != NULL)
            RegCloseKey(opened);
        if (found == ERROR_FILE_NOT_FOUND) {
            snprintf(message, size,
                     "Zel monitor: service %s is not installed: nothing of it is stopped or "
                     "removed.", name);
            return NOT_INSTALLED;
        }
        snprintf(message, size,
                 "Zel monitor: service %s is registered, but its configuration cannot be read, "
                 "error %lu: nothing has been changed; run the installer again when the "
                 "service can be read.", name, (unsigned long)error);
        return CONFIG_UNREADABLE;
    }
    if (_stricmp(program, own) != 0) {
        snprintf(message, size,
                 "Zel monitor: service %s runs %s, not this product's %s: it is left alone.",
                 name, program, own);
        return OTHER_PROGRAM;
    }
    return OWN_SERVICE;
}

int CountArguments(const char* p)
{
    int count = 0;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '\0')
            return count;
        ++count;
        bool quoted = false;
        while (*p != '\0' && (quoted || (*p != ' ' && *p != '\t'))) {
            size_t slashes = 0;
            while (*p == '\\') {
                ++slashes;
                ++p;
            }
            if (*p == '"') {
                if (slashes % 2 == 0) {
                    if (quoted && p[1] == '"')
                        ++p;
                    quoted = !quoted;
                }
                ++p;
            } else if (slashes == 0) {
                ++p;
            }
        }
    }
}

extern "C" __declspec(dllexport) UINT __stdcall ZelCheckProperties(MSIHANDLE install)
{
    // Each goes on ZelService's command line inside double quotes: a quote
    // in it, or a backslash before the closing quote, would move where the
    // arguments split.
    static const char* const quoted[] = {"SERVICENAME", "DISPLAYNAME", "MONITOR",
                                         "WORKDIR", "ACCOUNT", "INSTANCE", "MONITOROUTPUT"};
    char value[TEXT_SIZE];
    for (const char* name : quoted) {
        if (!GetProperty(install, name, value, sizeof value))
            return Refuse(install, name, "is longer than 1023 characters");
        if (strchr(value, '"') != NULL)
            return Refuse(install, name, "contains a double quote");
        size_t length = strlen(value);
        if (length > 0 && value[length - 1] == '\\')
            return Refuse(install, name, "ends with a backslash");
        bool path = strcmp(name, "MONITOR") == 0 || strcmp(name, "WORKDIR") == 0;
        if (path && TrustedRootLength(value) == 0)
            return Refuse(install, name,
                          "is not an absolute path of the form C:\\... or \\\\server\\share\\...");
    }

    // ZelService -i would ignore the parameters after the seventh: the
    // monitor would run without them.
    char arguments[8 * TEXT_SIZE];
    if (!GetProperty(install, "MONITORARGS", arguments, sizeof arguments))
        return Refuse(install, "MONITORARGS", "is longer than 8191 characters");
    int parameters = CountArguments(arguments);
    if (parameters > 7) {
        char reason[128];
        snprintf(reason, sizeof reason,
                 "holds %d parameters; the monitor takes at most seven", parameters);
        return Refuse(install, "MONITORARGS", reason);
    }

    // The password goes to the deferred action as its data: the service's
    // name, a backslash (which no service name holds), the password.
    char service[TEXT_SIZE], account[TEXT_SIZE], password[TEXT_SIZE];
    char data[2 * TEXT_SIZE];
    GetProperty(install, "SERVICENAME", service, sizeof service);
    GetProperty(install, "ACCOUNT", account, sizeof account);
    if (!GetProperty(install, "PASSWORD", password, sizeof password))
        return Refuse(install, "PASSWORD", "is longer than 1023 characters");
    UINT result = ERROR_SUCCESS;
    if (TakesPassword(account) && password[0] != '\0') {
        snprintf(data, sizeof data, "%s\\%s", service, password);
        result = MsiSetPropertyA(install, PASSWORD_ACTION, data);
    }
    SecureZeroMemory(password, sizeof password);
    SecureZeroMemory(data, sizeof data);
    if (result != ERROR_SUCCESS)
        return ERROR_INSTALL_FAILURE;

    // An existing WORKDIR, or a level above it, that others may change is
    // refused as it is: its rules are the administrator's. A missing one is
    // made, closed. So is MONITOR in a folder, or a program, that others may
    // change.
    char workdir[TEXT_SIZE], missing[TEXT_SIZE], monitor[TEXT_SIZE];
    char message[SETUP_MESSAGE_SIZE];
    char sid[128] = "";
    GetProperty(install, "WORKDIR", workdir, sizeof workdir);
    GetProperty(install, "MONITOR", monitor, sizeof monitor);
    bool granted = AccountWithoutPasswordSid(account, sid, sizeof sid);
    bool known = granted || AccountSid(account, sid, sizeof sid);
    if (!known)
        sid[0] = '\0';
    if (!WorkdirClosed(workdir, sid, message, sizeof message, missing, sizeof missing) ||
        !MonitorClosed(monitor, message, sizeof message)) {
        Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), message);
        return ERROR_INSTALL_FAILURE;
    }
    if (missing[0] != '\0' && !known)
        return Refuse(install, "ACCOUNT", UNKNOWN_ACCOUNT_REASON);

    // For the deferred action, which judges both again right before it
    // makes or grants anything, and its rollback: the account's identifier
    // (empty: unknown here), the log's path (empty: the account gets no
    // rights of its own), WORKDIR and MONITOR, a line each.
    char folder[TEXT_SIZE], log[TEXT_SIZE + 16] = "", grant[GRANT_DATA_SIZE];
    GetProperty(install, "INSTALLDIR", folder, sizeof folder);
    if (granted)
        snprintf(log, sizeof log, "%sZelService.log", folder);
    if (snprintf(grant, sizeof grant, "%s\n%s\n%s\n%s", sid, log, workdir, monitor) >=
        (int)sizeof grant)
        return Refuse(install, "INSTALLDIR", "is too long");
    if (MsiSetPropertyA(install, GRANT_ACTION, grant) != ERROR_SUCCESS ||
        MsiSetPropertyA(install, GRANT_ROLLBACK_ACTION, grant) != ERROR_SUCCESS)
        return ERROR_INSTALL_FAILURE;
    return ERROR_SUCCESS;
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

// As with -i, rules that cannot be set leave the installation standing.
extern "C" __declspec(dllexport) UINT __stdcall ZelSetAccessRules(MSIHANDLE install)
{
    char name[TEXT_SIZE], message[SETUP_MESSAGE_SIZE];
    if (!GetProperty(install, "CustomActionData", name, sizeof name) || name[0] == '\0')
        return ERROR_SUCCESS;
    DWORD error = SetServiceRules(name);
    if (error == ERROR_SUCCESS)
        snprintf(message, sizeof message, "Zel monitor: the access rules of service %s are set: %s.",
                 name, kAccessRules);
    else
        snprintf(message, sizeof message,
                 "Zel monitor: the access rules of service %s could not be set, error %lu; it "
                 "keeps the rules it had.", name, (unsigned long)error);
    Say(install, INSTALLMESSAGE_INFO, message);
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall ZelSetPassword(MSIHANDLE install)
{
    char data[2 * TEXT_SIZE];
    char* split = NULL;
    if (GetProperty(install, "CustomActionData", data, sizeof data))
        split = strchr(data, '\\');
    if (split == NULL) {
        Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR),
            "Zel monitor: the service's password did not reach the installer's action.");
        return ERROR_INSTALL_FAILURE;
    }
    *split = '\0';
    const char* name = data;
    const char* password = split + 1;

    // A service manager may write the service's key anew on a change and drop
    // the description that ZelService -i put there (Wine's does): it is
    // written back as it was.
    char key[TEXT_SIZE + 64], description[TEXT_SIZE];
    DWORD descriptionSize = sizeof description - 1;
    DWORD type = 0;
    memset(description, 0, sizeof description);
    snprintf(key, sizeof key, SERVICES_KEY_FORMAT, name);
    bool described = RegGetValueA(HKEY_LOCAL_MACHINE, key, "Description", RRF_RT_REG_SZ, &type,
                                  description, &descriptionSize) == ERROR_SUCCESS;

    DWORD error = ERROR_SUCCESS;
    {
        ServiceHandle manager(OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT));
        ServiceHandle service(manager.h != NULL
                                  ? OpenServiceA(manager.h, name, SERVICE_CHANGE_CONFIG)
                                  : NULL);
        if (service.h == NULL ||
            !ChangeServiceConfigA(service.h, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                  SERVICE_NO_CHANGE, NULL, NULL, NULL, NULL, NULL, password,
                                  NULL))
            error = GetLastError();
    }
    SecureZeroMemory(split, strlen(split + 1) + 1);
    if (error == ERROR_SUCCESS && described)
        RegSetKeyValueA(HKEY_LOCAL_MACHINE, key, "Description", REG_SZ, description,
                        (DWORD)strlen(description) + 1);
    if (error != ERROR_SUCCESS) {
        char text[TEXT_SIZE + 128];
        snprintf(text, sizeof text,
                 "Zel monitor: the password of service %s could not be set, error %lu.", name,
                 (unsigned long)error);
        Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), text);
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall ZelCheckOwnService(MSIHANDLE install)
{
    char name[TEXT_SIZE], folder[TEXT_SIZE], own[TEXT_SIZE + 16], account[TEXT_SIZE];
    if (!GetProperty(install, "ZELSERVICE", name, sizeof name) || name[0] == '\0')
        return ERROR_SUCCESS;
    GetProperty(install, "INSTALLDIR", folder, sizeof folder);
    snprintf(own, sizeof own, "%sZelService.exe", folder);
    char message[SETUP_MESSAGE_SIZE];
    ServiceCheck check = CheckOwnService(name, own, account, sizeof account, message, sizeof message);
    if (check == CONFIG_UNREADABLE) {
        Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), message);
        return ERROR_INSTALL_FAILURE;
    }
    if (check != OWN_SERVICE) {
        Say(install, INSTALLMESSAGE_INFO, message);
        return MsiSetPropertyA(install, "ZELSERVICE", "") == ERROR_SUCCESS ? ERROR_SUCCESS
                                                                           : ERROR_INSTALL_FAILURE;
    }
    // What an uninstall takes back: the rights that the install gave an
    // account without a password on the log and on WORKDIR.
    char sid[128], workdir[TEXT_SIZE], key[TEXT_SIZE + 64], data[GRANT_DATA_SIZE];
    DWORD size = sizeof workdir;
    snprintf(key, sizeof key, PARAMETERS_KEY_FORMAT, name);
    if (AccountWithoutPasswordSid(account, sid, sizeof sid) &&
        RegGetValueA(HKEY_LOCAL_MACHINE, key, "WorkingDirectory", RRF_RT_REG_SZ, NULL, workdir,
                     &size) == ERROR_SUCCESS &&
        snprintf(data, sizeof data, "%s\n%sZelService.log\n%s\n", sid, folder, workdir) <
            (int)sizeof data)
        MsiSetPropertyA(install, REVOKE_ACTION, data);
    return ERROR_SUCCESS;
}

// The launch conditions of the package, judged before the installer's own
// LaunchConditions action: a refusal there reaches the log only on Windows,
// and so the text of the first condition that fails goes to the log (and
// the user) from here. The texts stay those of the package's table.
extern "C" __declspec(dllexport) UINT __stdcall ZelCheckConditions(MSIHANDLE install)
{
    PMSIHANDLE database = MsiGetActiveDatabase(install);
    PMSIHANDLE view;
    if (database == 0 ||
        MsiDatabaseOpenViewA(database, "SELECT `Condition`, `Description` FROM `LaunchCondition`",
                             &view) != ERROR_SUCCESS ||
        MsiViewExecute(view, 0) != ERROR_SUCCESS)
        return ERROR_SUCCESS;   // LaunchConditions still judges them
    PMSIHANDLE row;
    while (MsiViewFetch(view, &row) == ERROR_SUCCESS) {
        char condition[TEXT_SIZE], description[TEXT_SIZE], text[SETUP_MESSAGE_SIZE];
        DWORD size = sizeof condition;
        if (MsiRecordGetStringA(row, 1, condition, &size) != ERROR_SUCCESS ||
            MsiEvaluateConditionA(install, condition) != MSICONDITION_FALSE)
            continue;
        size = sizeof description;
        DWORD textSize = sizeof text;
        PMSIHANDLE message = MsiCreateRecord(0);
        if (MsiRecordGetStringA(row, 2, description, &size) != ERROR_SUCCESS ||
            MsiRecordSetStringA(message, 0, description) != ERROR_SUCCESS ||
            MsiFormatRecordA(install, message, text, &textSize) != ERROR_SUCCESS)
            snprintf(text, sizeof text, "%s", description);
        Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), text);
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

// The limits are those of zelstop, which acts on the value later.
static UINT CheckSeconds(MSIHANDLE install, const char* property, DWORD most)
{
    char value[TEXT_SIZE], reason[128];
    DWORD seconds = 0;
    if (GetProperty(install, property, value, sizeof value) && ParseSeconds(value, most, &seconds))
        return ERROR_SUCCESS;
    snprintf(reason, sizeof reason, "is not a number of seconds from 0 to %lu",
             (unsigned long)most);
    return Refuse(install, property, reason);
}

// Before anything is installed, so that a mistyped value leaves nothing
// behind; the reason goes to the installer's log.
extern "C" __declspec(dllexport) UINT __stdcall ZelCheckRestartDelay(MSIHANDLE install)
{
    // Five times the delay must fit in milliseconds (32 bits).
    return CheckSeconds(install, "RESTARTDELAY", 858993);
}

extern "C" __declspec(dllexport) UINT __stdcall ZelCheckHangTimeout(MSIHANDLE install)
{
    return CheckSeconds(install, "HANGTIMEOUT", 24 * 60 * 60);
}

// A count of hangs whose minidumps are kept, with zelstop's limit.
extern "C" __declspec(dllexport) UINT __stdcall ZelCheckHangDumps(MSIHANDLE install)
{
    char value[TEXT_SIZE];
    DWORD count = 0;
    if (GetProperty(install, "HANGDUMPS", value, sizeof value) && ParseSeconds(value, 100, &count))
        return ERROR_SUCCESS;
    return Refuse(install, "HANGDUMPS", "is not a number from 0 to 100");
}

// On an install that makes no service yet, the service's properties without
// SERVICENAME would be dropped in silence: a mistyped name would leave the
// administrator believing that the service is installed. Those with a
// default of the package count only when they differ from it.
extern "C" __declspec(dllexport) UINT __stdcall ZelCheckServiceName(MSIHANDLE install)
{
    static const struct {
        const char* name;
        const char* otherwise;
    } service[] = {{"DISPLAYNAME", ""},   {"MONITOR", ""},      {"WORKDIR", ""},
                   {"INSTANCE", ""},      {"ACCOUNT", "LocalSystem"}, {"PASSWORD", ""},
                   {"MONITORARGS", ""},   {"MONITOROUTPUT", "ZelMonitor.out"},
                   {"RESTARTDELAY", ""},  {"HANGTIMEOUT", ""},  {"HANGDUMPS", ""},
                   {"STOPATSHUTDOWN", ""}, {"DEPENDSON", ""},   {"DELAYEDSTART", ""}};
    char value[TEXT_SIZE];
    for (const auto& property : service) {
        // One too long to read is given all the same.
        if (GetProperty(install, property.name, value, sizeof value) &&
            _stricmp(value, property.otherwise) == 0)
            continue;
        SecureZeroMemory(value, sizeof value);
        return Refuse(install, property.name,
                      "is given without SERVICENAME, and no service would be installed to use it");
    }
    return ERROR_SUCCESS;
}

// The Parameters value that keeps the monitor's output (ZelService -i writes
// only its own values): the action's data is the new service's name, a
// backslash (which no service name holds), then MONITOROUTPUT.
extern "C" __declspec(dllexport) UINT __stdcall ZelSetMonitorOutput(MSIHANDLE install)
{
    char data[2 * TEXT_SIZE], key[TEXT_SIZE + 64], message[SETUP_MESSAGE_SIZE];
    char* split = NULL;
    if (GetProperty(install, "CustomActionData", data, sizeof data))
        split = strchr(data, '\\');
    if (split == NULL) {
        Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR),
            "Zel monitor: the monitor's output file did not reach the installer's action.");
        return ERROR_INSTALL_FAILURE;
    }
    *split = '\0';
    const char* name = data;
    const char* file = split + 1;
    LONG error = ERROR_FILENAME_EXCED_RANGE;
    if (snprintf(key, sizeof key, PARAMETERS_KEY_FORMAT, name) < (int)sizeof key)
        error = RegSetKeyValueA(HKEY_LOCAL_MACHINE, key, "OutputFile", REG_SZ, file,
                                (DWORD)strlen(file) + 1);
    if (error == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    snprintf(message, sizeof message,
             "Zel monitor: the Parameters value OutputFile of service %s could not be written, "
             "error %ld.", name, (long)error);
    Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), message);
    return ERROR_INSTALL_FAILURE;
}

// The level of path (under HKLM) under which no lasting key can be made,
// with ERROR_CHILD_MUST_BE_VOLATILE; 0 when path exists or can be made.
static DWORD FindVolatileLevel(const char* path, char* level, size_t size)
{
    level[0] = '\0';
    size_t length = strlen(path);
    if (length >= TEXT_SIZE)
        return ERROR_INVALID_PARAMETER;
    // The deepest level that exists.
    char part[TEXT_SIZE];
    size_t end = length;
    while (end > 0) {
        memcpy(part, path, end);
        part[end] = '\0';
        HKEY key = NULL;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, part, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            break;
        }
        const char* slash = strrchr(part, '\\');
        end = slash != NULL ? (size_t)(slash - part) : 0;
    }
    // The key is there: values can be written into it, whatever it is.
    if (end == length || end == 0)
        return ERROR_SUCCESS;
    // Its next level, made lasting as the installation would make it, and
    // removed again unless it was there.
    const char* next = strchr(path + end + 1, '\\');
    size_t nextEnd = next != NULL ? (size_t)(next - path) : length;
    memcpy(part, path, nextEnd);
    part[nextEnd] = '\0';
    HKEY made = NULL;
    DWORD disposition = 0;
    LONG error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, part, 0, NULL, REG_OPTION_NON_VOLATILE,
                                 KEY_QUERY_VALUE, NULL, &made, &disposition);
    if (error == ERROR_CHILD_MUST_BE_VOLATILE) {
        snprintf(level, size, "%.*s", (int)end, path);
        return (DWORD)error;
    }
    if (error != ERROR_SUCCESS)
        return (DWORD)error;
    RegCloseKey(made);
    if (disposition == REG_CREATED_NEW_KEY)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, part);
    return ERROR_SUCCESS;
}

// Under a volatile key Windows makes no lasting one (1021), and the
// product's key must last: refused before anything is installed, since the
// installer would fail only when it writes the key, with the service
// installed already.
extern "C" __declspec(dllexport) UINT __stdcall ZelCheckProductKey(MSIHANDLE install)
{
    static const char PRODUCT_KEY[] = "SOFTWARE\\Moravex\\Zel monitor";
    char level[TEXT_SIZE], message[SETUP_MESSAGE_SIZE];
    if (FindVolatileLevel(PRODUCT_KEY, level, sizeof level) != ERROR_CHILD_MUST_BE_VOLATILE)
        return ERROR_SUCCESS;
    snprintf(message, sizeof message,
             "Zel monitor: the registry key HKLM\\%s is volatile (it lasts until Windows "
             "restarts), so that the product's key HKLM\\%s cannot be made under it (error "
             "1021); batchmark, run before the product was installed, makes the missing keys of "
             "its path volatile. Nothing has been installed. Restart Windows, which removes the "
             "volatile keys, and install again; or install the product before the scripts run "
             "batchmark.",
             level, PRODUCT_KEY);
    Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), message);
    return ERROR_INSTALL_FAILURE;
}

// The rollback of the service's installation, from the package itself: the
// installed ZelService.exe may be gone by then (Wine's installer removes the
// files before this action runs). The service goes, with its Parameters and
// event source, only if it runs this installation's ZelService.exe.
extern "C" __declspec(dllexport) UINT __stdcall ZelInstallServiceRollback(MSIHANDLE install)
{
    char data[2 * TEXT_SIZE], own[2 * TEXT_SIZE], account[TEXT_SIZE];
    char message[SETUP_MESSAGE_SIZE];
    char* split = NULL;
    if (GetProperty(install, "CustomActionData", data, sizeof data))
        split = strrchr(data, '\\');
    if (split == NULL || split[1] == '\0')
        return ERROR_SUCCESS;
    const char* name = split + 1;
    snprintf(own, sizeof own, "%.*sZelService.exe", (int)(split + 1 - data), data);
    if (CheckOwnService(name, own, account, sizeof account, message, sizeof message) !=
        OWN_SERVICE) {
        Say(install, INSTALLMESSAGE_INFO, message);
        return ERROR_SUCCESS;
    }
    // Read before the service's key goes with the service: the right to log
    // on as a service that its -i added, which the rollback takes back too.
    char key[TEXT_SIZE + 64], added[TEXT_SIZE] = "";
    DWORD addedSize = sizeof added;
    snprintf(key, sizeof key, PARAMETERS_KEY_FORMAT, name);
    if (RegGetValueA(HKEY_LOCAL_MACHINE, key, "LogonRightAdded", RRF_RT_REG_SZ, NULL, added,
                     &addedSize) != ERROR_SUCCESS)
        added[0] = '\0';
    DWORD error = ERROR_SUCCESS;
    {
        ServiceHandle manager(OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT));
        ServiceHandle service(manager.h != NULL ? Win.OpenServiceA(manager.h, name, DELETE) : NULL);
        if (service.h == NULL || !DeleteService(service.h))
            error = GetLastError();
    }
    snprintf(key, sizeof key, "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\%s",
             name);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
    if (error == ERROR_SUCCESS)
        snprintf(message, sizeof message, "Zel monitor: service %s is removed again.", name);
    else
        snprintf(message, sizeof message,
                 "Zel monitor: service %s could not be removed again, error %lu.", name,
                 (unsigned long)error);
    Say(install, INSTALLMESSAGE_INFO, message);
    if (error == ERROR_SUCCESS && added[0] != '\0') {
        TakeBackLogonRight(name, added, message, sizeof message);
        Say(install, INSTALLMESSAGE_INFO, message);
    }
    return ERROR_SUCCESS;
}

// In a repair: whether it puts back a file that the service or its monitor
// runs (missing, not the package's size, or every file reinstalled), so that
// a running service is stopped for it and started again, and left running
// otherwise.
extern "C" __declspec(dllexport) UINT __stdcall ZelCheckRepair(MSIHANDLE install)
{
    static const char* const running[] = {"ZelService.exe", "zellib.dll"};
    char folder[TEXT_SIZE], mode[64], name[TEXT_SIZE], message[SETUP_MESSAGE_SIZE];
    GetProperty(install, "INSTALLDIR", folder, sizeof folder);
    GetProperty(install, "REINSTALLMODE", mode, sizeof mode);
    GetProperty(install, "ZELSERVICE", name, sizeof name);
    bool all = strchr(mode, 'a') != NULL || strchr(mode, 'A') != NULL;
    PMSIHANDLE database = MsiGetActiveDatabase(install);
    const char* replaced = NULL;
    for (const char* file : running) {
        char path[TEXT_SIZE + 32], query[128];
        snprintf(path, sizeof path, "%s%s", folder, file);
        snprintf(query, sizeof query, "SELECT `FileSize` FROM `File` WHERE `File` = '%s'", file);
        int packaged = -1;
        PMSIHANDLE view, row;
        if (MsiDatabaseOpenViewA(database, query, &view) == ERROR_SUCCESS &&
            MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &row) == ERROR_SUCCESS)
            packaged = MsiRecordGetInteger(row, 1);
        WIN32_FILE_ATTRIBUTE_DATA found;
        bool present = GetFileAttributesExA(path, GetFileExInfoStandard, &found) != 0;
        if (all || !present || found.nFileSizeHigh != 0 || (int)found.nFileSizeLow != packaged) {
            replaced = file;
            break;
        }
    }
    if (replaced == NULL) {
        snprintf(message, sizeof message,
                 "Zel monitor: the repair keeps the files that service %s runs: it is not "
                 "stopped.", name);
        Say(install, INSTALLMESSAGE_INFO, message);
        return ERROR_SUCCESS;
    }
    snprintf(message, sizeof message,
             "Zel monitor: the repair puts back %s: service %s is stopped for it, and started "
             "again if it ran.", replaced, name);
    Say(install, INSTALLMESSAGE_INFO, message);
    return MsiSetPropertyA(install, "ZELREPLACESRUNNING", "1") == ERROR_SUCCESS
               ? ERROR_SUCCESS
               : ERROR_INSTALL_FAILURE;
}

// Where a run of the installed ZelService.exe stands: its program and folder,
// from its command line (the action's data, the program in double quotes),
// and the size of ZelService.log beside it before the run.
struct ZelServiceRun {
    char program[TEXT_SIZE];
    char folder[TEXT_SIZE];
    char log[TEXT_SIZE + 16];
    LONGLONG offset;
};

static bool PrepareRun(const char* command, ZelServiceRun* run)
{
    const char* end = command[0] == '"' ? strchr(command + 1, '"') : NULL;
    if (end == NULL || (size_t)(end - command - 1) >= sizeof run->program)
        return false;
    snprintf(run->program, sizeof run->program, "%.*s", (int)(end - command - 1), command + 1);
    const char* slash = strrchr(run->program, '\\');
    if (slash == NULL)
        return false;
    snprintf(run->folder, sizeof run->folder, "%.*s", (int)(slash + 1 - run->program), run->program);
    snprintf(run->log, sizeof run->log, "%sZelService.log", run->folder);
    // What the run writes from now on tells what it did.
    WIN32_FILE_ATTRIBUTE_DATA before;
    run->offset = 0;
    if (GetFileAttributesExA(run->log, GetFileExInfoStandard, &before))
        run->offset = (LONGLONG)before.nFileSizeHigh << 32 | before.nFileSizeLow;
    return true;
}

// The entries that the run wrote into ZelService.log, one line each, as far
// as they fit.
static void EntriesSince(const ZelServiceRun& run, char* said, size_t size)
{
    said[0] = '\0';
    HANDLE file = CreateFileA(run.log, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER at;
        at.QuadPart = run.offset;
        DWORD read = 0;
        if (SetFilePointerEx(file, at, NULL, FILE_BEGIN) &&
            ReadFile(file, said, (DWORD)size - 1, &read, NULL))
            said[read] = '\0';
        CloseHandle(file);
    }
    // Each line end becomes one blank; none is left at the end.
    char* to = said;
    for (const char* p = said; *p != '\0'; ++p) {
        if (*p != '\r' && *p != '\n')
            *to++ = *p;
        else if (to > said && to[-1] != ' ')
            *to++ = ' ';
    }
    while (to > said && to[-1] == ' ')
        --to;
    *to = '\0';
}

enum RunOutcome { RUN_NO_DATA, RUN_NOT_STARTED, RUN_TIMED_OUT, RUN_ENDED };

// Runs the installed ZelService.exe with the action's data as its command
// line (the program in double quotes), in its folder, and waits for it at
// most waitMs (a run still going then is ended). Once it has run, *code is
// its exit code and said what it wrote into ZelService.log; when it cannot
// be started, message says why.
static RunOutcome RunInstalledZelService(MSIHANDLE install, DWORD waitMs, DWORD* code, char* said,
                                         size_t saidSize, char* message, size_t size)
{
    static char command[8 * TEXT_SIZE];
    ZelServiceRun run;
    *code = 1;
    said[0] = '\0';
    if (!GetProperty(install, "CustomActionData", command, sizeof command) ||
        !PrepareRun(command, &run))
        return RUN_NO_DATA;
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(run.program, command, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL,
                        run.folder, &startup, &process)) {
        snprintf(message, size, "Zel monitor: %s could not be run, error %lu.", run.program,
                 (unsigned long)GetLastError());
        return RUN_NOT_STARTED;
    }
    CloseHandle(process.hThread);
    DWORD waited = WaitForSingleObject(process.hProcess, waitMs);
    if (waited != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    else
        GetExitCodeProcess(process.hProcess, code);
    CloseHandle(process.hProcess);
    EntriesSince(run, said, saidSize);
    return waited == WAIT_OBJECT_0 ? RUN_ENDED : RUN_TIMED_OUT;
}

// Runs the installed ZelService.exe -i (the command line is the action's
// data), in the install folder, where -i registers Zelmsg.dll from. Run from
// here rather than as an executable action so that a failure says why in the
// installer's log (what -i wrote into ZelService.log) and ends with 1603.
extern "C" __declspec(dllexport) UINT __stdcall ZelInstallService(MSIHANDLE install)
{
    const DWORD INSTALL_WAIT_MS = 60000;   // -i takes well under a second
    char message[SETUP_MESSAGE_SIZE], said[2048];
    DWORD code = 1;
    RunOutcome outcome = RunInstalledZelService(install, INSTALL_WAIT_MS, &code, said, sizeof said,
                                                message, sizeof message);
    if (outcome == RUN_ENDED && code == 0)
        return ERROR_SUCCESS;
    if (outcome == RUN_NO_DATA)
        snprintf(message, sizeof message,
                 "Zel monitor: the service's installation did not reach the installer's action.");
    else if (outcome == RUN_TIMED_OUT)
        snprintf(message, sizeof message,
                 "Zel monitor: ZelService -i did not end within %lu s and was ended; the "
                 "installation is rolled back. ZelService.log: %s", INSTALL_WAIT_MS / 1000, said);
    else if (outcome == RUN_ENDED)
        snprintf(message, sizeof message,
                 "Zel monitor: ZelService -i failed (exit code %ld); the installation is rolled "
                 "back. ZelService.log: %s", (long)code, said);
    Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), message);
    return ERROR_INSTALL_FAILURE;
}

// Runs the installed ZelService.exe -u (the command line is the action's
// data) and writes what it logged into the installer's log: the uninstall
// deletes ZelService.log, and its entries (the right to log on as a service
// taken back among them) would go with it. The uninstall goes on whatever -u
// gives, as the removal of a service that is gone already must.
extern "C" __declspec(dllexport) UINT __stdcall ZelRemoveService(MSIHANDLE install)
{
    const DWORD REMOVE_WAIT_MS = 60000;   // -u takes well under a second
    char message[SETUP_MESSAGE_SIZE], said[2048];
    DWORD code = 1;
    RunOutcome outcome = RunInstalledZelService(install, REMOVE_WAIT_MS, &code, said, sizeof said,
                                                message, sizeof message);
    if (outcome == RUN_NO_DATA)
        snprintf(message, sizeof message,
                 "Zel monitor: the service's removal did not reach the installer's action; the "
                 "service is not removed.");
    else if (outcome == RUN_TIMED_OUT)
        snprintf(message, sizeof message,
                 "Zel monitor: ZelService -u did not end within %lu s and was ended. "
                 "ZelService.log: %s", REMOVE_WAIT_MS / 1000, said);
    else if (outcome == RUN_ENDED)
        snprintf(message, sizeof message, "Zel monitor: ZelService -u (exit code %ld). "
                 "ZelService.log: %s", (long)code, said);
    Say(install, INSTALLMESSAGE_INFO, message);
    return ERROR_SUCCESS;
}
