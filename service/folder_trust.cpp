// The judgement of a trusted folder (folder_trust.h). It lists who may, not
// who may not: an owner or an entry that it does not know is someone else.
#include "folder_trust.h"

#include <sddl.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace {

// The accounts that may own a trusted level and hold any right on it.
const char* const TRUSTED_SIDS[] = {
    "S-1-5-18",       // SYSTEM
    "S-1-5-32-544",   // Administrators
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",   // TrustedInstaller
};
// CREATOR OWNER: an inheritable entry for it becomes one for whoever creates
// the child, and only the holders above may create in a LEVEL_HELD folder.
const char CREATOR_OWNER_SID[] = "S-1-3-0";

struct KnownName {
    const char* sid;
    const char* name;
};
const KnownName KNOWN_NAMES[] = {
    {"S-1-5-32-545", "Users"},    {"S-1-5-11", "Authenticated Users"},
    {"S-1-1-0", "Everyone"},      {"S-1-5-4", "Interactive"},
    {"S-1-5-18", "SYSTEM"},       {"S-1-5-32-544", "Administrators"},
};

bool IsSid(PSID sid, const char* text)
{
    PSID other = NULL;
    bool same = ConvertStringSidToSidA(text, &other) && EqualSid(sid, other);
    LocalFree(other);
    return same;
}

// Whether sid is the user of this process and the process holds the
// Administrators group: an administrator may take any folder over and rewrite
// its rules already, so what it owns gives nobody new a way in.
bool IsAdministratorSelf(PSID sid)
{
    BYTE self[SECURITY_MAX_SID_SIZE];
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    BOOL member = FALSE;
    return ProcessUserSid(self, sizeof self) && EqualSid(sid, self) &&
           CreateWellKnownSid(WinBuiltinAdministratorsSid, NULL, administrators, &size) &&
           CheckTokenMembership(NULL, administrators, &member) && member;
}

bool IsTrusted(PSID sid)
{
    for (const char* trusted : TRUSTED_SIDS)
        if (IsSid(sid, trusted))
            return true;
    return IsAdministratorSelf(sid);
}

// A group's name where it is well known, else the SID's text.
void NameSid(PSID sid, char* name, size_t size)
{
    for (const KnownName& known : KNOWN_NAMES) {
        if (IsSid(sid, known.sid)) {
            snprintf(name, size, "%s", known.name);
            return;
        }
    }
    char* text = NULL;
    if (ConvertSidToStringSidA(sid, &text)) {
        snprintf(name, size, "%s", text);
        LocalFree(text);
    } else {
        snprintf(name, size, "an account that cannot be named");
    }
}

// The rights that let someone in, in words.
void DescribeRights(DWORD rights, char* text, size_t size)
{
    static const struct {
        DWORD right;
        const char* words;
    } kWords[] = {{GENERIC_ALL, "do anything"},
                  {GENERIC_WRITE, "write"},
                  {FILE_ADD_FILE, "create or write files"},
                  {FILE_ADD_SUBDIRECTORY, "create folders or append"},
                  {FILE_DELETE_CHILD, "delete what it holds"},
                  {DELETE, "delete it"},
                  {WRITE_DAC, "change its rules"},
                  {WRITE_OWNER, "take it over"}};
    size_t used = 0;
    text[0] = '\0';
    for (const auto& w : kWords) {
        if ((rights & w.right) == 0)
            continue;
        int n = snprintf(text + used, size - used, "%s%s", used == 0 ? "" : ", ", w.words);
        if (n < 0 || (size_t)n >= size - used)
            return;
        used += (size_t)n;
    }
}

// The rights of a mask that its rule forbids, as the entry holds them
// (generic ones unmapped, so that the words say what was written).
DWORD Forbidden(DWORD mask, DWORD forbidden)
{
    static GENERIC_MAPPING files = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                    FILE_ALL_ACCESS};
    DWORD result = mask & forbidden;
    const DWORD generic[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_EXECUTE, GENERIC_ALL};
    for (DWORD bit : generic) {
        DWORD mapped = bit;
        MapGenericMask(&mapped, &files);
        if ((mask & bit) != 0 && (mapped & forbidden) != 0)
            result |= bit;
    }
    return result;
}

// The path that a handle holds, as "C:\..." or "\\server\share\...".
bool FinalPath(HANDLE handle, char* path, size_t size)
{
    char final[FOLDER_PATH_SIZE + 8];
    DWORD length = GetFinalPathNameByHandleA(handle, final, sizeof final,
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= sizeof final)
        return false;
    if (_strnicmp(final, "\\\\?\\UNC\\", 8) == 0)
        return snprintf(path, size, "\\\\%s", final + 8) < (int)size;
    if (strncmp(final, "\\\\?\\", 4) == 0)
        return snprintf(path, size, "%s", final + 4) < (int)size;
    return snprintf(path, size, "%s", final) < (int)size;
}

// The path without the backslashes that end it, but for a drive's root,
// as a final path gives it.
void Trimmed(const char* path, char* trimmed, size_t size)
{
    snprintf(trimmed, size, "%s", path);
    size_t length = strlen(trimmed);
    while (length > 3 && trimmed[length - 1] == '\\')
        trimmed[--length] = '\0';
}

// Whether the handle holds the path asked for: its final path is the path
// (or the path with its short names made long), letters' case aside.
bool IsNamed(HANDLE handle, const char* path)
{
    char final[FOLDER_PATH_SIZE], asked[FOLDER_PATH_SIZE], longer[FOLDER_PATH_SIZE];
    if (!FinalPath(handle, final, sizeof final))
        return false;
    Trimmed(path, asked, sizeof asked);
    if (_stricmp(final, asked) == 0)
        return true;
    DWORD length = GetLongPathNameA(asked, longer, sizeof longer);
    return length > 0 && length < sizeof longer && _stricmp(final, longer) == 0;
}

// folderOnly: anything else than a folder is refused; otherwise a file or a
// folder, of one name only unless anyNames.
HANDLE OpenAsItself(const FolderCalls& calls, const char* path, DWORD access, DWORD share,
                    bool folderOnly, DWORD* error, char* why, size_t size, bool anyNames = false)
{
    why[0] = '\0';
    HANDLE handle = calls.CreateFileA(path, access, share, NULL, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const char* wrong = NULL;
    if (!GetFileInformationByHandle(handle, &info)) {
        *error = GetLastError();
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    // Wine shows a link to a folder as a reparse point only by its path, and
    // its drives, which are links of the Unix side, as links too: a drive's
    // root is a volume's own root, never a link, on Windows.
    bool driveRoot = path[0] != '\0' && path[1] == ':' && path[2] == '\\' && path[3] == '\0';
    DWORD named = driveRoot ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(path);
    bool isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0))
        wrong = "is a junction or a symbolic link";
    else if (folderOnly && !isFolder)
        wrong = "is not a folder";
    else if (!isFolder && !anyNames && info.nNumberOfLinks > 1)
        wrong = "is a file of more than one name (a hard link)";
    else if (!IsNamed(handle, path))
        wrong = "is reached through a link: it is not what its name says";
    if (wrong != NULL) {
        snprintf(why, size, "%s", wrong);
        CloseHandle(handle);
        *error = ERROR_CANT_ACCESS_FILE;
        return INVALID_HANDLE_VALUE;
    }
    *error = ERROR_SUCCESS;
    return handle;
}

bool IsMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

bool ProcessUserSid(BYTE* sid, DWORD size)
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    union {
        TOKEN_USER user;
        BYTE room[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } self;
    DWORD got = 0;
    bool ok = GetTokenInformation(token, TokenUser, &self, sizeof self, &got) &&
              CopySid(size, sid, self.user.User.Sid);
    CloseHandle(token);
    return ok;
}

size_t TrustedRootLength(const char* path)
{
    if (isalpha((unsigned char)path[0]) && path[1] == ':' && path[2] == '\\')
        return 3;
    // \\?\ and \\.\ skip the normalisation that the checks rely on, and reach
    // devices and volumes by names of their own.
    if (path[0] != '\\' || path[1] != '\\' || path[2] == '\0' || path[2] == '\\' ||
        ((path[2] == '?' || path[2] == '.') && (path[3] == '\\' || path[3] == '\0')))
        return 0;
    const char* share = strchr(path + 2, '\\');
    if (share == NULL || share[1] == '\0' || share[1] == '\\')
        return 0;
    const char* end = strchr(share + 1, '\\');
    return end != NULL ? (size_t)(end - path) + 1 : strlen(path);
}

void JudgeFolderRules(PSECURITY_DESCRIPTOR rules, LevelRule rule, PSID account, char* why,
                      size_t size)
{
    why[0] = '\0';
    char name[200];
    PSID owner = NULL;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(rules, &owner, &defaulted) || owner == NULL) {
        snprintf(why, size, "has no owner that can be read");
        return;
    }
    // The owner may always rewrite the list.
    if (!IsTrusted(owner)) {
        NameSid(owner, name, sizeof name);
        snprintf(why, size, "is owned by %s, not by SYSTEM, the Administrators or TrustedInstaller",
                 name);
        return;
    }
    BOOL present = FALSE;
    PACL dacl = NULL;
    if (!GetSecurityDescriptorDacl(rules, &present, &dacl, &defaulted)) {
        snprintf(why, size, "has rules that cannot be read");
        return;
    }
    // No list at all lets everyone do anything.
    if (!present || dacl == NULL) {
        snprintf(why, size, "lets Everyone do anything (rights 0x%08lX)", (unsigned long)GENERIC_ALL);
        return;
    }
    DWORD forbidden = rule == LEVEL_HELD ? FOLDER_WRITE_RIGHTS : FOLDER_REPLACE_RIGHTS;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = NULL;
        if (!GetAce(dacl, i, (void**)&header))
            continue;
        // Denials take nothing away from this judgement's trust, and audit
        // entries grant nothing.
        bool plain = header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                     header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
        bool other = header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
                     header->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
        if (!plain && !other)
            continue;
        // The mask lies at the same place in every kind of allowing entry.
        DWORD mask = ((ACCESS_ALLOWED_ACE*)header)->Mask;
        // An entry only for what a level above holds is judged on those
        // levels themselves; on the held folder, what it holds is its
        // content, which nobody else may write either.
        bool inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
        if (rule == LEVEL_ABOVE && inheritOnly)
            continue;
        DWORD rights = Forbidden(mask, forbidden);
        if (rights == 0)
            continue;
        if (plain) {
            PSID holder = &((ACCESS_ALLOWED_ACE*)header)->SidStart;
            if (IsTrusted(holder) || IsSid(holder, CREATOR_OWNER_SID) ||
                (account != NULL && rule == LEVEL_HELD && EqualSid(holder, account)))
                continue;
            NameSid(holder, name, sizeof name);
        } else {
            snprintf(name, sizeof name, "the holder of an object entry");
        }
        char words[200];
        DescribeRights(rights, words, sizeof words);
        snprintf(why, size, "lets %s %s (rights 0x%08lX)", name, words, (unsigned long)rights);
        return;
    }
}

HANDLE OpenFolderAsItself(const FolderCalls& calls, const char* path, DWORD access, DWORD share,
                          DWORD* error, char* why, size_t size)
{
    return OpenAsItself(calls, path, access, share, true, error, why, size);
}

bool LiesIn(HANDLE file, HANDLE folder)
{
    char filePath[FOLDER_PATH_SIZE], folderPath[FOLDER_PATH_SIZE];
    if (!FinalPath(file, filePath, sizeof filePath) || !FinalPath(folder, folderPath, sizeof folderPath))
        return false;
    char* name = strrchr(filePath, '\\');
    if (name == NULL)
        return false;
    // A file at a drive's root keeps the root's backslash.
    size_t parent = (size_t)(name - filePath);
    if (parent == 2 && filePath[1] == ':')
        ++parent;
    size_t folderLength = strlen(folderPath);
    return parent == folderLength && _strnicmp(filePath, folderPath, parent) == 0;
}

bool JudgeFolder(const FolderCalls& calls, const char* path, size_t heldFrom, PSID account,
                 FolderVerdict* verdict)
{
    verdict->level[0] = '\0';
    verdict->why[0] = '\0';
    verdict->missing[0] = '\0';
    size_t length = strlen(path);
    size_t root = TrustedRootLength(path);
    if (root == 0 || length >= FOLDER_PATH_SIZE) {
        snprintf(verdict->level, sizeof verdict->level, "%s", path);
        snprintf(verdict->why, sizeof verdict->why,
                 root == 0 ? "is not a path of the form C:\\... or \\\\server\\share\\..."
                           : "is longer than 1023 characters");
        return false;
    }
    // Where each level ends: the root, then every folder below it, down to
    // the path itself ("C:\\a\\" ends where "C:\\a" does).
    // At most one level for each character of the path.
    size_t ends[FOLDER_PATH_SIZE + 1];
    size_t count = 0;
    ends[count++] = root;
    for (size_t i = root + 1; i <= length; ++i)
        if ((i == length && path[i - 1] != '\\') || (i < length && path[i] == '\\'))
            ends[count++] = i;
    char level[FOLDER_PATH_SIZE];
    for (size_t n = 0; n < count; ++n) {
        size_t cut = ends[n];
        bool last = n + 1 == count;
        memcpy(level, path, cut);
        level[cut] = '\0';
        LevelRule rule = last || cut >= heldFrom ? LEVEL_HELD : LEVEL_ABOVE;
        snprintf(verdict->level, sizeof verdict->level, "%s", level);
        PACL dacl = NULL;
        PSECURITY_DESCRIPTOR rules = NULL;
        DWORD error = ERROR_SUCCESS;
        HANDLE handle = OpenAsItself(calls, level, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true,
                                     &error, verdict->why, sizeof verdict->why);
        if (handle == INVALID_HANDLE_VALUE) {
            if (IsMissing(error)) {
                snprintf(verdict->missing, sizeof verdict->missing, "%s", level);
                verdict->level[0] = '\0';
                return true;
            }
            if (verdict->why[0] == '\0')
                snprintf(verdict->why, sizeof verdict->why, "cannot be opened, error %lu",
                         (unsigned long)error);
            return false;
        }
        error = calls.GetSecurityInfo(handle, SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, NULL,
                                      NULL, &dacl, NULL, &rules);
        CloseHandle(handle);
        if (error != ERROR_SUCCESS) {
            snprintf(verdict->why, sizeof verdict->why, "has rules that cannot be read, error %lu",
                     (unsigned long)error);
            return false;
        }
        JudgeFolderRules(rules, rule, last ? account : NULL, verdict->why, sizeof verdict->why);
        LocalFree(rules);
        if (verdict->why[0] != '\0')
            return false;
    }
    verdict->level[0] = '\0';
    return true;
}

bool JudgeFile(const FolderCalls& calls, const char* path, PSID account, FolderVerdict* verdict,
               bool anyNames)
{
    verdict->why[0] = '\0';
    verdict->missing[0] = '\0';
    snprintf(verdict->level, sizeof verdict->level, "%s", path);
    if (TrustedRootLength(path) == 0) {
        snprintf(verdict->why, sizeof verdict->why,
                 "is not a path of the form C:\\... or \\\\server\\share\\...");
        return false;
    }
    DWORD error = ERROR_SUCCESS;
    HANDLE handle = OpenAsItself(calls, path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false,
                                 &error, verdict->why, sizeof verdict->why, anyNames);
    if (handle == INVALID_HANDLE_VALUE) {
        if (IsMissing(error)) {
            snprintf(verdict->missing, sizeof verdict->missing, "%s", path);
            verdict->level[0] = '\0';
            return true;
        }
        if (verdict->why[0] == '\0')
            snprintf(verdict->why, sizeof verdict->why, "cannot be opened, error %lu",
                     (unsigned long)error);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        snprintf(verdict->why, sizeof verdict->why, "is a folder, not a file");
        return false;
    }
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR rules = NULL;
    error = calls.GetSecurityInfo(handle, SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, NULL,
                                  NULL, &dacl, NULL, &rules);
    CloseHandle(handle);
    if (error != ERROR_SUCCESS) {
        snprintf(verdict->why, sizeof verdict->why, "has rules that cannot be read, error %lu",
                 (unsigned long)error);
        return false;
    }
    // On a file, FILE_WRITE_DATA and FILE_APPEND_DATA write or extend it;
    // the rule of a held folder forbids both to others.
    JudgeFolderRules(rules, LEVEL_HELD, account, verdict->why, sizeof verdict->why);
    LocalFree(rules);
    if (verdict->why[0] != '\0')
        return false;
    verdict->level[0] = '\0';
    return true;
}

DWORD SetRulesAsItself(const FolderCalls& calls, const char* path, SECURITY_INFORMATION what,
                       PACL dacl)
{
    DWORD error = ERROR_SUCCESS;
    char why[FOLDER_WHY_SIZE];
    HANDLE handle = OpenAsItself(calls, path, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false, &error,
                                 why, sizeof why);
    if (handle == INVALID_HANDLE_VALUE)
        return error;
    error = calls.SetSecurityInfo(handle, SE_FILE_OBJECT, what, NULL, NULL, dacl, NULL);
    CloseHandle(handle);
    return error;
}

DWORD GetRulesAsItself(const FolderCalls& calls, const char* path, SECURITY_INFORMATION what,
                       PACL* dacl, PSECURITY_DESCRIPTOR* descriptor)
{
    DWORD error = ERROR_SUCCESS;
    char why[FOLDER_WHY_SIZE];
    HANDLE handle = OpenAsItself(calls, path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false, &error,
                                 why, sizeof why);
    if (handle == INVALID_HANDLE_VALUE)
        return error;
    error = calls.GetSecurityInfo(handle, SE_FILE_OBJECT, what, NULL, NULL, dacl, NULL, descriptor);
    CloseHandle(handle);
    return error;
}
