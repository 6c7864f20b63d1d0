// The service's dependencies, its delayed start and its stop at a shutdown:
//   ZelCheckServiceSettings (immediate, before anything is installed) refuses
//       a STOPATSHUTDOWN that is no number of seconds up to 3600, a
//       DELAYEDSTART other than 0 or 1, and a DEPENDSON that names a service
//       that does not exist, with its name, in the installer's log.
//   ZelSetServiceSettings (deferred, as the system) writes the Parameters
//       value StopAtShutdown and the pre-shutdown time-out, the dependencies
//       (ChangeServiceConfig) and the delayed start (ChangeServiceConfig2):
//       for a new service each as given (StopAtShutdown 30 when not given),
//       for a kept one only what is given.
// When each runs: packaging/service-actions.sql, the group "The service's
// settings".
#include <windows.h>
#include "setup_common.h"
#include "service_settings.h"
#include "service_handle.h"
#include "seconds.h"
#include <stdio.h>
#include <string.h>

SettingsCalls SettingsWin = {::OpenServiceA, ::ChangeServiceConfigA, ::ChangeServiceConfig2A};
const SettingsCalls RealSettingsCalls = SettingsWin;

namespace {

// The SCM's longest service name.
const size_t LONGEST_SERVICE_NAME = 256;
// The deferred action's data: StopAtShutdown/DelayedStart/new service/service/DependsOn
// (no name holds a slash; DEPENDSON comes last and takes the rest).
const int SETTINGS_FIELDS = 5;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The first name of the list that the SCM does not know, into missing; 0,
// or the error of a manager that cannot be opened.
DWORD FindMissingService(const char* list, char* missing, size_t size)
{
    missing[0] = '\0';
    ServiceHandle manager(OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT));
    if (manager.h == NULL)
        return GetLastError();
    for (const char* name = list; *name != '\0'; name += strlen(name) + 1) {
        // Any right will do: a service that may not be looked at exists.
        ServiceHandle service(SettingsWin.OpenServiceA(manager.h, name, SERVICE_QUERY_STATUS));
        if (service.h == NULL && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
            snprintf(missing, size, "%s", name);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_SUCCESS;
}

bool SplitSettings(char* data, char** fields)
{
    fields[0] = data;
    for (int i = 1; i < SETTINGS_FIELDS; ++i) {
        char* slash = strchr(fields[i - 1], '/');
        if (slash == NULL)
            return false;
        *slash = '\0';
        fields[i] = slash + 1;
    }
    return true;
}

}  // namespace

bool DependencyList(const char* names, const char* self, char* list, size_t size, char* reason,
                    size_t reasonSize)
{
    size_t used = 0;
    const char* p = names;
    for (;;) {
        const char* end = strchr(p, ';');
        if (end == NULL)
            end = p + strlen(p);
        const char* first = p;
        const char* last = end;
        while (first < last && IsBlank(*first))
            ++first;
        while (last > first && IsBlank(last[-1]))
            --last;
        size_t length = (size_t)(last - first);
        if (length == 0 || length > LONGEST_SERVICE_NAME || memchr(first, '/', length) != NULL ||
            memchr(first, '\\', length) != NULL) {
            snprintf(reason, reasonSize, "is not a list of service names separated by ';'");
            return false;
        }
        if (self != NULL && strlen(self) == length && _strnicmp(first, self, length) == 0) {
            snprintf(reason, reasonSize, "names the service being installed, '%s'", self);
            return false;
        }
        // The name, its zero, and room for the list's closing zero.
        if (used + length + 2 > size) {
            snprintf(reason, reasonSize, "is longer than %lu characters", (unsigned long)(size - 2));
            return false;
        }
        memcpy(list + used, first, length);
        used += length;
        list[used++] = '\0';
        if (*end == '\0')
            break;
        p = end + 1;
    }
    list[used] = '\0';
    return true;
}

// Before anything is installed, so that a mistyped value leaves nothing
// behind; the reason goes to the installer's log.
extern "C" __declspec(dllexport) UINT __stdcall ZelCheckServiceSettings(MSIHANDLE install)
{
    char value[TEXT_SIZE], reason[TEXT_SIZE + 64];
    DWORD seconds = 0;
    if (GetProperty(install, "STOPATSHUTDOWN", value, sizeof value) && value[0] != '\0' &&
        !ParseSeconds(value, MOST_STOP_AT_SHUTDOWN_S, &seconds)) {
        snprintf(reason, sizeof reason, "is not a number of seconds from 0 to %lu",
                 (unsigned long)MOST_STOP_AT_SHUTDOWN_S);
        return Refuse(install, "STOPATSHUTDOWN", reason);
    }
    if (GetProperty(install, "DELAYEDSTART", value, sizeof value) && value[0] != '\0' &&
        strcmp(value, "0") != 0 && strcmp(value, "1") != 0)
        return Refuse(install, "DELAYEDSTART", "is not 0 or 1");
    if (!GetProperty(install, "DEPENDSON", value, sizeof value) || value[0] == '\0')
        return ERROR_SUCCESS;
    char self[TEXT_SIZE] = {0};
    GetProperty(install, "ZELSERVICE", self, sizeof self);
    char list[TEXT_SIZE + 2];
    if (!DependencyList(value, self, list, sizeof list, reason, sizeof reason))
        return Refuse(install, "DEPENDSON", reason);
    char missing[TEXT_SIZE] = {0};
    DWORD error = FindMissingService(list, missing, sizeof missing);
    if (error != ERROR_SUCCESS) {
        snprintf(reason, sizeof reason, "cannot be checked: OpenSCManager failed, error %lu", (unsigned long)error);
        return Refuse(install, "DEPENDSON", reason);
    }
    if (missing[0] != '\0') {
        snprintf(reason, sizeof reason, "names the service '%s', which does not exist", missing);
        return Refuse(install, "DEPENDSON", reason);
    }
    return ERROR_SUCCESS;
}

// After ZelService -i (or on the service an upgrade keeps). Dependencies
// that cannot be set fail the installation, which then takes the new service
// back: the monitor would start before what it needs. A delayed start or a
// pre-shutdown time-out that the SCM refuses is told in the log and leaves
// the installation standing, as -i's recovery does.
extern "C" __declspec(dllexport) UINT __stdcall ZelSetServiceSettings(MSIHANDLE install)
{
    char data[3 * TEXT_SIZE], message[2 * TEXT_SIZE];
    char* f[SETTINGS_FIELDS];
    if (!GetProperty(install, "CustomActionData", data, sizeof data) || !SplitSettings(data, f) || f[3][0] == '\0')
        return ERROR_SUCCESS;
    const char* stopText = f[0];
    const char* delayed = f[1];
    bool isNew = f[2][0] != '\0';
    const char* name = f[3];
    const char* depends = f[4];

    ServiceHandle manager(OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT));
    ServiceHandle service(manager.h != NULL ? SettingsWin.OpenServiceA(manager.h, name, SERVICE_CHANGE_CONFIG)
                                            : NULL);
    if (service.h == NULL) {
        snprintf(message, sizeof message,
                 "Zel monitor: the service %s could not be opened to set its start order and its stop at "
                 "shutdown, error %lu.", name, (unsigned long)GetLastError());
        Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), message);
        return ERROR_INSTALL_FAILURE;
    }

    // The description that -i wrote into the service's key, handed to the
    // SCM as its own: Wine's SCM writes its whole copy of a configuration
    // back at each change, and would drop a description it never got. On
    // Windows the same text is written again.
    char description[TEXT_SIZE] = {0};
    DWORD descriptionSize = sizeof description - 1;
    char serviceKey[TEXT_SIZE];
    snprintf(serviceKey, sizeof serviceKey, "SYSTEM\\CurrentControlSet\\Services\\%s", name);
    if (RegGetValueA(HKEY_LOCAL_MACHINE, serviceKey, "Description", RRF_RT_REG_SZ, NULL, description,
                     &descriptionSize) == ERROR_SUCCESS) {
        SERVICE_DESCRIPTIONA text;
        text.lpDescription = description;
        SettingsWin.ChangeServiceConfig2A(service.h, SERVICE_CONFIG_DESCRIPTION, &text);
    }

    DWORD seconds = DEFAULT_STOP_AT_SHUTDOWN_S;
    // Not given to a kept service, or refused before anything was installed.
    bool setStop = (stopText[0] != '\0' || isNew) &&
                   (stopText[0] == '\0' || ParseSeconds(stopText, MOST_STOP_AT_SHUTDOWN_S, &seconds));
    if (setStop) {
        char key[TEXT_SIZE];
        snprintf(key, sizeof key, "SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters", name);
        LONG written =
            RegSetKeyValueA(HKEY_LOCAL_MACHINE, key, "StopAtShutdown", REG_DWORD, &seconds, sizeof seconds);
        if (written != ERROR_SUCCESS) {
            snprintf(message, sizeof message,
                     "Zel monitor: the service %s could not be given StopAtShutdown: RegSetKeyValue failed, "
                     "error %lu.", name, (unsigned long)written);
            Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), message);
            return ERROR_INSTALL_FAILURE;
        }
        // The service sets the time-out again at each start; an account other
        // than LocalSystem may not, so it is set here too. 0: the stop at
        // shutdown is off and the time-out stays as it is.
        if (seconds > 0) {
            SERVICE_PRESHUTDOWN_INFO info;
            info.dwPreshutdownTimeout = seconds * 1000;
            if (!SettingsWin.ChangeServiceConfig2A(service.h, SERVICE_CONFIG_PRESHUTDOWN_INFO, &info)) {
                snprintf(message, sizeof message,
                         "Zel monitor: the pre-shutdown time-out of the service %s could not be set: "
                         "ChangeServiceConfig2 failed, error %lu.", name, (unsigned long)GetLastError());
                Say(install, INSTALLMESSAGE_INFO, message);
            }
        }
        snprintf(message, sizeof message, "Zel monitor: StopAtShutdown of the service %s: %lu s.", name,
                 (unsigned long)seconds);
        Say(install, INSTALLMESSAGE_INFO, message);
    }

    if (delayed[0] != '\0') {
        SERVICE_DELAYED_AUTO_START_INFO info;
        info.fDelayedAutostart = delayed[0] == '1';
        if (SettingsWin.ChangeServiceConfig2A(service.h, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info))
            snprintf(message, sizeof message, "Zel monitor: the service %s starts %s.", name,
                     info.fDelayedAutostart ? "automatically, delayed" : "automatically, without delay");
        else
            snprintf(message, sizeof message,
                     "Zel monitor: the delayed start of the service %s (DELAYEDSTART) could not be set: "
                     "ChangeServiceConfig2 failed, error %lu; it keeps the start it had.",
                     name, (unsigned long)GetLastError());
        Say(install, INSTALLMESSAGE_INFO, message);
    }

    // Last: Wine's SCM keeps the list only in the registry, and drops it at
    // its next change of the configuration.
    if (depends[0] != '\0') {
        char list[TEXT_SIZE + 2], reason[TEXT_SIZE + 64];
        bool made = DependencyList(depends, name, list, sizeof list, reason, sizeof reason);
        if (!made || !SettingsWin.ChangeServiceConfigA(service.h, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                                       SERVICE_NO_CHANGE, NULL, NULL, NULL, list, NULL, NULL,
                                                       NULL)) {
            snprintf(message, sizeof message,
                     "Zel monitor: the service %s could not be given its dependencies (DEPENDSON): "
                     "ChangeServiceConfig failed, error %lu.",
                     name, (unsigned long)(made ? GetLastError() : ERROR_INVALID_PARAMETER));
            Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), message);
            return ERROR_INSTALL_FAILURE;
        }
        snprintf(message, sizeof message, "Zel monitor: the service %s depends on %s.", name, depends);
        Say(install, INSTALLMESSAGE_INFO, message);
    }

    return ERROR_SUCCESS;
}
