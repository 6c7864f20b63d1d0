// The service's event source in the Application log.
#include "eventlog.h"
#include "logfile.h"
#include "platform.h"
#include "registry.h"
#include "state.h"
#include "texts.h"
#include "textutil.h"

#include <string.h>

// Registers and removes a source of the Application log, as a key under HKEY_LOCAL_MACHINE. Adding
// and removing build the key's path with the same helper, so both reach the same key. Adding
// prepares its texts before it touches the registry; a value that fails later leaves the key in
// place.
bool FormatEventSourceKey(char* path, size_t pathSize, const char* source)
{
    return FormatText(path, pathSize, "%s%s", EVENT_SOURCE_KEY_PREFIX, source);
}

int AddEventSource(const char* source, char* directory, size_t directorySize, bool* created)
{
    // Set before the first return, so the caller reads a defined answer on early failures too.
    if (created != NULL)
        *created = false;
    // An empty name would make the key that of the Application log itself.
    if (source == NULL || source[0] == '\0')
        return -1;

    char path[TEXT_SIZE] = {0};
    char messageFile[TEXT_SIZE] = {0};
    if (!FormatEventSourceKey(path, sizeof path, source)) {
        WriteLog(LOG_TOO_LONG, WHAT_KEY_PATH);
        return -1;
    }
    // Built in a second buffer because directory is both a source and the result.
    if (!FormatText(messageFile, sizeof messageFile, "%s\\%s", directory, MESSAGE_FILE_NAME) ||
        !CopyText(directory, directorySize, messageFile)) {
        WriteLog(LOG_TOO_LONG, WHAT_MESSAGE_FILE);
        return -1;
    }

    if (CreateRegistryKey(HKEY_LOCAL_MACHINE, path, created) != 0) {
        WriteLog(LOG_EVENT_KEY_NOT_CREATED);
        return -1;
    }
    // The + 1 counts the terminating null, which belongs to a registry string's size.
    if (WriteRegistryValue(directory, (DWORD)strlen(directory) + 1, HKEY_LOCAL_MACHINE, path,
                           VALUE_EVENT_MESSAGE_FILE, REG_EXPAND_SZ) != 0) {
        WriteLog(LOG_EVENT_MESSAGE_FILE_NOT_SET);
        return -1;
    }
    // Error, warning and information events.
    if (WriteRegistryDword(7, HKEY_LOCAL_MACHINE, path, VALUE_TYPES_SUPPORTED) != 0) {
        WriteLog(LOG_EVENT_TYPES_NOT_SET);
        return -1;
    }
    return 0;
}

int RemoveEventSource(const char* source)
{
    if (source == NULL || source[0] == '\0')
        return -1;
    char path[TEXT_SIZE] = {0};
    if (!FormatEventSourceKey(path, sizeof path, source)) {
        WriteLog(LOG_TOO_LONG, WHAT_KEY_PATH);
        return -1;
    }
    // Takes the key's values with it, but fails on a key with subkeys; a missing key also gives
    // -1.
    if (Win.RegDeleteKeyA(HKEY_LOCAL_MACHINE, path) != ERROR_SUCCESS) {
        WriteLog(LOG_EVENT_KEY_NOT_DELETED);
        return -1;
    }
    return 0;
}
