// The service's own account on the log.
#include "logaccess.h"
#include "folder_trust.h"
#include "logentry.h"
#include "logfile.h"
#include "logonright.h"
#include "platform.h"
#include "state.h"
#include "texts.h"

#include <string.h>

namespace {

// Compares the name as typed, ignoring case, without looking the account up. NULL and an empty
// text count as LocalSystem, as CreateService does with a NULL account name.
bool IsLocalSystem(const char* account)
{
    return account == NULL || account[0] == '\0' || _stricmp(account, "LocalSystem") == 0 ||
           _stricmp(account, ".\\LocalSystem") == 0 || _stricmp(account, "NT AUTHORITY\\SYSTEM") == 0;
}

}  // namespace

// Turns the account into a SID, reads the log's present list, merges one entry into a copy and
// writes that copy back. A failure before the last step leaves the log's list untouched, and the
// logged entry names the call that failed.
void LetAccountAppendToLog(const char* account)
{
    if (IsLocalSystem(account) || LogFileName[0] == '\0')
        return;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD error = 0;
    if (!LookUpServiceAccount(account, sid, &error)) {
        WriteLog(LOG_LOG_ACCESS_FAILED, CALL_LOOKUP_ACCOUNT, error, account);
        return;
    }
    // Read and set through a handle of the log itself: a link in its place is
    // refused, never followed.
    const FolderCalls calls = {Win.CreateFileA, Win.GetSecurityInfo, Win.SetSecurityInfo};
    PACL old = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    error = GetRulesAsItself(calls, LogFileName, DACL_SECURITY_INFORMATION, &old, &descriptor);
    if (error != ERROR_SUCCESS) {
        WriteLog(LOG_LOG_ACCESS_FAILED, CALL_GET_FILE_RULES, error, account);
        return;
    }
    // Written back without this flag, a protected list would take in its
    // folder's entries again.
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0)
        what |= PROTECTED_DACL_SECURITY_INFORMATION;
    EXPLICIT_ACCESS_A access;
    ZeroMemory(&access, sizeof access);
    access.grfAccessPermissions = LOG_APPEND_RIGHTS;
    // GRANT_ACCESS merges with what the list already allows this SID, so installing again for the
    // same account takes nothing away from it.
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    // Under TRUSTEE_IS_SID this field carries a pointer to the binary SID, not a name, hence the
    // cast.
    access.Trustee.ptstrName = (LPSTR)sid;
    PACL acl = NULL;
    error = SetEntriesInAclA(1, &access, old, &acl);
    const char* failed = CALL_CHANGE_FILE_RULES;
    if (error == ERROR_SUCCESS) {
        error = SetRulesAsItself(calls, LogFileName, what, acl);
        failed = CALL_SET_FILE_RULES;
    }
    if (acl != NULL)
        LocalFree(acl);
    // As with GetSecurityInfo, old points into descriptor, so it is not freed by itself and
    // descriptor must outlive the merge above.
    LocalFree(descriptor);
    if (error != ERROR_SUCCESS)
        WriteLog(LOG_LOG_ACCESS_FAILED, failed, error, account);
}
