// Installation and removal of the service.
#include "install.h"
#include "access_rules.h"
#include "eventlog.h"
#include "handles.h"
#include "history.h"
#include "logfile.h"
#include "logaccess.h"
#include "logonright.h"
#include "platform.h"
#include "registry.h"
#include "state.h"
#include "texts.h"
#include "textutil.h"
#include "usage.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Appends one parameter to a group: a blank, then the parameter, quoted by the
// quoting rule. False when the group would not fit.
bool AppendParameter(char* group, size_t groupSize, const char* parameter)
{
    char quoted[TEXT_SIZE];
    if (!QuoteText(quoted, sizeof quoted, parameter))
        return false;
    size_t used = strlen(group);
    return FormatText(group + used, groupSize - used, " %s", quoted);
}

struct InstallTexts {
    char quotedModulePath[TEXT_SIZE];
    char currentDirectory[TEXT_SIZE];
    char displayName[TEXT_SIZE];
    char account[TEXT_SIZE];
    char password[TEXT_SIZE];
    char executable[TEXT_SIZE];
    char workingDirectory[TEXT_SIZE];
    char instance[TEXT_SIZE];
    char firstGroup[TEXT_SIZE];
    char secondGroup[TEXT_SIZE];
    bool noPassword;   // a virtual account, LocalService or NetworkService
};

// Virtual accounts ("NT SERVICE\<name>") take no password (CreateService
// requires NULL), and LocalService and NetworkService have none.
bool IsAccountWithoutPassword(const char* account)
{
    static const char kVirtual[] = "NT SERVICE\\";
    return _strnicmp(account, kVirtual, sizeof kVirtual - 1) == 0 ||
           _stricmp(account, "NT AUTHORITY\\LocalService") == 0 ||
           _stricmp(account, "NT AUTHORITY\\NetworkService") == 0;
}

// Sets the access rules on the service just created. False when they cannot
// be set (logged): under the SCM's default rules interactive and
// authenticated users could send it controls 128 to 255.
bool SetServiceAccessRules(SC_HANDLE service)
{
    PSECURITY_DESCRIPTOR rules = NULL;
    if (!Win.ConvertStringSecurityDescriptorToSecurityDescriptorA(kAccessRules, SDDL_REVISION_1,
                                                                  &rules, NULL)) {
        DWORD error = GetLastError();
        WriteLog(LOG_ACCESS_RULES_FAILED, CALL_CONVERT_ACCESS_RULES, error);
        return false;
    }
    bool set = true;
    if (!Win.SetServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, rules)) {
        DWORD error = GetLastError();
        WriteLog(LOG_ACCESS_RULES_FAILED, CALL_SET_ACCESS_RULES, error);
        set = false;
    }
    LocalFree(rules);
    return set;
}

// The service's Status key, made with its own list: any user may read it, as
// the service's configuration; the administrators and the service's account
// write it. An account whose SID is not known writes nothing there (LocalSystem
// writes as SYSTEM). A failure is logged and leaves the installation
// standing: the service then makes the key at its start, if it may.
void MakeStatusKey(const char* serviceName, const char* account)
{
    char sddl[TEXT_SIZE] = {0};
    CopyText(sddl, sizeof sddl, STATUS_KEY_RULES);
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD lookupError = 0;
    char* sidText = NULL;
    if (IsUserAccount(account) || IsAccountWithoutPassword(account)) {
        if (LookUpServiceAccount(account, sid, &lookupError) && ConvertSidToStringSidA(sid, &sidText)) {
            size_t used = strlen(sddl);
            FormatText(sddl + used, sizeof sddl - used, STATUS_KEY_ACCOUNT_RULE, sidText);
            LocalFree(sidText);
        }
    }
    char path[TEXT_SIZE] = {0};
    if (!FormatText(path, sizeof path, STATUS_KEY_FORMAT, serviceName)) {
        WriteLog(LOG_STATUS_KEY_FAILED, CALL_CREATE_STATUS_KEY, ERROR_BUFFER_OVERFLOW);
        return;
    }
    PSECURITY_DESCRIPTOR rules = NULL;
    if (!Win.ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &rules, NULL)) {
        WriteLog(LOG_STATUS_KEY_FAILED, CALL_CONVERT_ACCESS_RULES, GetLastError());
        return;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, rules, FALSE};
    HKEY key = NULL;
    LONG error = Win.RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                     &attributes, &key, NULL);
    LocalFree(rules);
    if (error != ERROR_SUCCESS) {
        WriteLog(LOG_STATUS_KEY_FAILED, CALL_CREATE_STATUS_KEY, (DWORD)error);
        return;
    }
    WriteStatusTotals(key);
    Win.RegCloseKey(key);
}

// Builds every text of the install from the arguments. Returns the name of the
// first text that does not fit, or NULL when all fit.
const char* BuildInstallTexts(InstallTexts& t, int argc, char** argv)
{
    if (ModulePath[0] == '\0' || !QuoteText(t.quotedModulePath, TEXT_SIZE, ModulePath))
        return WHAT_PROGRAM_PATH;
    if (!CopyText(t.currentDirectory, TEXT_SIZE, CurrentDirectory))
        return WHAT_MESSAGE_FILE;
    if (!CopyText(t.displayName, TEXT_SIZE, argv[3]))
        return WHAT_DISPLAY_NAME;
    if (!CopyText(t.account, TEXT_SIZE, argv[6]))
        return WHAT_ACCOUNT;
    // LocalSystem runs with no password, whatever was typed; the accounts
    // without a password of their own get none at all (NULL).
    t.noPassword = IsAccountWithoutPassword(argv[6]);
    const char* password = _stricmp(argv[6], "LocalSystem") == 0 || t.noPassword ? "" : argv[7];
    if (!CopyText(t.password, TEXT_SIZE, password))
        return WHAT_PASSWORD;
    if (!QuoteExecutable(t.executable, TEXT_SIZE, argv[4]))
        return WHAT_EXECUTABLE;
    if (!CopyText(t.workingDirectory, TEXT_SIZE, argv[5]))
        return WHAT_WORKING_DIRECTORY;
    if (!CopyText(t.instance, TEXT_SIZE, argv[8]))
        return WHAT_INSTANCE;

    // The first group opens a quotation that the second closes, so that all
    // parameters reach the monitor inside one pair of quotes.
    CopyText(t.firstGroup, TEXT_SIZE, "\"");
    for (int i = 9; i <= 11 && i < argc; ++i)
        if (!AppendParameter(t.firstGroup, TEXT_SIZE, argv[i]))
            return WHAT_FIRST_GROUP;
    t.secondGroup[0] = '\0';
    for (int i = 12; i <= 15 && i < argc; ++i)
        if (!AppendParameter(t.secondGroup, TEXT_SIZE, argv[i]))
            return WHAT_SECOND_GROUP;
    size_t used = strlen(t.secondGroup);
    if (!FormatText(t.secondGroup + used, TEXT_SIZE - used, "\""))
        return WHAT_SECOND_GROUP;

    // Texts that InstallService and AddEventSource build from these.
    char scratch[TEXT_SIZE];
    if (!FormatText(scratch, TEXT_SIZE, "%s %s %s", t.quotedModulePath, "-service", ServiceName))
        return WHAT_BINARY_PATH;
    if (!FormatText(scratch, TEXT_SIZE, "%s %s", t.executable, t.firstGroup))
        return WHAT_COMMAND_LINE_1;
    if (!FormatText(scratch, TEXT_SIZE, PARAMETERS_KEY_FORMAT, ServiceName) ||
        !FormatEventSourceKey(scratch, TEXT_SIZE, ServiceName))
        return WHAT_KEY_PATH;
    if (!FormatText(scratch, TEXT_SIZE, "%s\\%s", t.currentDirectory, MESSAGE_FILE_NAME))
        return WHAT_MESSAGE_FILE;
    return NULL;
}

// Recovery from failures: the SCM restarts the service 60 s after its first
// and second failure and 300 s after every later one, so that a monitor that
// keeps failing is retried every five minutes rather than in a tight loop;
// the count starts again after a day without failure. The flag makes a
// stopped report with a non-zero Win32 exit code (the monitor's own failure)
// count as a failure, not only a crash of the service process.
const DWORD FIRST_RESTART_DELAY_MS = 60 * 1000;
const DWORD LATER_RESTART_DELAY_MS = 300 * 1000;
const DWORD FAILURE_COUNT_RESET_S = 24 * 60 * 60;

// A refused call is logged; the installation stands.
void SetRecovery(SC_HANDLE service)
{
    SC_ACTION actions[3] = {{SC_ACTION_RESTART, FIRST_RESTART_DELAY_MS},
                            {SC_ACTION_RESTART, FIRST_RESTART_DELAY_MS},
                            {SC_ACTION_RESTART, LATER_RESTART_DELAY_MS}};
    SERVICE_FAILURE_ACTIONSA failureActions;
    ZeroMemory(&failureActions, sizeof failureActions);
    failureActions.dwResetPeriod = FAILURE_COUNT_RESET_S;
    failureActions.lpRebootMsg = NULL;   // none set, none changed
    failureActions.lpCommand = NULL;
    failureActions.cActions = 3;
    failureActions.lpsaActions = actions;
    if (!Win.ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions)) {
        DWORD error = GetLastError();
        WriteLog(LOG_RECOVERY_FAILED, CALL_SET_FAILURE_ACTIONS, error);
        return;
    }
    SERVICE_FAILURE_ACTIONS_FLAG flag;
    flag.fFailureActionsOnNonCrashFailures = TRUE;
    if (!Win.ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
        DWORD error = GetLastError();
        WriteLog(LOG_RECOVERY_FAILED, CALL_SET_FAILURE_ACTIONS_FLAG, error);
    }
}

// Names the arguments after the seventh parameter, which -i does not use, on
// the console and in the log: each in single quotes, blank-separated.
void ReportIgnoredArguments(int argc, char** argv)
{
    const int FIRST_IGNORED = 16;
    if (argc <= FIRST_IGNORED)
        return;
    size_t size = 1;
    for (int i = FIRST_IGNORED; i < argc; ++i)
        size += strlen(argv[i]) + 3;
    // As long as they are: every one is named whole.
    char* list = (char*)malloc(size);
    if (list == NULL)
        return;
    size_t used = 0;
    for (int i = FIRST_IGNORED; i < argc; ++i)
        used += (size_t)snprintf(list + used, size - used, "%s'%s'", used == 0 ? "" : " ", argv[i]);
    printf(IGNORED_ARGUMENTS, list);
    WriteLog(LOG_IGNORED_ARGUMENTS, list);
    free(list);
}

}  // namespace

const char* CreateServiceErrorText(DWORD code)
{
    switch (code) {
    case ERROR_ACCESS_DENIED: return CREATE_ERROR_5;
    case ERROR_INVALID_HANDLE: return CREATE_ERROR_6;
    case ERROR_INVALID_PARAMETER: return CREATE_ERROR_87;
    case ERROR_INVALID_NAME: return CREATE_ERROR_123;
    case ERROR_INVALID_SERVICE_ACCOUNT: return CREATE_ERROR_1057;
    case ERROR_CIRCULAR_DEPENDENCY: return CREATE_ERROR_1059;
    case ERROR_SERVICE_EXISTS: return CREATE_ERROR_1073;
    case ERROR_DUPLICATE_SERVICE_NAME: return CREATE_ERROR_1078;
    default: return CREATE_ERROR_UNKNOWN;
    }
}

int InstallMode(int argc, char** argv)
{
    if (argc < 9) {
        printf(WRONG_ARGUMENT_COUNT, argc);
        PrintUsage();
        return -1;
    }

    InstallTexts t = {};
    const char* tooLong = BuildInstallTexts(t, argc, argv);
    if (tooLong != NULL) {
        ReportTooLong(tooLong);
        return -1;
    }

    printf(ECHO_DISPLAY_NAME, t.displayName);
    printf(ECHO_USER_LOGIN, t.account);
    printf(ECHO_PASSWORD);
    printf(ECHO_EXECUTABLE, t.executable);
    printf(ECHO_WORKING_DIRECTORY, t.workingDirectory);
    printf(ECHO_INSTANCE, t.instance);
    printf(ECHO_FIRST_PARAMETERS, t.firstGroup);
    printf(ECHO_SECOND_PARAMETERS, t.secondGroup);
    ReportIgnoredArguments(argc, argv);

    // Only a source that this run made is taken away again: an existing
    // service of the same name keeps its registration.
    bool createdSource = false;
    if (AddEventSource(ServiceName, t.currentDirectory, TEXT_SIZE, &createdSource) != 0) {
        WriteLog(LOG_EVENT_SOURCE_NOT_CREATED);
        if (createdSource)
            RemoveEventSource(ServiceName);
        return -1;
    }
    int result = InstallService(t.quotedModulePath, TEXT_SIZE, ServiceName, t.workingDirectory,
                                t.firstGroup, t.secondGroup, t.account,
                                t.noPassword ? NULL : t.password,
                                t.executable, t.displayName, t.instance);
    if (result != 0 && createdSource)
        RemoveEventSource(ServiceName);
    return result;
}

int InstallService(char* binaryPath, size_t binaryPathSize, const char* serviceName,
                   const char* workingDirectory, const char* firstGroup,
                   const char* secondGroup, const char* account, const char* password,
                   const char* executable, const char* displayName, const char* instance)
{
    char path[TEXT_SIZE] = {0};
    char data[TEXT_SIZE] = {0};

    // The SCM starts the program with exactly the three arguments of service mode.
    if (!FormatText(path, sizeof path, "%s %s %s", binaryPath, "-service", serviceName) ||
        !CopyText(binaryPath, binaryPathSize, path)) {
        WriteLog(LOG_TOO_LONG, WHAT_BINARY_PATH);
        return -1;
    }

    {
        ServiceHandle manager(Win.OpenSCManagerA(NULL, NULL, SC_MANAGER_CREATE_SERVICE));
        if (manager.Get() == NULL) {
            DWORD error = GetLastError();
            WriteLog(LOG_OPEN_SCM_FAILED, error);
            return -1;
        }
        ServiceHandle service(Win.CreateServiceA(
            manager.Get(), serviceName, displayName,
            SERVICE_ALL_ACCESS,
            SERVICE_WIN32_OWN_PROCESS,
            SERVICE_AUTO_START,        // starts with the system
            SERVICE_ERROR_NORMAL,
            binaryPath,
            NULL,                      // no load order group
            NULL,                      // no tag
            NULL,                      // no dependencies
            account,                   // as typed
            password));                // empty for LocalSystem, NULL for accounts without one
        if (service.Get() == NULL) {
            DWORD error = GetLastError();
            WriteLog(LOG_CREATE_FAILED, serviceName);
            WriteLog(LOG_CREATE_ERROR, (int)error, CreateServiceErrorText(error));
            return -1;
        }
        if (!SetServiceAccessRules(service.Get())) {
            // The service this run created goes again; nothing else is written.
            if (!Win.DeleteService(service.Get()))
                WriteLog(LOG_REMOVE_FAILED, serviceName);
            return -1;
        }
        WriteLog(LOG_INSTALLED, serviceName);
        LogEvent(serviceName, EVENT_INFO_ID, EVENTLOG_INFORMATION_TYPE, EVENT_INSTALLED);
        SetRecovery(service.Get());
    }

    int result = 0;

    // The SCM made the service's key; a failed description changes nothing.
    FormatText(path, sizeof path, SERVICE_KEY_FORMAT, serviceName);
    if (CreateRegistryKey(HKEY_LOCAL_MACHINE, path) != 0) {
        WriteLog(LOG_DESCRIPTION_KEY_FAILED);
    } else if (WriteRegistryValue(DESCRIPTION_TEXT, sizeof DESCRIPTION_TEXT, HKEY_LOCAL_MACHINE,
                                  path, VALUE_DESCRIPTION, REG_SZ) != 0) {
        WriteLog(LOG_DESCRIPTION_FAILED);
    }

    // Every value is attempted, whatever failed before.
    FormatText(path, sizeof path, PARAMETERS_KEY_FORMAT, serviceName);
    if (CreateRegistryKey(HKEY_LOCAL_MACHINE, path) != 0) {
        WriteLog(LOG_PARAMETERS_KEY_FAILED);
        result = -1;
    }
    // CommandLine1 is the one value built here; the install mode has already
    // refused arguments that make it too long, so this only guards other callers.
    bool commandLineFits = FormatText(data, sizeof data, "%s %s", executable, firstGroup);
    if (!commandLineFits) {
        WriteLog(LOG_TOO_LONG, WHAT_COMMAND_LINE_1);
        result = -1;
    }
    struct Value {
        bool write;
        const char* name;
        const char* text;
        const char* failure;
    };
    const Value values[] = {
        {commandLineFits, VALUE_COMMAND_LINE_1, data, LOG_COMMAND_LINE_1_FAILED},
        {true, VALUE_COMMAND_LINE_2, secondGroup[0] != '\0' ? secondGroup : EMPTY_MARKER,
         LOG_COMMAND_LINE_2_FAILED},
        {true, VALUE_WORKING_DIRECTORY, workingDirectory, LOG_WORKING_DIRECTORY_FAILED},
        {true, VALUE_QOR_INSTANCE, instance, LOG_QOR_INSTANCE_FAILED},
    };
    for (const Value& v : values) {
        if (!v.write)
            continue;
        if (WriteRegistryValue(v.text, (DWORD)strlen(v.text) + 1, HKEY_LOCAL_MACHINE, path,
                               v.name, REG_SZ) != 0) {
            WriteLog(v.failure);
            result = -1;
        }
    }
    // The service exists: without the right, a user account could not start it.
    GrantServiceLogonRight(serviceName, account);
    LetAccountAppendToLog(account);
    MakeStatusKey(serviceName, account);
    return result;
}

int RemoveMode(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    char path[TEXT_SIZE];
    if (!FormatEventSourceKey(path, sizeof path, ServiceName)) {
        ReportTooLong(WHAT_KEY_PATH);
        return -1;
    }
    return RemoveService(ServiceName);
}

int RemoveService(const char* serviceName)
{
    int result;
    {
        ServiceHandle manager(Win.OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS));
        if (manager.Get() == NULL) {
            DWORD error = GetLastError();
            WriteLog(LOG_OPEN_SCM_FAILED, error);
            RemoveEventSource(serviceName);
            return -1;
        }
        // The name the caller passed is ServiceName itself.
        ServiceHandle service(Win.OpenServiceA(manager.Get(), ServiceName, SERVICE_ALL_ACCESS));
        // Read before the service's key goes with the service.
        char addedRight[TEXT_SIZE] = {0};
        bool rightAdded = service.Get() != NULL && ReadAddedLogonRight(serviceName, addedRight);
        if (service.Get() == NULL) {
            DWORD error = GetLastError();
            WriteLog(LOG_OPEN_SERVICE_FOR_REMOVAL_FAILED, error);
            result = -1;
        } else if (Win.DeleteService(service.Get())) {
            // Not stopped first: a running service goes when it stops.
            WriteLog(LOG_REMOVED, serviceName);
            result = 0;
            if (rightAdded)
                TakeBackServiceLogonRight(manager.Get(), serviceName, addedRight);
        } else {
            WriteLog(LOG_REMOVE_FAILED, serviceName);
            result = -1;
        }
    }
    RemoveEventSource(serviceName);
    return result;
}
