// The right of the service's account to log on as a service.
#include "logonright.h"
#include "account_services.h"
#include "logfile.h"
#include "platform.h"
#include "registry.h"
#include "state.h"
#include "texts.h"
#include "textutil.h"

#include <string.h>
#include <wchar.h>

namespace {

// Not const, because the Buffer of an LSA_UNICODE_STRING is a pointer to writable text. Its static
// lifetime keeps that pointer valid after LogonRight returns.
WCHAR kLogonRight[] = L"SeServiceLogonRight";
// Returned when the account has no right of its own at all.
const NTSTATUS STATUS_NO_RIGHTS_AT_ALL = (NTSTATUS)0xC0000034L;

LSA_UNICODE_STRING LogonRight()
{
    LSA_UNICODE_STRING right;
    right.Buffer = kLogonRight;
    // Both lengths count bytes, not characters: the 19 characters give a Length of 38, and
    // MaximumLength is 40 with the terminator.
    right.Length = (USHORT)(wcslen(kLogonRight) * sizeof(WCHAR));
    right.MaximumLength = (USHORT)sizeof kLogonRight;
    return right;
}

// Owns one policy handle and closes it on whichever return ends the scope. Copying is deleted
// because two owners would close the same handle twice. Receive does not close a handle already
// held, so an object serves for one open only.
class PolicyHandle {
public:
    PolicyHandle() : handle_(NULL) {}
    ~PolicyHandle()
    {
        if (handle_ != NULL)
            Win.LsaClose(handle_);
    }
    PolicyHandle(const PolicyHandle&) = delete;
    PolicyHandle& operator=(const PolicyHandle&) = delete;
    LSA_HANDLE* Receive() { return &handle_; }
    LSA_HANDLE Get() const { return handle_; }

private:
    LSA_HANDLE handle_;
};

// The local security policy; 0 or the Win32 error code.
DWORD OpenPolicy(ACCESS_MASK access, PolicyHandle* policy)
{
    LSA_OBJECT_ATTRIBUTES attributes;
    ZeroMemory(&attributes, sizeof attributes);
    NTSTATUS status = Win.LsaOpenPolicy(NULL, &attributes, access, policy->Receive());
    // The handle is reset after a failed open so that the destructor has nothing to close.
    if (status != 0) {
        *policy->Receive() = NULL;
        return LsaNtStatusToWinError(status);
    }
    return 0;
}

// Whether the account holds the right itself (not through a group); 0 or the
// Win32 error code of the enumeration.
DWORD HoldsLogonRight(LSA_HANDLE policy, PSID sid, bool* holds)
{
    *holds = false;
    PLSA_UNICODE_STRING rights = NULL;
    ULONG count = 0;
    NTSTATUS status = Win.LsaEnumerateAccountRights(policy, sid, &rights, &count);
    // An account without rights of its own is an ordinary answer here, not a failure: holds stays
    // false and the caller goes on to grant.
    if (status == STATUS_NO_RIGHTS_AT_ALL)
        return 0;
    if (status != 0)
        return LsaNtStatusToWinError(status);
    size_t length = wcslen(kLogonRight);
    // The strings are counted and need not end in a zero, so the byte length is compared first (38
    // for a match), then just that many characters. A longer name with the same beginning does not
    // match.
    for (ULONG i = 0; i < count && !*holds; ++i)
        *holds = rights[i].Length == length * sizeof(WCHAR) &&
                 _wcsnicmp(rights[i].Buffer, kLogonRight, length) == 0;
    Win.LsaFreeMemory(rights);
    return 0;
}

}  // namespace

bool LookUpServiceAccount(const char* account, PSID sid, DWORD* error)
{
    // ".\name" is looked up as "name"; a name with any other prefix is passed on whole.
    const char* name = strncmp(account, ".\\", 2) == 0 ? account + 2 : account;
    DWORD sidSize = SECURITY_MAX_SID_SIZE;
    char domain[TEXT_SIZE] = {0};
    DWORD domainSize = sizeof domain;
    SID_NAME_USE use;
    if (Win.LookupAccountNameA(NULL, name, sid, &sidSize, domain, &domainSize, &use))
        return true;
    *error = GetLastError();
    return false;
}

bool IsUserAccount(const char* account)
{
    static const char kVirtual[] = "NT SERVICE\\";
    static const char* const kBuiltIn[] = {"LocalSystem", ".\\LocalSystem", "NT AUTHORITY\\SYSTEM",
                                           "NT AUTHORITY\\LocalService", "NT AUTHORITY\\NetworkService"};
    if (account == NULL || account[0] == '\0')
        return false;
    // Only the first 11 characters are compared, so whatever follows the backslash is a virtual
    // account. The built-in names below must match whole.
    if (_strnicmp(account, kVirtual, sizeof kVirtual - 1) == 0)
        return false;
    for (const char* builtIn : kBuiltIn)
        if (_stricmp(account, builtIn) == 0)
            return false;
    return true;
}

// Looks for the right before adding it, because afterwards an old right and a new one could not be
// told apart. Only a right added here reaches the recording step at the end.
void GrantServiceLogonRight(const char* serviceName, const char* account)
{
    if (!IsUserAccount(account))
        return;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD error = 0;
    if (!LookUpServiceAccount(account, sid, &error)) {
        WriteLog(LOG_LOGON_RIGHT_FAILED, CALL_LOOKUP_ACCOUNT, error, account);
        return;
    }
    PolicyHandle policy;
    // Adding rights may have to create the account's entry in the policy, which needs
    // POLICY_CREATE_ACCOUNT; taking them back does without it.
    error = OpenPolicy(POLICY_LOOKUP_NAMES | POLICY_CREATE_ACCOUNT, &policy);
    if (error != 0) {
        WriteLog(LOG_LOGON_RIGHT_FAILED, CALL_LSA_OPEN_POLICY, error, account);
        return;
    }
    bool holds = false;
    error = HoldsLogonRight(policy.Get(), sid, &holds);
    if (error != 0) {
        WriteLog(LOG_LOGON_RIGHT_FAILED, CALL_LSA_ENUMERATE_RIGHTS, error, account);
        return;
    }
    // Held already: the removal must leave it as it was, so nothing is recorded.
    if (holds) {
        WriteLog(LOG_LOGON_RIGHT_HELD, account);
        return;
    }
    LSA_UNICODE_STRING right = LogonRight();
    NTSTATUS status = Win.LsaAddAccountRights(policy.Get(), sid, &right, 1);
    if (status != 0) {
        WriteLog(LOG_LOGON_RIGHT_FAILED, CALL_LSA_ADD_RIGHTS, LsaNtStatusToWinError(status), account);
        return;
    }
    WriteLog(LOG_LOGON_RIGHT_GRANTED, account);

    char path[TEXT_SIZE] = {0};
    char* text = NULL;
    // The SID is recorded rather than the name, so the removal needs no account lookup. The size
    // includes the terminator. If a step fails, the right stays granted but unrecorded, and the
    // removal will not find it.
    bool recorded = FormatText(path, sizeof path, PARAMETERS_KEY_FORMAT, serviceName) &&
                    ConvertSidToStringSidA(sid, &text) &&
                    WriteRegistryValue(text, (DWORD)strlen(text) + 1, HKEY_LOCAL_MACHINE, path,
                                       VALUE_LOGON_RIGHT_ADDED, REG_SZ) == 0;
    if (text != NULL)
        LocalFree(text);
    if (!recorded)
        WriteLog(LOG_LOGON_RIGHT_NOT_RECORDED);
}

bool ReadAddedLogonRight(const char* serviceName, char* sid)
{
    char path[TEXT_SIZE] = {0};
    DWORD size = TEXT_SIZE;
    // Emptied first, so that sid is a valid text even when the path does not fit and nothing is
    // read. An empty value counts as no record.
    sid[0] = '\0';
    return FormatText(path, sizeof path, PARAMETERS_KEY_FORMAT, serviceName) &&
           ReadRegistryString(sid, &size, HKEY_LOCAL_MACHINE, path, VALUE_LOGON_RIGHT_ADDED) == 0 &&
           sid[0] != '\0';
}

void TakeBackServiceLogonRight(SC_HANDLE manager, const char* serviceName, const char* sidText)
{
    PSID sid = NULL;
    if (!ConvertStringSidToSidA(sidText, &sid)) {
        DWORD error = GetLastError();
        WriteLog(LOG_LOGON_RIGHT_NOT_TAKEN_BACK, CALL_CONVERT_SID, error, sidText);
        return;
    }
    // The right is the account's: a service installed later under the same
    // account would no longer start (1069).
    const AccountServiceCalls calls = {Win.EnumServicesStatusExA, Win.OpenServiceA,
                                       Win.QueryServiceConfigA, Win.CloseServiceHandle,
                                       Win.LookupAccountNameA};
    char other[TEXT_SIZE] = {0};
    const char* failed = NULL;
    DWORD error = FindOtherServiceOfAccount(calls, manager, serviceName, sid, other, sizeof other,
                                            &failed);
    if (error != 0 || other[0] != '\0') {
        LocalFree(sid);
        if (error != 0)
            WriteLog(LOG_LOGON_RIGHT_NOT_TAKEN_BACK, failed, error, sidText);
        else
            WriteLog(LOG_LOGON_RIGHT_KEPT, sidText, other);
        return;
    }
    PolicyHandle policy;
    error = OpenPolicy(POLICY_LOOKUP_NAMES, &policy);
    failed = CALL_LSA_OPEN_POLICY;
    if (error == 0) {
        LSA_UNICODE_STRING right = LogonRight();
        NTSTATUS status = Win.LsaRemoveAccountRights(policy.Get(), sid, FALSE, &right, 1);
        error = status != 0 ? LsaNtStatusToWinError(status) : 0;
        failed = CALL_LSA_REMOVE_RIGHTS;
    }
    LocalFree(sid);
    if (error != 0)
        WriteLog(LOG_LOGON_RIGHT_NOT_TAKEN_BACK, failed, error, sidText);
    else
        WriteLog(LOG_LOGON_RIGHT_TAKEN_BACK, sidText);
}
