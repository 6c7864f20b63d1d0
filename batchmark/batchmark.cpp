// batchmark: records a batch script's error code in the registry.
//
// The first argument is stored byte for byte as the REG_SZ value
// "Batch Error Code"; the exit code is the Windows error of a failed write,
// so a script can tell success from failure without any text to parse.
#include <windows.h>
#include <stdio.h>
#include <string.h>

static const char kKeyPath[] = "SOFTWARE\\Moravex\\Moravex Qor Halvern Agent\\CurrentVersion";
static const char kValueName[] = "Batch Error Code";

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("Usage : batchmark <number>");
        return 0;
    }

    const char* code = argv[1];

    // Volatile: the recorded code describes this boot only.
    HKEY key = NULL;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, NULL, REG_OPTION_VOLATILE,
                              KEY_WRITE, NULL, &key, &disposition);
    if (rc != ERROR_SUCCESS)
        return (int)rc;

    // No length limit of our own: the registry takes what the command line gave.
    DWORD size = (DWORD)(strlen(code) + 1);
    rc = RegSetValueExA(key, kValueName, 0, REG_SZ, (const BYTE*)code, size);
    if (rc != ERROR_SUCCESS) {
        RegCloseKey(key);
        return (int)rc;
    }
    // The handle goes with the process.
    return 0;
}
