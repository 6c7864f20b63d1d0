// The right of the service's account to log on as a service
// (SeServiceLogonRight). CreateService does not grant it, and without it the
// service control manager refuses to start a service that runs as a user
// account (1069). The install grants it and records that it did; the
// removal takes back only a right that the install added.
#pragma once
#include <windows.h>

// Whether the account is a user's, which needs the right: not LocalSystem,
// LocalService, NetworkService nor a virtual account ("NT SERVICE\...").
bool IsUserAccount(const char* account);

// The SID of an account as typed to the install (".\name" is the service
// manager's way of naming a local account) into sid, which has room for
// SECURITY_MAX_SID_SIZE bytes; false, with the error code, when the system
// knows no such account.
bool LookUpServiceAccount(const char* account, PSID sid, DWORD* error);

// For a user account: grants the right unless the account holds it already,
// logs what was done, and records in the service's Parameters key that this
// install added it. A failure is logged and leaves the installation standing.
void GrantServiceLogonRight(const char* serviceName, const char* account);

// Reads the service's record of a right that its install added: false when
// there is none. sid has room for TEXT_SIZE bytes.
bool ReadAddedLogonRight(const char* serviceName, char* sid);

// Takes back the right that the install of serviceName added to the account
// sid (from ReadAddedLogonRight), and logs it; unless another service of the
// manager (opened with SC_MANAGER_ENUMERATE_SERVICE) runs as that account,
// or the services cannot all be read: the right stays then, and the log
// says why.
void TakeBackServiceLogonRight(SC_HANDLE manager, const char* serviceName, const char* sid);
