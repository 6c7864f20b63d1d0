// The status record, its lock and the stopped report.
#include "status.h"
#include "history.h"
#include "logfile.h"
#include "platform.h"
#include "texts.h"

SERVICE_STATUS ServiceStatus;
SERVICE_STATUS_HANDLE StatusHandle;

// A mutex rather than a critical section: the control handler waits for it
// together with StoppedReportUnderWay.
static HANDLE StatusLock;
// Set while the watcher makes its stopped report. Under Wine a stopped report
// from another thread blocks until a running control handler returns; a handler
// waiting for the lock held by that report would never return.
static HANDLE StoppedReportUnderWay;

void InitStatus()
{
    if (StatusLock == NULL) {
        StatusLock = CreateMutexA(NULL, FALSE, NULL);
        StoppedReportUnderWay = CreateEventA(NULL, TRUE, FALSE, NULL);
    }
    ResetEvent(StoppedReportUnderWay);
    ZeroMemory(&ServiceStatus, sizeof ServiceStatus);
    StatusHandle = NULL;
}

bool LockStatus()
{
    // The lock comes first: when both are signalled the lock is taken.
    HANDLE objects[2] = {StatusLock, StoppedReportUnderWay};
    return WaitForMultipleObjects(2, objects, FALSE, INFINITE) == WAIT_OBJECT_0;
}

void UnlockStatus()
{
    ReleaseMutex(StatusLock);
}

BOOL ReportStatus()
{
    // Before the report: the stopped report may let the process end.
    HistoryState(ServiceStatus.dwCurrentState);
    return Win.SetServiceStatus(StatusHandle, &ServiceStatus);
}

// With Win32 exit code 0 the service-specific code stays as it is.
static void ReportStopped(DWORD win32ExitCode, DWORD specificExitCode)
{
    ServiceStatus.dwWin32ExitCode = win32ExitCode;
    if (win32ExitCode != NO_ERROR)
        ServiceStatus.dwServiceSpecificExitCode = specificExitCode;
    ServiceStatus.dwCheckPoint = 0;
    ServiceStatus.dwWaitHint = 0;
    ServiceStatus.dwCurrentState = SERVICE_STOPPED;
    if (ReportStatus())
        WriteLog(LOG_STOPPED);
    else
        WriteLog(LOG_STOPPED_REPORT_FAILED);
}

void SetServiceStopped()
{
    if (!LockStatus())
        return;
    ReportStopped(NO_ERROR, 0);
    UnlockStatus();
}

void SetServiceStoppedWithCodes(DWORD win32ExitCode, DWORD specificExitCode)
{
    if (!LockStatus())
        return;
    ReportStopped(win32ExitCode, specificExitCode);
    UnlockStatus();
}

void ReportStopProgress()
{
    if (!LockStatus())
        return;
    if (ServiceStatus.dwCurrentState == SERVICE_STOP_PENDING) {
        ++ServiceStatus.dwCheckPoint;
        ReportStatus();
    }
    UnlockStatus();
}

void SetServiceStoppedByWatcher(DWORD win32ExitCode, DWORD specificExitCode)
{
    SetEvent(StoppedReportUnderWay);
    WaitForSingleObject(StatusLock, INFINITE);
    ReportStopped(win32ExitCode, specificExitCode);
    ResetEvent(StoppedReportUnderWay);
    ReleaseMutex(StatusLock);
}
