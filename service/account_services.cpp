// The services that run as an account (account_services.h).
#include "account_services.h"
#include "heapbuffer.h"
#include "texts.h"

#include <stdio.h>
#include <string.h>

namespace {

// The account of one service, as its configuration names it, into account;
// 0 or the Win32 error code (ERROR_SERVICE_DOES_NOT_EXIST for one that went
// meanwhile).
DWORD ServiceAccount(const AccountServiceCalls& calls, SC_HANDLE manager, const char* name,
                     char* account, size_t size, const char** call)
{
    account[0] = '\0';
    *call = CALL_OPEN_SERVICE;
    SC_HANDLE service = calls.OpenServiceA(manager, name, SERVICE_QUERY_CONFIG);
    if (service == NULL)
        return GetLastError();
    *call = CALL_QUERY_SERVICE_CONFIG;
    HeapBuffer buffer;
    DWORD needed = 0, error = ERROR_SUCCESS;
    // As large as the SCM says, asked again should it grow meanwhile.
    while (!calls.QueryServiceConfigA(service, (QUERY_SERVICE_CONFIGA*)buffer.p, buffer.size,
                                      &needed)) {
        error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size)
            break;
        error = buffer.Resize(needed) ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
        if (error != ERROR_SUCCESS)
            break;
    }
    if (error == ERROR_SUCCESS) {
        const char* start = ((QUERY_SERVICE_CONFIGA*)buffer.p)->lpServiceStartName;
        snprintf(account, size, "%s", start != NULL ? start : "");
    }
    calls.CloseServiceHandle(service);
    return error;
}

bool SameAccount(const AccountServiceCalls& calls, const char* name, PSID account)
{
    if (name[0] == '\0')
        return false;
    // ".\name" is the service manager's way of naming a local account.
    const char* plain = strncmp(name, ".\\", 2) == 0 ? name + 2 : name;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    char domain[256];
    DWORD domainSize = sizeof domain;
    SID_NAME_USE use;
    return calls.LookupAccountNameA(NULL, plain, sid, &sidSize, domain, &domainSize, &use) &&
           EqualSid(sid, account);
}

}  // namespace

DWORD FindOtherServiceOfAccount(const AccountServiceCalls& calls, SC_HANDLE manager,
                                const char* self, PSID account, char* other, size_t size,
                                const char** call)
{
    other[0] = '\0';
    HeapBuffer buffer;
    if (!buffer.Resize(64 * 1024))
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD resume = 0;
    for (;;) {
        DWORD needed = 0, count = 0;
        *call = CALL_ENUM_SERVICES;
        BOOL all = calls.EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
                                               SERVICE_STATE_ALL, buffer.p, buffer.size, &needed,
                                               &count, &resume, NULL);
        DWORD error = all ? ERROR_SUCCESS : GetLastError();
        if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA)
            return error;
        // Nothing fits yet: a larger buffer for the next part.
        if (error == ERROR_MORE_DATA && count == 0) {
            if (needed <= buffer.size || !buffer.Resize(needed))
                return ERROR_NOT_ENOUGH_MEMORY;
            continue;
        }
        const ENUM_SERVICE_STATUS_PROCESSA* services = (const ENUM_SERVICE_STATUS_PROCESSA*)buffer.p;
        for (DWORD i = 0; i < count; ++i) {
            const char* name = services[i].lpServiceName;
            if (_stricmp(name, self) == 0)
                continue;
            char runsAs[1024];
            DWORD failed = ServiceAccount(calls, manager, name, runsAs, sizeof runsAs, call);
            // A service that went meanwhile needs nothing.
            if (failed == ERROR_SERVICE_DOES_NOT_EXIST)
                continue;
            if (failed != ERROR_SUCCESS)
                return failed;
            if (SameAccount(calls, runsAs, account)) {
                snprintf(other, size, "%s", name);
                return ERROR_SUCCESS;
            }
        }
        if (all)
            return ERROR_SUCCESS;
    }
}
