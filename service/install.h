// Install ("-i") and remove ("-u") modes.
#pragma once
#include <windows.h>

// Modes: the argument count and arguments of the run; 0 or -1.
int InstallMode(int argc, char** argv);
int RemoveMode(int argc, char** argv);

// binaryPath: on entry the quoted module path, rewritten in place (it has
// room for binaryPathSize bytes). password: empty for LocalSystem, NULL for
// an account that takes none (virtual, LocalService, NetworkService). 0 when the service was created and its
// Parameters key and all four values were written; -1 otherwise.
int InstallService(char* binaryPath, size_t binaryPathSize, const char* serviceName,
                   const char* workingDirectory, const char* firstGroup,
                   const char* secondGroup, const char* account, const char* password,
                   const char* executable, const char* displayName, const char* instance);
int RemoveService(const char* serviceName);

// The text logged for a failed service creation's Win32 error code.
const char* CreateServiceErrorText(DWORD code);
