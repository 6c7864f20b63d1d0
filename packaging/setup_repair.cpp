// A repair and an upgrade, which keep the service that is installed:
//   ZelSetAccessRules   (deferred, as the system) gives the kept service the
//       access rules of ZelService -i.
//   ZelCheckRepair      (immediate, in a repair) tells whether the repair
//       puts back a file that the running service uses, so that it is
//       stopped for it (ZELREPLACESRUNNING).
// When each runs: packaging/service-actions.sql, the group "Repair and
// upgrade".
#include <windows.h>
#include "setup_common.h"
#include "service_handle.h"
#include "../service/access_rules.h"
#include <sddl.h>
#include <stdio.h>
#include <string.h>

DWORD SetServiceRules(const char* name)
{
    ServiceHandle manager(OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT));
    if (manager.h == NULL)
        return GetLastError();
    ServiceHandle service(Win.OpenServiceA(manager.h, name, READ_CONTROL | WRITE_DAC));
    if (service.h == NULL)
        return GetLastError();
    PSECURITY_DESCRIPTOR rules = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kAccessRules, SDDL_REVISION_1,
                                                              &rules, NULL))
        return GetLastError();
    DWORD error = ERROR_SUCCESS;
    if (!Win.SetServiceObjectSecurity(service.h, DACL_SECURITY_INFORMATION, rules))
        error = GetLastError();
    LocalFree(rules);
    return error;
}

// As with -i, rules that cannot be set leave the installation standing.
extern "C" __declspec(dllexport) UINT __stdcall ZelSetAccessRules(MSIHANDLE install)
{
    char name[TEXT_SIZE], message[SETUP_MESSAGE_SIZE];
    if (!GetProperty(install, "CustomActionData", name, sizeof name) || name[0] == '\0')
        return ERROR_SUCCESS;
    DWORD error = SetServiceRules(name);
    if (error == ERROR_SUCCESS)
        snprintf(message, sizeof message, "Zel monitor: the access rules of service %s are set: %s.",
                 name, kAccessRules);
    else
        snprintf(message, sizeof message,
                 "Zel monitor: the access rules of service %s could not be set, error %lu; it "
                 "keeps the rules it had.", name, (unsigned long)error);
    Say(install, INSTALLMESSAGE_INFO, message);
    return ERROR_SUCCESS;
}

// In a repair: whether it puts back a file that the service or its monitor
// runs (missing, not the package's size, or every file reinstalled), so that
// a running service is stopped for it and started again, and left running
// otherwise.
extern "C" __declspec(dllexport) UINT __stdcall ZelCheckRepair(MSIHANDLE install)
{
    static const char* const running[] = {"ZelService.exe", "zellib.dll"};
    char folder[TEXT_SIZE], mode[64], name[TEXT_SIZE], message[SETUP_MESSAGE_SIZE];
    GetProperty(install, "INSTALLDIR", folder, sizeof folder);
    GetProperty(install, "REINSTALLMODE", mode, sizeof mode);
    GetProperty(install, "ZELSERVICE", name, sizeof name);
    bool all = strchr(mode, 'a') != NULL || strchr(mode, 'A') != NULL;
    PMSIHANDLE database = MsiGetActiveDatabase(install);
    const char* replaced = NULL;
    for (const char* file : running) {
        char path[TEXT_SIZE + 32], query[128];
        snprintf(path, sizeof path, "%s%s", folder, file);
        snprintf(query, sizeof query, "SELECT `FileSize` FROM `File` WHERE `File` = '%s'", file);
        int packaged = -1;
        PMSIHANDLE view, row;
        if (MsiDatabaseOpenViewA(database, query, &view) == ERROR_SUCCESS &&
            MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &row) == ERROR_SUCCESS)
            packaged = MsiRecordGetInteger(row, 1);
        WIN32_FILE_ATTRIBUTE_DATA found;
        bool present = GetFileAttributesExA(path, GetFileExInfoStandard, &found) != 0;
        if (all || !present || found.nFileSizeHigh != 0 || (int)found.nFileSizeLow != packaged) {
            replaced = file;
            break;
        }
    }
    if (replaced == NULL) {
        snprintf(message, sizeof message,
                 "Zel monitor: the repair keeps the files that service %s runs: it is not "
                 "stopped.", name);
        Say(install, INSTALLMESSAGE_INFO, message);
        return ERROR_SUCCESS;
    }
    snprintf(message, sizeof message,
             "Zel monitor: the repair puts back %s: service %s is stopped for it, and started "
             "again if it ran.", replaced, name);
    Say(install, INSTALLMESSAGE_INFO, message);
    return MsiSetPropertyA(install, "ZELREPLACESRUNNING", "1") == ERROR_SUCCESS
               ? ERROR_SUCCESS
               : ERROR_INSTALL_FAILURE;
}
