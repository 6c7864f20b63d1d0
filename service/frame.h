// The frame every run of ZelService goes through: the module path and the log
// beside the program, the command line and the choice of the mode.
#pragma once

// Steps of the frame before a mode is chosen: module path, log file name and
// the opened log.
void OpenLog(const char* argument0);

// The whole run: argument count and arguments as main receives them; the exit value.
int RunFrame(int argc, char** argv);
