// Who may write in the folders that a launch of the monitor trusts: its
// working directory (home of the stop file, searched first for the monitor's
// program and for the DLLs that zellib loads) and the folder of its program.
#pragma once
#include <windows.h>

// The group of ordinary users (Users, Authenticated Users, Everyone,
// Interactive) that the list lets write or create files, in the folder or in
// what it holds, or change the list; the first one found, or null. A null
// list lets everyone do everything.
const char* OpenTo(PACL dacl);

// Writes one warning entry and one warning event for each of the two folders
// whose rules are open to such a group; the launch goes on. A folder whose
// rules cannot be read, or a program that cannot be found, is passed over.
// Called with the working directory current, as the launch finds the program.
void WarnOfOpenFolders(const char* workingDirectory, const char* commandLine1);
