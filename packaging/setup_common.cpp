// The helpers that every action of the installer's helper library uses: the
// seam's table, the installer's properties and messages, the service
// account's security identifier, the fields of a deferred action's data.
#include <windows.h>
#include "setup_common.h"
#include <sddl.h>
#include <wincrypt.h>
#include <stdio.h>
#include <string.h>

SetupCalls Win = {::OpenServiceA,   ::SetServiceObjectSecurity, ::CreateDirectoryA,
                  ::CreateFileA,    ::GetSecurityInfo,          ::SetSecurityInfo,
                  ::LookupAccountNameA, ::LsaRemoveAccountRights};
const SetupCalls RealSetupCalls = Win;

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
    // Room for a reason that names a service or two (service_settings.cpp).
    char text[TEXT_SIZE + 256];
    snprintf(text, sizeof text, "Zel monitor: the property %s %s; nothing has been installed.",
             property, reason);
    Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), text);
    return ERROR_INSTALL_FAILURE;
}

// The security identifier of a virtual account: S-1-5-80 and the SHA-1 of
// the service name in capitals (UTF-16), as five 32-bit numbers. Computed,
// not looked up: the account exists only once its service does.
static bool VirtualAccountSid(const char* name, char* sid, size_t size)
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

// The security identifier of the account the service runs as, for the
// access list of a WORKDIR that the install makes; false when it is unknown.
bool AccountSid(const char* account, char* sid, size_t size)
{
    if (_stricmp(account, "LocalSystem") == 0)
        return snprintf(sid, size, "%s", LOCAL_SYSTEM_SID) < (int)size;
    if (AccountWithoutPasswordSid(account, sid, size))
        return true;
    // ".\name" is the service manager's way of naming a local account.
    const char* name = strncmp(account, ".\\", 2) == 0 ? account + 2 : account;
    BYTE binary[SECURITY_MAX_SID_SIZE];
    DWORD binarySize = sizeof binary;
    char domain[TEXT_SIZE];
    DWORD domainSize = sizeof domain;
    SID_NAME_USE use;
    char* text = NULL;
    if (!LookupAccountNameA(NULL, name, binary, &binarySize, domain, &domainSize, &use) ||
        !ConvertSidToStringSidA(binary, &text))
        return false;
    bool fits = snprintf(sid, size, "%s", text) < (int)size;
    LocalFree(text);
    return fits;
}

// Splits data at its line ends into exactly count fields.
bool SplitFields(char* data, char** fields, int count)
{
    fields[0] = data;
    for (int i = 1; i < count; ++i) {
        char* end = strchr(fields[i - 1], '\n');
        if (end == NULL)
            return false;
        *end = '\0';
        fields[i] = end + 1;
    }
    return strchr(fields[count - 1], '\n') == NULL;
}
