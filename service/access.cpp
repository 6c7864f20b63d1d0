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

FolderCalls Calls()
{
    const FolderCalls calls = {Win.CreateFileA, Win.GetSecurityInfo, Win.SetSecurityInfo};
    return calls;
}

// One entry and one event: an error that the monitor is not started, or a
// warning that it is started all the same.
void Report(bool refused, const char* logRefused, const char* logOpen, const char* eventRefused,
            const char* eventOpen, const char* subject, const FolderVerdict& verdict, bool withLevel)
{
    char text[2 * TEXT_SIZE + FOLDER_PATH_SIZE + FOLDER_WHY_SIZE + 256] = {0};
    if (withLevel) {
        WriteLog(refused ? logRefused : logOpen, subject, verdict.level, verdict.why);
        FormatText(text, sizeof text, refused ? eventRefused : eventOpen, subject, verdict.level, verdict.why);
    } else {
        WriteLog(refused ? logRefused : logOpen, subject, verdict.why);
        FormatText(text, sizeof text, refused ? eventRefused : eventOpen, subject, verdict.why);
    }
    LogEvent(ServiceName, refused ? EVENT_ERROR_ID : EVENT_WARNING_ID,
             refused ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE, text);
}

// A 32-bit service on 64-bit Windows opens System32 as SysWOW64 by name
// only, so that the folder could never be what its name says: folders are
// judged as what they are, with that redirection off for the judgement.
bool JudgeAsItself(const char* folder, PSID account, FolderVerdict* verdict)
{
    PVOID redirection = NULL;
    BOOL off = Wow64DisableWow64FsRedirection(&redirection);
    bool passed = JudgeFolder(Calls(), folder, strlen(folder), account, verdict);
    if (off)
        Wow64RevertWow64FsRedirection(redirection);
    return passed;
}

// account (or null) may write in the folder itself. False when it fails.
bool JudgeLaunchFolder(const char* folder, PSID account, bool allowOpen)
{
    FolderVerdict verdict;
    if (JudgeAsItself(folder, account, &verdict))
        return true;
    Report(!allowOpen, LOG_FOLDER_REFUSED, LOG_FOLDER_OPEN, EVENT_FOLDER_REFUSED, EVENT_FOLDER_OPEN, folder,
           verdict, true);
    return false;
}

// Every folder of PATH once, as the monitor inherits it. Called by one
// launch at a time (the static buffers).
void WarnOfOpenPathFolders()
{
    static char path[32768];
    DWORD length = GetEnvironmentVariableA("PATH", path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return;
    // The folders judged so far (the first 64, up to 600 characters each):
    // a folder named twice is judged once.
    static char seen[64][TEXT_SIZE];
    size_t seenCount = 0;
    for (char* entry = path; entry != NULL;) {
        char* next = strchr(entry, ';');
        if (next != NULL)
            *next++ = '\0';
        // A folder with a semicolon in its name is quoted.
        size_t entryLength = strlen(entry);
        if (entryLength >= 2 && entry[0] == '"' && entry[entryLength - 1] == '"') {
            entry[entryLength - 1] = '\0';
            ++entry;
        }
        bool again = false;
        for (size_t i = 0; i < seenCount && !again; ++i)
            again = _stricmp(seen[i], entry) == 0;
        if (entry[0] != '\0' && !again) {
            if (seenCount < 64 && CopyText(seen[seenCount], TEXT_SIZE, entry))
                ++seenCount;
            FolderVerdict verdict;
            if (!JudgeAsItself(entry, NULL, &verdict)) {
                WriteLog(LOG_PATH_FOLDER_OPEN, entry, verdict.level, verdict.why);
                char text[2 * FOLDER_PATH_SIZE + FOLDER_WHY_SIZE + 256] = {0};
                FormatText(text, sizeof text, EVENT_PATH_FOLDER_OPEN, entry, verdict.level, verdict.why);
                LogEvent(ServiceName, EVENT_WARNING_ID, EVENTLOG_WARNING_TYPE, text);
            }
        }
        entry = next;
    }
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

bool JudgeLaunchFolders(const char* commandLine1, bool allowOpen)
{
    char directory[TEXT_SIZE] = {0};
    DWORD length = GetCurrentDirectoryA(sizeof directory, directory);
    if (length == 0 || length >= sizeof directory)
        directory[0] = '\0';
    // A root's backslash stays; any other trailing one goes.
    length = (DWORD)strlen(directory);
    if (length > 3 && directory[length - 1] == '\\')
        directory[--length] = '\0';
    BYTE account[SECURITY_MAX_SID_SIZE];
    bool passed = true;
    if (directory[0] != '\0')
        passed = JudgeLaunchFolder(directory, ProcessUserSid(account, sizeof account) ? (PSID)account : NULL,
                                   allowOpen);

    char program[TEXT_SIZE] = {0};
    if (FindProgram(commandLine1, program, sizeof program)) {
        char folder[TEXT_SIZE] = {0};
        CopyText(folder, sizeof folder, program);
        char* name = strrchr(folder, '\\');
        if (name != NULL) {
            // A program at the root keeps the root's backslash.
            name[name == folder + 2 && folder[1] == ':' ? 1 : 0] = '\0';
            // Said once for a program in the working directory.
            if (_stricmp(folder, directory) != 0 && !JudgeLaunchFolder(folder, NULL, allowOpen))
                passed = false;
        }
        FolderVerdict verdict;
        // Run, never written: its other names, if any, change nothing of it.
        // Judged as what it is, as the folders are (only System32's own
        // files are redirected, and those are the system's either way).
        PVOID redirection = NULL;
        BOOL off = Wow64DisableWow64FsRedirection(&redirection);
        bool filePassed = JudgeFile(Calls(), program, NULL, &verdict, true);
        if (off)
            Wow64RevertWow64FsRedirection(redirection);
        if (!filePassed) {
            Report(!allowOpen, LOG_PROGRAM_REFUSED, LOG_PROGRAM_OPEN, EVENT_PROGRAM_REFUSED, EVENT_PROGRAM_OPEN,
                   program, verdict, false);
            passed = false;
        }
    }
    if (!passed && !allowOpen)
        return false;
    WarnOfOpenPathFolders();
    return true;
}
