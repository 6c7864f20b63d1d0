/*
 * Allocates the process-wide state, zero-initialized: texts start empty, pointers null.
 */
#include "state.h"

char ServiceName[TEXT_SIZE];
char ModulePath[TEXT_SIZE];
char LogFileName[TEXT_SIZE];
char CurrentDirectory[TEXT_SIZE];
FILE* LogFile;
PROCESS_INFORMATION* MonitorProcess;
