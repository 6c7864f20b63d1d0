// The rules of the folders that a launch trusts, read through the seam and
// judged here.
#include "access.h"
#include "eventlog.h"
#include "folder_trust.h"
#include "logfile.h"
#include "platform.h"
#include "state.h"
#include "texts.h"
#include "textutil.h"

#include <string.h>

namespace {

// account (or null) may write in the folder itself.
void WarnIfOpen(const char* folder, PSID account)
{
    const FolderCalls calls = {Win.CreateFileA, Win.GetSecurityInfo, Win.SetSecurityInfo};
    FolderVerdict verdict;
    if (JudgeFolder(calls, folder, strlen(folder), account, &verdict))
        return;
    WriteLog(LOG_FOLDER_OPEN, folder, verdict.level, verdict.why);
    char text[2 * TEXT_SIZE + FOLDER_WHY_SIZE + 256] = {0};
    FormatText(text, sizeof text, EVENT_FOLDER_OPEN, folder, verdict.level, verdict.why);
    LogEvent(ServiceName, EVENT_WARNING_ID, EVENTLOG_WARNING_TYPE, text);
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

void WarnOfOpenFolders(const char* workingDirectory, const char* commandLine1)
{
    char directory[TEXT_SIZE] = {0};
    DWORD length = GetFullPathNameA(workingDirectory, sizeof directory, directory, NULL);
    if (length == 0 || length >= sizeof directory)
        CopyText(directory, sizeof directory, workingDirectory);
    BYTE account[SECURITY_MAX_SID_SIZE];
    WarnIfOpen(directory, ProcessUserSid(account, sizeof account) ? (PSID)account : NULL);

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
    WarnIfOpen(program, NULL);
}
