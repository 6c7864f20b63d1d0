// What a launch of the monitor trusts: its working directory (home of the
// stop file, searched for the monitor's program and for the DLLs that zellib
// loads), the folder of its program and the program file, and the folders
// of the PATH it inherits.
#pragma once
#include <windows.h>

// Judges, with the monitor's directory current (the working directory, or the
// service's own folder where that could not be made current), that directory
// (the service's own account may write in it), the folder of the monitor's
// program and the program file by the judgement of folder_trust.h. One that
// fails gives one entry and one event that name it and why: an error, and
// false, so that the monitor is not started; with allowOpen a warning, and
// the launch goes on. A missing folder, or a program that cannot be found, is
// passed over. Then every folder of PATH that fails gives a warning entry
// and event, and the launch goes on. Called as the launch finds the program.
bool JudgeLaunchFolders(const char* commandLine1, bool allowOpen);
