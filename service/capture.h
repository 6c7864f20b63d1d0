// The monitor's standard output and error kept in a file of bounded size, when
// the Parameters value OutputFile names one. The monitor writes into a pipe and
// a thread of the service copies from it into the file, so that the file can
// start anew at its limit while the monitor runs, and a disk slower than the
// monitor slows the monitor (its pipe fills), never the service's controls.
#pragma once
#include "state.h"

#include <windows.h>

// What one launch hands the monitor. Zeroed by OpenCapture; without capture
// every handle stays null and the launch is the plain one.
struct CaptureLaunch {
    char file[TEXT_SIZE];   // OutputFile as named, for the log
    HANDLE output;          // the pipe's write end: standard output and error
    HANDLE input;           // the null device: standard input
    HANDLE pipe;            // the pipe's read end, for the copying thread
    // The only handles the monitor inherits: the two above and, with the
    // progress check on, the progress record's section.
    HANDLE inherited[3];
    LPPROC_THREAD_ATTRIBUTE_LIST handleList;
    alignas(8) BYTE handleListRoom[128];
};

// Creates the lock and event once; no file, no copying. Before the dispatcher starts.
void InitCapture();

// Reads OutputFile and OutputLimitKB under keyPath. True when the monitor's
// output is to be kept: the file is open and the monitor's handles are made.
// A name that is not a full path lies in workingDirectory. No link or
// junction on the file's path is followed. False when no file is named, or
// when the capture cannot be set up (logged once, with the file and the error
// code or the link): the launch goes on without it. alsoInherited (or null)
// joins the list of handles that the monitor inherits.
bool OpenCapture(const char* keyPath, const char* workingDirectory, CaptureLaunch* launch,
                 HANDLE alsoInherited);

// Gives the monitor's start-up record the capture's standard handles and the
// list of handles it inherits; the launch then passes EXTENDED_STARTUPINFO_PRESENT.
void SetCaptureStartup(CaptureLaunch* launch, STARTUPINFOEXA* startup);

// The monitor runs: the service lets go of the monitor's ends, writes the
// launch line into the file and starts copying. Nothing without capture.
void BeginCapture(CaptureLaunch* launch);

// The launch failed: everything of its capture is let go.
void DropCapture(CaptureLaunch* launch);

// At the end of service mode: gives the copying a moment to take what the
// ended monitors left in their pipes, then closes the file.
void EndCapture();
