// The rules of the folders that a launch trusts, read through the seam and
// judged here.
#include "access.h"
#include "eventlog.h"
#include "logfile.h"
#include "platform.h"
#include "state.h"
#include "texts.h"
#include "textutil.h"

#include <string.h>

namespace {

struct OpenGroup {
    WELL_KNOWN_SID_TYPE sid;
    const char* name;
};
const OpenGroup OPEN_GROUPS[] = {
    {WinBuiltinUsersSid, "Users"},
    {WinAuthenticatedUserSid, "Authenticated Users"},
    {WinWorldSid, "Everyone"},
    {WinInteractiveSid, "Interactive"},
};
// Writing a file and creating one are the same bits on a folder (FILE_ADD_FILE
// is FILE_WRITE_DATA, FILE_ADD_SUBDIRECTORY FILE_APPEND_DATA); a holder of the
// list's or the owner's rights can give itself both.
const ACCESS_MASK WRITE_RIGHTS =
    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;

void WarnIfOpen(const char* folder)
{
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (Win.GetNamedSecurityInfoA(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl, NULL,
                                  &descriptor) != ERROR_SUCCESS)
        return;
    const char* group = OpenTo(dacl);
    if (group != NULL) {
        WriteLog(LOG_FOLDER_OPEN, folder, group);
        char text[2 * TEXT_SIZE] = {0};
        FormatText(text, sizeof text, EVENT_FOLDER_OPEN, folder, group);
        LogEvent(ServiceName, EVENT_WARNING_ID, EVENTLOG_WARNING_TYPE, text);
    }
    LocalFree(descriptor);
}

// A file (not a folder) of this name, as the launch looks it up: its full path.
bool FindFile(const char* name, char* path, DWORD pathSize)
{
    DWORD length = SearchPathA(NULL, name, ".exe", pathSize, path, NULL);
    if (length == 0 || length >= pathSize)
        return false;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program that CreateProcessA runs for this command line: the quoted
// first token; else, as CreateProcessA tries them, the shortest beginning up
// to a blank that names a file.
bool FindProgram(const char* commandLine, char* path, DWORD pathSize)
{
    char candidate[TEXT_SIZE] = {0};
    if (commandLine[0] == '"') {
        const char* end = strchr(commandLine + 1, '"');
        size_t length = end != NULL ? (size_t)(end - commandLine - 1) : strlen(commandLine + 1);
        if (length == 0 || length >= sizeof candidate)
            return false;
        memcpy(candidate, commandLine + 1, length);
        return FindFile(candidate, path, pathSize);
    }
    for (const char* p = commandLine;; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\0')
            continue;
        size_t length = (size_t)(p - commandLine);
        if (length > 0 && length < sizeof candidate) {
            memcpy(candidate, commandLine, length);
            candidate[length] = '\0';
            if (FindFile(candidate, path, pathSize))
                return true;
        }
        if (*p == '\0')
            return false;
    }
}

}  // namespace

const char* OpenTo(PACL dacl)
{
    if (dacl == NULL)
        return "Everyone";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = NULL;
        if (!GetAce(dacl, i, (LPVOID*)&ace) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (ace->Mask & WRITE_RIGHTS) == 0)
            continue;
        for (const OpenGroup& group : OPEN_GROUPS) {
            BYTE sid[SECURITY_MAX_SID_SIZE];
            DWORD size = sizeof sid;
            if (CreateWellKnownSid(group.sid, NULL, sid, &size) && EqualSid(sid, &ace->SidStart))
                return group.name;
        }
    }
    return NULL;
}

void WarnOfOpenFolders(const char* workingDirectory, const char* commandLine1)
{
    char directory[TEXT_SIZE] = {0};
    DWORD length = GetFullPathNameA(workingDirectory, sizeof directory, directory, NULL);
    if (length == 0 || length >= sizeof directory)
        CopyText(directory, sizeof directory, workingDirectory);
    WarnIfOpen(directory);

    char program[TEXT_SIZE] = {0};
    if (!FindProgram(commandLine1, program, sizeof program))
        return;
    char* name = strrchr(program, '\\');
    if (name == NULL)
        return;
    // A program at the root keeps the root's backslash.
    name[name == program + 2 && program[1] == ':' ? 1 : 0] = '\0';
    // Said once for a program in the working directory.
    size_t folderLength = strlen(program);
    size_t directoryLength = strlen(directory);
    if (directoryLength > 0 && directory[directoryLength - 1] == '\\' && directoryLength > 3)
        --directoryLength;
    if (folderLength == directoryLength && _strnicmp(program, directory, folderLength) == 0)
        return;
    WarnIfOpen(program);
}
