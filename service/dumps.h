// The native evidence of a hung monitor: a minidump of each process of its
// tree, written into the service's own folder beside its log before the tree
// is ended; only the dumps of the latest HangDumps hangs are kept.
#pragma once
#include <windows.h>

// The folder's list: SYSTEM and the administrators only, since a dump holds
// the monitor's memory; its files inherit it.
const char DUMPS_FOLDER_RULES[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// How long the dumps of one hang may take in all.
const DWORD HANG_DUMPS_BOUND_MS = 30000;

// Writes the dumps of the hung monitor (the process monitor, id monitorId)
// and of the other processes of its job (null: none), at most 4 in all, and
// waits for them at most HANG_DUMPS_BOUND_MS. Every outcome is logged. Nothing
// is written with HangDumps 0. Returns WAIT_OBJECT_0 + 1 when stopSignal
// ended the wait: the stop goes on, and the dump under way is abandoned.
DWORD WriteHangDumps(HANDLE monitor, DWORD monitorId, HANDLE job, HANDLE stopSignal);

// The folder beside the log, made with the list above when missing, held open
// as itself in *held. False, logged, when it cannot be made or is a link.
bool OpenDumpsFolder(char* folder, size_t folderSize, HANDLE* held);

// Deletes the dumps of the oldest hangs so that kept - 1 remain beside the
// next; *largest: the size of the largest dump left.
void TrimDumps(const char* folder, DWORD kept, ULONGLONG* largest);
