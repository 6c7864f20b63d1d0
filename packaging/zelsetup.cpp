// Installer helper library, run from the package's Binary table (never
// installed). Its entry points are custom actions:
//   ZelCheckProperties  (immediate, before anything is installed) refuses
//       service properties that would move where ZelService's arguments
//       split, and hands the password to ZelSetPassword.
//   ZelSetPassword      (deferred, as the system) gives the password to the
//       service's configuration, so that it stands on no command line.
//   ZelGrantAccess      (deferred, as the system) gives an account without a
//       password (virtual, LocalService, NetworkService), which cannot write
//       beside the program, modify rights on ZelService.log and WORKDIR.
//   ZelCheckOwnService  (immediate) leaves alone a service that does not run
//       this product's ZelService.exe: later actions then skip it.
#include <windows.h>
#include "service_handle.h"
#include <aclapi.h>
#include <msi.h>
#include <msiquery.h>
#include <sddl.h>
#include <wincrypt.h>
#include <stdio.h>
#include <string.h>

namespace {

const DWORD TEXT_SIZE = 1024;
// The properties that hold the deferred actions' data (their own names).
const char PASSWORD_ACTION[] = "ZelSetPassword";
const char GRANT_ACTION[] = "ZelGrantAccess";
const char VIRTUAL_PREFIX[] = "NT SERVICE\\";
// Read, write, execute and delete: what Windows calls "modify".
const DWORD MODIFY_RIGHTS = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;

// A property's value; false when it cannot be read or does not fit.
bool GetProperty(MSIHANDLE install, const char* name, char* value, DWORD size)
{
    DWORD length = size;
    value[0] = '\0';
    if (MsiGetPropertyA(install, name, value, &length) != ERROR_SUCCESS) {
        value[0] = '\0';
        return false;
    }
    return true;
}

// One message to the installer: its log, and the user for an error. The
// text goes in as a field, never as the template, so that brackets in a
// property's value are not formatted.
void Say(MSIHANDLE install, INSTALLMESSAGE kind, const char* text)
{
    PMSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringA(record, 0, "[1]");
    MsiRecordSetStringA(record, 1, text);
    MsiProcessMessage(install, kind, record);
}

UINT Refuse(MSIHANDLE install, const char* property, const char* reason)
{
    char text[256];
    snprintf(text, sizeof text, "Zel monitor: the property %s %s; nothing has been installed.",
             property, reason);
    Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), text);
    return ERROR_INSTALL_FAILURE;
}

// A drive path (C:\...) or a share (\\server\...).
bool IsAbsolutePath(const char* path)
{
    bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                 path[1] == ':' && path[2] == '\\';
    bool share = path[0] == '\\' && path[1] == '\\' && path[2] != '\0' && path[2] != '\\';
    return drive || share;
}

// Virtual accounts, LocalService and NetworkService have no password, and
// LocalSystem takes none (ZelService -i drops it likewise).
bool TakesPassword(const char* account)
{
    return _stricmp(account, "LocalSystem") != 0 &&
           _strnicmp(account, VIRTUAL_PREFIX, sizeof VIRTUAL_PREFIX - 1) != 0 &&
           _stricmp(account, "NT AUTHORITY\\LocalService") != 0 &&
           _stricmp(account, "NT AUTHORITY\\NetworkService") != 0;
}

// The security identifier of a virtual account: S-1-5-80 and the SHA-1 of
// the service name in capitals (UTF-16), as five 32-bit numbers. Computed,
// not looked up: the account exists only once its service does.
bool VirtualAccountSid(const char* name, char* sid, size_t size)
{
    WCHAR wide[TEXT_SIZE];
    int length = MultiByteToWideChar(CP_ACP, 0, name, -1, wide, TEXT_SIZE);
    if (length <= 1)
        return false;
    CharUpperBuffW(wide, (DWORD)(length - 1));
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[20];
    DWORD digestSize = sizeof digest;
    bool ok = CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
              CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
              CryptHashData(hash, (const BYTE*)wide, (DWORD)(length - 1) * sizeof(WCHAR), 0) &&
              CryptGetHashParam(hash, HP_HASHVAL, digest, &digestSize, 0) && digestSize == 20;
    if (hash != 0)
        CryptDestroyHash(hash);
    if (provider != 0)
        CryptReleaseContext(provider, 0);
    if (!ok)
        return false;
    DWORD part[5];
    for (int i = 0; i < 5; ++i)
        part[i] = (DWORD)digest[4 * i] | (DWORD)digest[4 * i + 1] << 8 |
                  (DWORD)digest[4 * i + 2] << 16 | (DWORD)digest[4 * i + 3] << 24;
    return snprintf(sid, size, "S-1-5-80-%lu-%lu-%lu-%lu-%lu", (unsigned long)part[0],
                    (unsigned long)part[1], (unsigned long)part[2], (unsigned long)part[3],
                    (unsigned long)part[4]) < (int)size;
}

// The security identifier of an account without a password; false for any
// other account.
bool AccountWithoutPasswordSid(const char* account, char* sid, size_t size)
{
    if (_stricmp(account, "NT AUTHORITY\\LocalService") == 0)
        return snprintf(sid, size, "S-1-5-19") < (int)size;
    if (_stricmp(account, "NT AUTHORITY\\NetworkService") == 0)
        return snprintf(sid, size, "S-1-5-20") < (int)size;
    if (_strnicmp(account, VIRTUAL_PREFIX, sizeof VIRTUAL_PREFIX - 1) == 0)
        return VirtualAccountSid(account + sizeof VIRTUAL_PREFIX - 1, sid, size);
    return false;
}

// Adds modify rights for the account to what the file or folder allows
// already; a Win32 error code, or 0.
DWORD GrantModify(const char* path, PSID account, DWORD inheritance)
{
    PACL old = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    DWORD error = GetNamedSecurityInfoA(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL,
                                        NULL, &old, NULL, &descriptor);
    if (error != ERROR_SUCCESS)
        return error;
    EXPLICIT_ACCESS_A access;
    memset(&access, 0, sizeof access);
    access.grfAccessPermissions = MODIFY_RIGHTS;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = inheritance;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    access.Trustee.ptstrName = (LPSTR)account;
    PACL acl = NULL;
    error = SetEntriesInAclA(1, &access, old, &acl);
    if (error == ERROR_SUCCESS)
        error = SetNamedSecurityInfoA((LPSTR)path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      NULL, NULL, acl, NULL);
    LocalFree(acl);
    LocalFree(descriptor);
    return error;
}

// The program that a service's binary path starts: the text inside its
// leading quotes, or up to its first blank.
bool ServiceProgram(const char* name, char* program, size_t size)
{
    ServiceHandle manager(OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT));
    if (manager.h == NULL)
        return false;
    ServiceHandle service(OpenServiceA(manager.h, name, SERVICE_QUERY_CONFIG));
    if (service.h == NULL)
        return false;
    static BYTE buffer[8192];
    DWORD needed = 0;
    QUERY_SERVICE_CONFIGA* config = (QUERY_SERVICE_CONFIGA*)buffer;
    if (!QueryServiceConfigA(service.h, config, sizeof buffer, &needed) ||
        config->lpBinaryPathName == NULL)
        return false;
    const char* path = config->lpBinaryPathName;
    const char* end;
    if (path[0] == '"') {
        ++path;
        end = strchr(path, '"');
    } else {
        end = strchr(path, ' ');
    }
    size_t length = end != NULL ? (size_t)(end - path) : strlen(path);
    if (length >= size)
        return false;
    memcpy(program, path, length);
    program[length] = '\0';
    return true;
}

}  // namespace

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
        if (path && !IsAbsolutePath(value))
            return Refuse(install, name, "is not an absolute path (C:\\... or \\\\server\\...)");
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

    // The rights of an account without a password: its identifier, the log's
    // path and the working directory, a line each.
    char sid[128], folder[TEXT_SIZE], workdir[TEXT_SIZE];
    if (result == ERROR_SUCCESS && AccountWithoutPasswordSid(account, sid, sizeof sid)) {
        GetProperty(install, "INSTALLDIR", folder, sizeof folder);
        GetProperty(install, "WORKDIR", workdir, sizeof workdir);
        if (snprintf(data, sizeof data, "%s\n%sZelService.log\n%s", sid, folder, workdir) >=
            (int)sizeof data)
            return Refuse(install, "INSTALLDIR", "is too long");
        result = MsiSetPropertyA(install, GRANT_ACTION, data);
    }
    return result == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

extern "C" __declspec(dllexport) UINT __stdcall ZelGrantAccess(MSIHANDLE install)
{
    char data[2 * TEXT_SIZE + 160];
    char* log = NULL;
    char* workdir = NULL;
    if (GetProperty(install, "CustomActionData", data, sizeof data) &&
        (log = strchr(data, '\n')) != NULL && (workdir = strchr(log + 1, '\n')) != NULL) {
        *log++ = '\0';
        *workdir++ = '\0';
    }
    PSID account = NULL;
    if (workdir == NULL || !ConvertStringSidToSidA(data, &account)) {
        Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR),
            "Zel monitor: the service account's rights did not reach the installer's action.");
        return ERROR_INSTALL_FAILURE;
    }
    // The log exists from now on, so that it can carry the right; the
    // working directory is made if it is missing.
    DWORD error = ERROR_SUCCESS;
    const char* failed = log;
    HANDLE file = CreateFileA(log, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        error = GetLastError();
    else
        CloseHandle(file);
    if (error == ERROR_SUCCESS)
        error = GrantModify(log, account, NO_INHERITANCE);
    if (error == ERROR_SUCCESS) {
        failed = workdir;
        if (!CreateDirectoryA(workdir, NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
            error = GetLastError();
        if (error == ERROR_SUCCESS)
            error = GrantModify(workdir, account, SUB_CONTAINERS_AND_OBJECTS_INHERIT);
    }
    LocalFree(account);
    if (error != ERROR_SUCCESS) {
        char text[TEXT_SIZE + 128];
        snprintf(text, sizeof text,
                 "Zel monitor: the service account's rights on %s could not be set, error %lu.",
                 failed, (unsigned long)error);
        Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), text);
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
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
    snprintf(key, sizeof key, "SYSTEM\\CurrentControlSet\\Services\\%s", name);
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
    char name[TEXT_SIZE], folder[TEXT_SIZE], own[TEXT_SIZE + 16], program[TEXT_SIZE];
    if (!GetProperty(install, "ZELSERVICE", name, sizeof name) || name[0] == '\0')
        return ERROR_SUCCESS;
    GetProperty(install, "INSTALLDIR", folder, sizeof folder);
    snprintf(own, sizeof own, "%sZelService.exe", folder);
    char text[3 * TEXT_SIZE + 128];
    if (!ServiceProgram(name, program, sizeof program)) {
        snprintf(text, sizeof text,
                 "Zel monitor: service %s is not installed, or its configuration cannot be "
                 "read: nothing of it is stopped or removed.", name);
    } else if (_stricmp(program, own) != 0) {
        snprintf(text, sizeof text,
                 "Zel monitor: service %s runs %s, not this product's %s: it is left alone.",
                 name, program, own);
    } else {
        return ERROR_SUCCESS;
    }
    Say(install, INSTALLMESSAGE_INFO, text);
    return MsiSetPropertyA(install, "ZELSERVICE", "") == ERROR_SUCCESS ? ERROR_SUCCESS
                                                                       : ERROR_INSTALL_FAILURE;
}
