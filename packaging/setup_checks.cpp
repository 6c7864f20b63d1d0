// The checks before anything is installed: each refuses, with the reason in
// the installer's log, what would fail later or install what was not meant.
//   ZelCheckConditions  the package's launch conditions, judged again so that
//       the text of the first that fails reaches the log.
//   ZelCheckProperties  service properties that would move where
//       ZelService's arguments split, more than seven MONITORARGS, and a
//       WORKDIR, MONITOR's folder or MONITOR itself that others than the
//       system and the administrators may change at any existing level of
//       its path (folder_trust.h); hands the password to ZelSetPassword and
//       WORKDIR's data to ZelGrantAccess and its rollback.
//   ZelCheckProductKey  a product key that cannot last (under a volatile key).
//   ZelCheckServiceName the service's properties given without SERVICENAME.
//   ZelCheckRestartDelay, ZelCheckHangTimeout, ZelCheckHangDumps  a value that
//       is no number of seconds (or of dumps) within zelstop's limits.
// All immediate. When each runs: packaging/service-actions.sql, the group
// "The checks before anything is installed".
#include <windows.h>
#include "setup_common.h"
#include "seconds.h"
#include "../service/folder_trust.h"
#include <stdio.h>
#include <string.h>

namespace {

// Virtual accounts, LocalService and NetworkService have no password, and
// LocalSystem takes none (ZelService -i drops it likewise).
bool TakesPassword(const char* account)
{
    return _stricmp(account, "LocalSystem") != 0 &&
           _strnicmp(account, VIRTUAL_PREFIX, sizeof VIRTUAL_PREFIX - 1) != 0 &&
           _stricmp(account, "NT AUTHORITY\\LocalService") != 0 &&
           _stricmp(account, "NT AUTHORITY\\NetworkService") != 0;
}

}  // namespace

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
