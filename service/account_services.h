// Whether another service is configured to run as an account: the right to
// log on as a service belongs to the account, not to one service, so the
// removal of one (ZelService -u, the packages' rollback) takes back a right
// that its install added only while no other service needs it. One routine
// for both callers, as folder_trust.h is shared; each hands in its own
// seam's calls.
#pragma once
#include <windows.h>
#include <stddef.h>

struct AccountServiceCalls {
    decltype(&::EnumServicesStatusExA) EnumServicesStatusExA;
    decltype(&::OpenServiceA) OpenServiceA;
    decltype(&::QueryServiceConfigA) QueryServiceConfigA;
    decltype(&::CloseServiceHandle) CloseServiceHandle;
    decltype(&::LookupAccountNameA) LookupAccountNameA;
};

// Looks through every Win32 service of the manager (opened with
// SC_MANAGER_ENUMERATE_SERVICE) but self for one whose account is account.
// 0 with its name in other ("" when there is none); or the Win32 error code
// of the call that failed, its name in call: the services could not all be
// read, so that nobody can tell. An account that the system does not know
// (its name cannot be looked up) is no one's.
DWORD FindOtherServiceOfAccount(const AccountServiceCalls& calls, SC_HANDLE manager,
                                const char* self, PSID account, char* other, size_t size,
                                const char** call);
