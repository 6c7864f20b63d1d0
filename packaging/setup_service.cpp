// The service's own install and removal, with what goes with them:
//   ZelCheckOwnService  (immediate) leaves alone a recorded service that does
//       not run this product's ZelService.exe: later actions then skip it; a
//       service that cannot be identified ends the installation. For an
//       uninstall it hands ZelRevokeAccess what the install granted.
//   ZelInstallService   (deferred, as the system) runs the installed
//       ZelService.exe -i in the install folder; a failure says why.
//   ZelInstallServiceRollback (rollback) removes the service that the
//       installation made, without the installed files, and the right to
//       log on as a service that its -i added.
//   ZelSetMonitorOutput (deferred, as the system) writes the Parameters
//       value OutputFile.
//   ZelSetPassword      (deferred, as the system) gives the password to the
//       service's configuration, so that it stands on no command line.
//   ZelRemoveService    (deferred, as the system) runs the installed
//       ZelService.exe -u and copies what it logged into the installer's log.
// When each runs: packaging/service-actions.sql, the group "The service".
#include <windows.h>
#include "setup_common.h"
#include "service_handle.h"
#include "../service/account_services.h"
#include <sddl.h>
#include <stdio.h>
#include <string.h>

namespace {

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
