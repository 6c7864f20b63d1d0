// What every file of the installer's helper library shares: the size of its
// texts, the properties and keys that its actions hand on to each other, and
// the small routines over the installer's session and the service's account.
#pragma once
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <stddef.h>
#include "zelsetup.h"
#include "../service/heapbuffer.h"

const DWORD TEXT_SIZE = SETUP_TEXT_SIZE;
// The properties that hold the deferred actions' data (their own names).
const char PASSWORD_ACTION[] = "ZelSetPassword";
const char GRANT_ACTION[] = "ZelGrantAccess";
const char GRANT_ROLLBACK_ACTION[] = "ZelGrantAccessRollback";
const char REVOKE_ACTION[] = "ZelRevokeAccess";
// The account's identifier, the log, WORKDIR and MONITOR.
const DWORD GRANT_DATA_SIZE = 4 * TEXT_SIZE + 160;
const char VIRTUAL_PREFIX[] = "NT SERVICE\\";
const char LOCAL_SYSTEM_SID[] = "S-1-5-18";
const char SERVICES_KEY_FORMAT[] = "SYSTEM\\CurrentControlSet\\Services\\%s";
const char PARAMETERS_KEY_FORMAT[] = "SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters";
const char UNKNOWN_ACCOUNT_REASON[] =
    "names an account that is not known here, so that WORKDIR cannot be made for it (make the "
    "folder first)";


// A property's value; false when it cannot be read or does not fit.
bool GetProperty(MSIHANDLE install, const char* name, char* value, DWORD size);

// One message to the installer: its log, and the user for an error.
void Say(MSIHANDLE install, INSTALLMESSAGE kind, const char* text);

// The refusal of a property's value before anything is installed, with the
// reason, as an error; gives the installer's failure to return.
UINT Refuse(MSIHANDLE install, const char* property, const char* reason);

// The security identifier of an account without a password (a virtual
// account, LocalService, NetworkService), in text; false for any other.
bool AccountWithoutPasswordSid(const char* account, char* sid, size_t size);

// The security identifier of the account the service runs as, for the
// access list of a WORKDIR that the install makes; false when it is unknown.
bool AccountSid(const char* account, char* sid, size_t size);

// Splits data at its line ends into exactly count fields.
bool SplitFields(char* data, char** fields, int count);
