// Start ("-r") and stop ("-s") requests to an installed service.
#pragma once
#include <windows.h>

// Modes: the argument count and arguments of the run; 0 or -1.
int RunMode(int argc, char** argv);
int StopMode(int argc, char** argv);

// 1 when the SCM accepted the request, 0 otherwise.
int RunService(const char* serviceName, DWORD argumentCount, const char** arguments);
int KillService(const char* serviceName);
