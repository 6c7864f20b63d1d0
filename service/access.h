// Who may write in the folders that a launch of the monitor trusts: its
// working directory (home of the stop file, searched first for the monitor's
// program and for the DLLs that zellib loads) and the folder of its program.
#pragma once
#include <windows.h>

// Writes one warning entry and one warning event for each of the two folders
// that fail the judgement of folder_trust.h at any level of their path (the
// service's own account may write in the working directory itself); the
// launch goes on. A missing folder, or a program that cannot be found, is
// passed over.
// Called with the working directory current, as the launch finds the program.
void WarnOfOpenFolders(const char* workingDirectory, const char* commandLine1);
