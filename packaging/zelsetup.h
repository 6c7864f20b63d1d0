// The routines of the installer's helper library behind its entry points
// (setup_checks.cpp, setup_workdir.cpp, setup_service.cpp, setup_repair.cpp),
// and the narrow seam through which tests see the security
// calls whose results Wine does not keep (file and service access lists) and
// fail the service calls it cannot make fail.
#pragma once
#include <windows.h>
#include <aclapi.h>
#include <ntsecapi.h>
#include <stddef.h>

struct SetupCalls {
    decltype(&::OpenServiceA) OpenServiceA;
    decltype(&::SetServiceObjectSecurity) SetServiceObjectSecurity;
    decltype(&::CreateDirectoryA) CreateDirectoryA;
    // Folders and their lists, through handles opened without following links.
    decltype(&::CreateFileA) CreateFileA;
    decltype(&::GetSecurityInfo) GetSecurityInfo;
    decltype(&::SetSecurityInfo) SetSecurityInfo;
    // The right to log on as a service that a rolled-back install takes
    // back (Wine's LSA keeps no right, and knows no user of the tests).
    decltype(&::LookupAccountNameA) LookupAccountNameA;
    decltype(&::LsaRemoveAccountRights) LsaRemoveAccountRights;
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
// level and why, in message. missing (when given) gets the first missing
// level that the same walk found ("" when WORKDIR exists).
bool WorkdirClosed(const char* workdir, const char* accountSid, char* message, size_t size,
                   char* missing = NULL, size_t missingSize = 0);

// Whether MONITOR may be run as it is: its folder judged as WORKDIR is
// (nobody else may write there, where the program's DLLs are found first;
// the levels above it as those above WORKDIR), and the program file's own
// list (nobody else may write it). A program or folder that does not exist
// yet passes. Otherwise false, with the refusal in message.
bool MonitorClosed(const char* monitor, char* message, size_t size);

// One level of WORKDIR that an install made: the length of its path in
// WORKDIR, and its identity (volume serial number and file index), so that
// a rollback removes that folder and no other of its name.
struct MadeLevel {
    DWORD length;
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
};
// A path of 1023 characters has at most 512 levels below its root.
const DWORD MADE_LEVELS_MOST = SETUP_TEXT_SIZE / 2;
struct MadeLevels {
    DWORD count;                          // from the highest level down
    MadeLevel level[MADE_LEVELS_MOST];
};

// Judges every level of workdir again (WORKDIR itself by its own rule),
// then makes the missing ones that the same walk found, each with a
// protected access list: SYSTEM and Administrators full control, and on
// workdir itself the account (a SID in text) modify; a level that someone
// else makes meanwhile is judged as WORKDIR itself is. made gets the levels
// made, even when the make stops half-way. 0, or a Win32 error code with
// message set; an unknown account ("") with a level to make is refused.
DWORD MakeWorkdir(const char* workdir, const char* accountSid, MadeLevels* made, char* message,
                  size_t size);

// The record of the levels made, for the rollback (a volatile key of the
// system's): saved by the make, loaded for the same WORKDIR only, forgotten
// at the rollback or the end of the installation.
DWORD SaveMadeLevels(const char* workdir, const MadeLevels* made);
bool LoadMadeLevels(const char* workdir, MadeLevels* made);
void ForgetMadeLevels();

// Adds modify rights for the account to what the file or folder allows
// already, keeping the list's protection. 0 or a Win32 error code.
DWORD GrantModify(const char* path, const char* accountSid, DWORD inheritance);

// Takes back what an install gave the account: its entries on the log and
// on workdir (when given the log, or when workdir itself was made), then
// the levels that made (when given) names, from the deepest: each opened as
// itself, never through a link, checked to be the folder that was made and
// deleted through that handle; one that holds anything, or is not that
// folder, stops the removal, so that nothing is lost. 0, or the first Win32
// error code of the entries with the path it concerns in failed.
DWORD TakeBackAccess(const char* accountSid, const char* log, const char* workdir,
                     const MadeLevels* made, char* failed, size_t size);

// Gives the service the access rules that ZelService -i sets. 0 or a Win32
// error code.
DWORD SetServiceRules(const char* name);

// Takes back the right to log on as a service that the install of name
// recorded adding to the account sid, unless another service runs under
// that account or the services cannot all be read; message says what
// became of it.
void TakeBackLogonRight(const char* name, const char* sid, char* message, size_t size);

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
