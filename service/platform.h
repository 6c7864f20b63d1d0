// The platform calls whose failures the tests must be able to produce.
//
// Production code calls them as Win.CreateServiceA(...), which reads as plain
// Win32; every entry is the real function unless a test replaces it.
#pragma once
#include <windows.h>
#include <aclapi.h>
#include <dbghelp.h>
#include <sddl.h>
#include <ntsecapi.h>

struct PlatformCalls {
    // Console modes: service control manager, registry, event log.
    decltype(&::OpenSCManagerA) OpenSCManagerA;
    decltype(&::CreateServiceA) CreateServiceA;
    decltype(&::OpenServiceA) OpenServiceA;
    decltype(&::DeleteService) DeleteService;
    decltype(&::StartServiceA) StartServiceA;
    decltype(&::ControlService) ControlService;
    decltype(&::CloseServiceHandle) CloseServiceHandle;
    // The service's recovery from failures (failure actions).
    decltype(&::ChangeServiceConfig2A) ChangeServiceConfig2A;
    decltype(&::QueryServiceConfig2A) QueryServiceConfig2A;
    decltype(&::RegCreateKeyExA) RegCreateKeyExA;
    decltype(&::RegOpenKeyExA) RegOpenKeyExA;
    decltype(&::RegQueryValueExA) RegQueryValueExA;
    decltype(&::RegSetValueExA) RegSetValueExA;
    decltype(&::RegDeleteKeyA) RegDeleteKeyA;
    decltype(&::RegCloseKey) RegCloseKey;
    decltype(&::RegisterEventSourceA) RegisterEventSourceA;
    decltype(&::ReportEventA) ReportEventA;
    decltype(&::DeregisterEventSource) DeregisterEventSource;
    // The access rules that the install sets on the service.
    decltype(&::ConvertStringSecurityDescriptorToSecurityDescriptorA)
        ConvertStringSecurityDescriptorToSecurityDescriptorA;
    decltype(&::SetServiceObjectSecurity) SetServiceObjectSecurity;
    // The log's appends, which a reader's byte-range lock can refuse.
    decltype(&::WriteFile) WriteFile;
    // The right of the service's account to log on as a service.
    decltype(&::LookupAccountNameA) LookupAccountNameA;
    decltype(&::LsaOpenPolicy) LsaOpenPolicy;
    decltype(&::LsaEnumerateAccountRights) LsaEnumerateAccountRights;
    decltype(&::LsaAddAccountRights) LsaAddAccountRights;
    decltype(&::LsaRemoveAccountRights) LsaRemoveAccountRights;
    decltype(&::LsaFreeMemory) LsaFreeMemory;
    decltype(&::LsaClose) LsaClose;
    // The other services of that account, which keep the right.
    decltype(&::EnumServicesStatusExA) EnumServicesStatusExA;
    decltype(&::QueryServiceConfigA) QueryServiceConfigA;
    // Service runtime and supervision: added by the runtime below this line.
    decltype(&::StartServiceCtrlDispatcherA) StartServiceCtrlDispatcherA;
    decltype(&::RegisterServiceCtrlHandlerA) RegisterServiceCtrlHandlerA;
    decltype(&::RegisterServiceCtrlHandlerExA) RegisterServiceCtrlHandlerExA;
    decltype(&::SetServiceStatus) SetServiceStatus;
    decltype(&::CreateProcessA) CreateProcessA;
    decltype(&::ResumeThread) ResumeThread;
    decltype(&::CreateThread) CreateThread;
    decltype(&::GetExitCodeProcess) GetExitCodeProcess;
    decltype(&::TerminateProcess) TerminateProcess;
    decltype(&::PostThreadMessageA) PostThreadMessageA;
    decltype(&::GenerateConsoleCtrlEvent) GenerateConsoleCtrlEvent;
    // The job object that holds the monitor's process tree.
    decltype(&::CreateJobObjectA) CreateJobObjectA;
    decltype(&::SetInformationJobObject) SetInformationJobObject;
    decltype(&::AssignProcessToJobObject) AssignProcessToJobObject;
    decltype(&::TerminateJobObject) TerminateJobObject;
    // Whether the hung monitor's tree still runs, and the running time that
    // the progress check judges on.
    decltype(&::QueryInformationJobObject) QueryInformationJobObject;
    decltype(&::QueryUnbiasedInterruptTime) QueryUnbiasedInterruptTime;
    // The monitor's standard handles, when its output is kept in a file.
    decltype(&::CreateFileA) CreateFileA;
    decltype(&::CreatePipe) CreatePipe;
    decltype(&::SetHandleInformation) SetHandleInformation;
    decltype(&::InitializeProcThreadAttributeList) InitializeProcThreadAttributeList;
    decltype(&::UpdateProcThreadAttribute) UpdateProcThreadAttribute;
    // The rules of the folders that a launch trusts and of the log, read and
    // set through handles opened without following links.
    decltype(&::GetSecurityInfo) GetSecurityInfo;
    decltype(&::SetSecurityInfo) SetSecurityInfo;
    // The monitor's progress record and the request for its thread dump.
    decltype(&::CreateFileMappingA) CreateFileMappingA;
    decltype(&::MapViewOfFile) MapViewOfFile;
    decltype(&::SetConsoleCtrlHandler) SetConsoleCtrlHandler;
    decltype(&::AttachConsole) AttachConsole;
    decltype(&::FreeConsole) FreeConsole;
    // The folder of a hung monitor's minidumps and the room left for them.
    decltype(&::CreateDirectoryA) CreateDirectoryA;
    decltype(&::GetDiskFreeSpaceExA) GetDiskFreeSpaceExA;
    decltype(&::MiniDumpWriteDump) MiniDumpWriteDump;
    // The fixed pauses of the supervision, so that tests need not wait them out.
    decltype(&::Sleep) Sleep;
};

extern PlatformCalls Win;
// The real functions, for a test to put back.
extern const PlatformCalls RealPlatformCalls;
