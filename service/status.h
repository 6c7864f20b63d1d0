// The status record reported to the SCM and its handle.
#pragma once
#include <windows.h>

extern SERVICE_STATUS ServiceStatus;
extern SERVICE_STATUS_HANDLE StatusHandle;

void SetServiceStopped();
