// The routines of the installer's helper library behind its entry points
// (zelsetup.cpp), and the narrow seam through which tests see the security
// calls whose results Wine does not keep (file and service access lists) and
// fail the service calls it cannot make fail.
#pragma once
#include <windows.h>
#include <aclapi.h>
#include <stddef.h>

struct SetupCalls {
    decltype(&::OpenServiceA) OpenServiceA;
    decltype(&::SetServiceObjectSecurity) SetServiceObjectSecurity;
    decltype(&::CreateDirectoryA) CreateDirectoryA;
    // Folders and their lists, through handles opened without following links.
    decltype(&::CreateFileA) CreateFileA;
    decltype(&::GetSecurityInfo) GetSecurityInfo;
    decltype(&::SetSecurityInfo) SetSecurityInfo;
};
extern SetupCalls Win;
// The real functions, for a test to put back.
extern const SetupCalls RealSetupCalls;

const DWORD SETUP_TEXT_SIZE = 1024;
// A message names a folder or a service, and what went wrong.
const DWORD SETUP_MESSAGE_SIZE = 3 * SETUP_TEXT_SIZE + 256;

// Whether WORKDIR may be used as it is, by the judgement of folder_trust.h:
// every existing level of its path from the root down, the missing ones
// (which the install makes) aside; accountSid (a SID in text, or "") may
// write in WORKDIR itself. Otherwise false, with the refusal, naming the
// level and why, in message.
bool WorkdirClosed(const char* workdir, const char* accountSid, char* message, size_t size);

// The first level of path that does not exist: "" when path exists.
void FirstMissingLevel(const char* path, char* level, size_t size);

// Makes every level of workdir from made (its first missing level) down, each
// with a protected access list: SYSTEM and Administrators full control, and
// on workdir itself the account (a SID in text) modify. The levels that exist
// are judged again first, those from made down as WORKDIR itself is (someone
// may have made them since the check). 0, or a Win32 error code with message
// set.
DWORD MakeWorkdir(const char* workdir, const char* made, const char* accountSid, char* message,
                  size_t size);

// Adds modify rights for the account to what the file or folder allows
// already, keeping the list's protection. 0 or a Win32 error code.
DWORD GrantModify(const char* path, const char* accountSid, DWORD inheritance);

// Takes back what an install gave the account: its entries on the log (when
// given) and on workdir, then the levels of workdir from made down (when
// given) that are empty, so that nothing they hold is lost. 0, or the first
// Win32 error code with the path it concerns in failed.
DWORD TakeBackAccess(const char* accountSid, const char* log, const char* workdir,
                     const char* made, char* failed, size_t size);

// Gives the service the access rules that ZelService -i sets. 0 or a Win32
// error code.
DWORD SetServiceRules(const char* name);

enum ServiceCheck { OWN_SERVICE, OTHER_PROGRAM, NOT_INSTALLED, CONFIG_UNREADABLE };

// Whether the service runs own (the installed ZelService.exe), with the
// account it runs as. A service whose configuration cannot be read while its
// key exists is CONFIG_UNREADABLE, never NOT_INSTALLED. message says what was
// found, unless it is the own service.
ServiceCheck CheckOwnService(const char* name, const char* own, char* account,
                             size_t accountSize, char* message, size_t size);

// How many arguments a text makes on a program's command line, split as the
// C runtime of ZelService splits its own: at blanks and tabs outside double
// quotes; 2n backslashes before a quote give n and the quote opens or closes,
// 2n+1 give n and a literal quote; a doubled quote inside quotes is a literal
// one and closes them.
int CountArguments(const char* text);
