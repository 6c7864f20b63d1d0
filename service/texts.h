// Every text that ZelService prints, logs or writes as an event, in one place,
// so that each can be held against what administrators and their tools expect
// and the tests can use the same names.
#pragma once

// ---- Console modes: frame, registry and event log, install and remove, control requests.

const char VERSION_TEXT[] = "1.004";

// Usage, each line printed by its own formatted print.
const char USAGE_VERSION[] = "ZelService manager (v. %s).\n";
const char USAGE_TITLE[] = "Usage:\n\n";
const char USAGE_INSTALL[] = "Install the service:\n";
const char USAGE_INSTALL_1[] =
    "ZelService -i <service_name> <\"display_name\"> <\"executable\"> <\"working_directory\">\n";
const char USAGE_INSTALL_2[] =
    "              {<account name>|<LocalSystem>} {<userpasswd>|<'NULL'>} <QORINSTANCE name>\n";
const char USAGE_INSTALL_3[] = "              [<1-st parm.>...<7-th parm.>]\n";
const char USAGE_REMOVE[] = "ZelService -u <service_name> : uninstalls the service\n";
const char USAGE_RUN[] = "ZelService -r <service_name> : runs the service\n";
const char USAGE_STOP[] = "ZelService -s <service_name> : stops the service\n\n";
const char USAGE_RETURNS[] = "Returns: '%d' - error code, '%d' - OK code\n";
const char USAGE_LOG[] = "ZelService.log : log file\n";

// Echo lines on standard output.
const char ECHO_SERVICE_NAME[] = "Service name      : %s\n";
const char ECHO_DISPLAY_NAME[] = "Display name      : %s \n";
const char ECHO_USER_LOGIN[] = "User login        : %s \n";
const char ECHO_PASSWORD[] = "User password     : *********\n";
const char ECHO_EXECUTABLE[] = "Executable module : %s\n";
const char ECHO_WORKING_DIRECTORY[] = "Working directory : %s\n";
const char ECHO_INSTANCE[] = "Qor instance name : %s\n";
const char ECHO_FIRST_PARAMETERS[] = "First parameters  : %s\n";
const char ECHO_SECOND_PARAMETERS[] = "Second parameters : %s\n";
const char WRONG_ARGUMENT_COUNT[] = "Number of arguments (%d) is wrong.\n\n";
// -i takes seven parameters; those after them are named once on the console
// and once in the log (%s: each in single quotes), and not used.
const char IGNORED_ARGUMENTS[] = "The arguments after the seventh parameter are ignored: %s\n";
const char LOG_IGNORED_ARGUMENTS[] =
    "Service wrapper: The arguments after the seventh parameter are ignored: %s\n";

// A text that does not fit its 600-character buffer: refused before anything
// is written. %s names the text; the log line adds the usual prefix.
const char TOO_LONG[] = "%s is longer than 600 characters; nothing has been done.\n";
const char LOG_TOO_LONG[] = "Service wrapper: %s is longer than 600 characters; nothing has been done.\n";
const char WHAT_SERVICE_NAME[] = "The service name";
const char WHAT_DISPLAY_NAME[] = "The display name";
const char WHAT_EXECUTABLE[] = "The executable (quoted)";
const char WHAT_WORKING_DIRECTORY[] = "The working directory";
const char WHAT_ACCOUNT[] = "The account";
const char WHAT_PASSWORD[] = "The password";
const char WHAT_INSTANCE[] = "The instance name";
const char WHAT_FIRST_GROUP[] = "The first parameter group";
const char WHAT_SECOND_GROUP[] = "The second parameter group";
const char WHAT_COMMAND_LINE_1[] = "CommandLine1 (executable and first parameter group)";
const char WHAT_BINARY_PATH[] = "The service binary path";
const char WHAT_PROGRAM_PATH[] = "The program's own path";
const char WHAT_MESSAGE_FILE[] = "The event message file path";
const char WHAT_KEY_PATH[] = "A registry key path of the service";

// Frame.
// The event source of a log entry that could not be written before the
// service's name is known.
const char PROGRAM_EVENT_SOURCE[] = "ZelService";
// The log could not be opened (an event of our own, once per run, before the
// entries that go to the event log instead): the file, then the error code.
const char EVENT_LOG_NOT_OPENED[] =
    "Unable to open log file '%s', error code = %X; the entries of this run are written to the event log "
    "instead.";
const char LOG_NO_CURRENT_DIRECTORY[] = "Service wrapper: Can't Get Current Directory '_tgetcwd().'\n";

// Event source.
const char LOG_EVENT_KEY_NOT_CREATED[] =
    "Service wrapper: Registry folder for event messaging could not be created.\n";
const char LOG_EVENT_MESSAGE_FILE_NOT_SET[] =
    "Service wrapper: Unable to create/set registry value (message DLL name).\n";
const char LOG_EVENT_TYPES_NOT_SET[] =
    "Service wrapper: Unable to create/set registry value (DWORD message types supported).\n";
const char LOG_EVENT_KEY_NOT_DELETED[] =
    "Service wrapper: Registry folder for event messaging could not be deleted.\n";

// Registry layout.
const char SERVICE_KEY_FORMAT[] = "SYSTEM\\CurrentControlSet\\Services\\%s";
const char PARAMETERS_KEY_FORMAT[] = "SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters";
const char EVENT_SOURCE_KEY_PREFIX[] = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\";
const char MESSAGE_FILE_NAME[] = "Zelmsg.dll";
const char KEY_CLASS[] = "LocalSystem";
const char VALUE_DESCRIPTION[] = "Description";
const char VALUE_COMMAND_LINE_1[] = "CommandLine1";
const char VALUE_COMMAND_LINE_2[] = "CommandLine2";
const char VALUE_WORKING_DIRECTORY[] = "WorkingDirectory";
const char VALUE_QOR_INSTANCE[] = "QorInstance";
const char VALUE_EVENT_MESSAGE_FILE[] = "EventMessageFile";
const char VALUE_TYPES_SUPPORTED[] = "TypesSupported";
const char DESCRIPTION_TEXT[] = "Starts Moravex Zel monitor";
const char EMPTY_MARKER[] = "<empty>";

// Install and remove.
const char LOG_EVENT_SOURCE_NOT_CREATED[] =
    "Service wrapper: Event viewer registry data could not be created.\n";
const char LOG_OPEN_SCM_FAILED[] = "Service wrapper: OpenSCManager failed, error code = %X\n";
const char LOG_CREATE_FAILED[] =
    "Service wrapper: Failed to create service '%s' due to system CreateService() procedure.\n";
const char LOG_CREATE_ERROR[] = "Service wrapper: CreateService error code '%d', message: %s.\n";
const char LOG_INSTALLED[] = "Service wrapper: Service %s has been successfully installed.\n";
const char EVENT_INSTALLED[] = "Service has been successfully installed.";
const char LOG_DESCRIPTION_KEY_FAILED[] =
    "Service wrapper: Registry folder with service description could not be created.\n";
const char LOG_DESCRIPTION_FAILED[] =
    "Service wrapper: Registry parameter Description could not be created.\n";
const char LOG_PARAMETERS_KEY_FAILED[] = "Service wrapper: Registry folder could not be created.\n";
const char LOG_COMMAND_LINE_1_FAILED[] =
    "Service wrapper: Registry parameter CommandLine_1 could not be created.\n";
const char LOG_COMMAND_LINE_2_FAILED[] =
    "Service wrapper: Registry parameter CommandLine_2 could not be created.\n";
const char LOG_WORKING_DIRECTORY_FAILED[] =
    "Service wrapper: Registry parameter WorkingDirectory could not be created.\n";
const char LOG_QOR_INSTANCE_FAILED[] =
    "Service wrapper: Registry parameter QorInstance could not be created.\n";
const char LOG_OPEN_SERVICE_FOR_REMOVAL_FAILED[] =
    "Service wrapper: System OpenService() method failed; Service error code = %X\n";
// The service's recovery, set after its creation (an entry of our own): a
// refused call leaves the service installed; %s names the call.
const char LOG_RECOVERY_FAILED[] =
    "Service wrapper: %s failed, error code = %X; the Service Control Manager may not restart the "
    "service when the Zel monitor fails.\n";
const char CALL_SET_FAILURE_ACTIONS[] = "ChangeServiceConfig2(SERVICE_CONFIG_FAILURE_ACTIONS)";
const char CALL_SET_FAILURE_ACTIONS_FLAG[] = "ChangeServiceConfig2(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG)";
const char LOG_REMOVED[] = "Service wrapper: Service %s has been successfully removed.\n";
const char LOG_REMOVE_FAILED[] =
    "Service wrapper: Failed to remove service %s due to system DeleteService() procedure.\n";

// The service's access rules (an entry of our own), set right after its
// creation. When they cannot be set the service is removed again and the
// install fails; %s names the failed call.
const char LOG_ACCESS_RULES_FAILED[] =
    "Service wrapper: %s failed, error code = %X; the service has been removed again and is not "
    "installed.\n";
const char CALL_CONVERT_ACCESS_RULES[] = "ConvertStringSecurityDescriptorToSecurityDescriptor";
const char CALL_SET_ACCESS_RULES[] = "SetServiceObjectSecurity";

// The right of a user account to log on as a service (entries of our own):
// granted by the install unless held already, recorded in the Parameters
// value below, and taken back by the removal only where it was recorded. A
// failure leaves the installation or the removal standing; %s names the
// failed call, then the account as typed (at the removal, its SID).
const char VALUE_LOGON_RIGHT_ADDED[] = "LogonRightAdded";
const char LOG_LOGON_RIGHT_GRANTED[] =
    "Service wrapper: The account %s has been granted the right to log on as a service "
    "(SeServiceLogonRight).\n";
const char LOG_LOGON_RIGHT_HELD[] =
    "Service wrapper: The account %s holds the right to log on as a service already.\n";
const char LOG_LOGON_RIGHT_FAILED[] =
    "Service wrapper: %s failed, error code = %X; the account %s may lack the right to log on as a "
    "service (SeServiceLogonRight), without which the service does not start.\n";
const char LOG_LOGON_RIGHT_NOT_RECORDED[] =
    "Service wrapper: Registry parameter LogonRightAdded could not be created; the removal will not "
    "take back the right to log on as a service.\n";
const char LOG_LOGON_RIGHT_TAKEN_BACK[] =
    "Service wrapper: The right to log on as a service that the install gave %s has been taken back.\n";
const char LOG_LOGON_RIGHT_KEPT[] =
    "Service wrapper: The right to log on as a service that the install gave %s stays: service %s "
    "runs under the same account.\n";
const char LOG_LOGON_RIGHT_NOT_TAKEN_BACK[] =
    "Service wrapper: %s failed, error code = %X; the right to log on as a service that the install "
    "gave %s stays.\n";
const char CALL_LOOKUP_ACCOUNT[] = "LookupAccountName";
const char CALL_LSA_OPEN_POLICY[] = "LsaOpenPolicy";
const char CALL_LSA_ENUMERATE_RIGHTS[] = "LsaEnumerateAccountRights";
const char CALL_LSA_ADD_RIGHTS[] = "LsaAddAccountRights";
const char CALL_LSA_REMOVE_RIGHTS[] = "LsaRemoveAccountRights";
const char CALL_CONVERT_SID[] = "ConvertStringSidToSid";
// The calls that list the services of an account, which keep its right.
const char CALL_ENUM_SERVICES[] = "EnumServicesStatusEx";
const char CALL_OPEN_SERVICE[] = "OpenService";
const char CALL_QUERY_SERVICE_CONFIG[] = "QueryServiceConfig";
// The service's account let in to append to the log (an entry of our own);
// %s: the failed call, then the account as typed.
const char LOG_LOG_ACCESS_FAILED[] =
    "Service wrapper: %s failed, error code = %X; the account %s may be unable to write this log.\n";
const char CALL_GET_FILE_RULES[] = "GetSecurityInfo";
const char CALL_CHANGE_FILE_RULES[] = "SetEntriesInAcl";
const char CALL_SET_FILE_RULES[] = "SetSecurityInfo";

// Texts of a failed service creation, by Win32 error code.
const char CREATE_ERROR_5[] =
    "The handle to the SCM database does not have the SC_MANAGER_CREATE_SERVICE access right";
const char CREATE_ERROR_6[] =
    "The handle to the specified service control manager database is invalid";
const char CREATE_ERROR_87[] = "A parameter that was specified is invalid";
const char CREATE_ERROR_123[] = "The specified service name is invalid";
const char CREATE_ERROR_1057[] =
    "The user account name specified in the lpServiceStartName parameter does not exist";
const char CREATE_ERROR_1059[] = "A circular service dependency was specified";
const char CREATE_ERROR_1073[] = "The specified service already exists in this database";
const char CREATE_ERROR_1078[] =
    "The display name already exists in the service control manager database either as a "
    "service name or as another display name";
const char CREATE_ERROR_UNKNOWN[] = "Unknown service creation error";

// Start and stop requests.
const char LOG_RAN[] = "Service wrapper: Ran service %s.\n";
const char LOG_RUN_FAILED[] = "Service wrapper: Failed to run service %s.\n";
const char LOG_KILLED[] = "Service wrapper: Killed service %s.\n";
const char LOG_KILL_FAILED[] = "Service wrapper: Failed to kill service %s.\n";
const char LOG_RUN_OPEN_SCM_FAILED[] =
    "Service wrapper: OpenSCManager '%s' failed; Service error code = %X\n";
const char LOG_RUN_OPEN_SERVICE_FAILED[] =
    "Service wrapper: OpenService '%s' handle failed; Service error code = %X\n";
const char LOG_START_SERVICE_FAILED[] =
    "Service wrapper: StartService '%s' failed; Service error code = %X\n";
const char EVENT_RUN_OPEN_SCM_FAILED[] =
    "Could not open service control manager in module RunService.";
const char EVENT_RUN_OPEN_SERVICE_FAILED[] = "Could not open service handler in module RunService.";
const char EVENT_START_SERVICE_FAILED[] =
    "Could not change service status to SERVICE_RUNNING in module RunService.";
const char LOG_KILL_OPEN_SERVICE_FAILED[] =
    "Service wrapper: OpenService '%s' failed, error code = %X\n";
const char LOG_CONTROL_SERVICE_FAILED[] =
    "Service wrapper: ControlService '%s' failed, error code = %X\n";

// ---- Service runtime and supervision: added by the runtime below this line.

// Service mode.
const char LOG_DISPATCHER_FAILED[] =
    "Service wrapper: StartServiceCtrlDispatcher failed, error code = %X\n";
const char LOG_REGISTER_HANDLER_FAILED[] =
    "Service wrapper: RegisterServiceCtrlHandler '%s' failed; Service error code = %X\n";
const char EVENT_REGISTER_HANDLER_FAILED[] =
    "Could not register Service Control Handler in module ServiceMain.";
const char EVENT_MONITOR_NOT_STARTED[] = "Could not start Zel monitor executable process.";
const char LOG_RUNNING_REPORT_FAILED[] = "Service wrapper: SetServiceStatus '%s' failed, error code = %X\n";
const char EVENT_RUNNING_REPORT_FAILED[] =
    "Could not change service status to SERVICE_RUNNING in module ServiceMain.";
const char LOG_UNRECOGNIZED_OPCODE[] = "Service wrapper: Unrecognized opcode %X\n";
const char EVENT_UNRECOGNIZED_OPCODE[] =
    "Unrecognized SERVICE_CONTROL_CODE retrieved in module ServiceHandler.";
const char LOG_HANDLER_REPORT_FAILED[] = "Service wrapper: SetServiceStatus failed, error code = %X\n";
const char EVENT_HANDLER_REPORT_FAILED[] =
    "Could not change requested service status in module ServiceHandler.";

// Service status.
const char LOG_STOPPED[] = "Service wrapper: Service has been stopped successfully.\n";
const char LOG_STOPPED_REPORT_FAILED[] =
    "Service wrapper: Could not change service status to STOPPED due to System "
    "SetServiceStatus() or Zel Monitor has been already stopped.\n";

// Monitor supervision.
const char LOG_NO_COMMAND_LINE_1[] = "Service wrapper: Cannot locate CommandLine_1 registry information.\n";
const char LOG_NO_COMMAND_LINE_2[] = "Service wrapper: Cannot locate CommandLine_2 registry information.\n";
const char LOG_NO_WORKING_DIRECTORY[] =
    "Service wrapper: Cannot locate Working_Directory registry information.\n";
const char LOG_NO_QOR_INSTANCE[] = "Service wrapper: Cannot locate Qor_Instance registry information.\n";
// The composed command line and the environment assignment have fixed room;
// what does not fit ends the launch instead of being cut.
const char LOG_COMMAND_LINE_TOO_LONG[] =
    "Service wrapper: Command line of CommandLine_1 and CommandLine_2 is longer than 1199 "
    "characters; the program has not been started.\n";
const char LOG_QOR_INSTANCE_TOO_LONG[] =
    "Service wrapper: Qor_Instance registry information is longer than 588 characters; the "
    "program has not been started.\n";
const char LOG_CHANGE_DIRECTORY_FAILED[] = "Service wrapper: Unable to change working directory to %s.\n";
const char EVENT_CHANGE_DIRECTORY_FAILED[] = "Unable to change working directory in module StartProcess.";
const char QOR_INSTANCE_ASSIGNMENT[] = "QORINSTANCE=%s";
const char LOG_START_PROGRAM_FAILED[] =
    "Service wrapper: Failed to start program '%s'; Service error code = %X\n";
const char LOG_STARTED_PROGRAM[] = "Service wrapper: Started program '%s'.\n";
const char LOG_THREAD_NOT_STARTED[] = "Service wrapper: Error starting thread.\n";
const char LOG_EXIT_CODE[] = "Service wrapper: Zel monitor process exit code retrieved: %d.\n";
const char LOG_NO_EXIT_CODE[] = "Service wrapper: Cannot get process exit code.\n";
const char LOG_COMPLETED[] = "Service wrapper: Zel monitor has been successfully completed.\n";
const char EVENT_COMPLETED[] = "Zel monitor has been successfully completed.";
const char LOG_COMPLETED_WITH_CODE[] =
    "Service wrapper: Zel Monitor has been completed. Please, refer to Zel log messages.\n";
const char EVENT_COMPLETED_WITH_CODE[] =
    "Zel monitor has been completed. Please, refer to Zel log messages.";
const char LOG_THREAD_TERMINATED[] = "Service wrapper: Thread terminated.\n";
const char LOG_PROCESS_TERMINATED[] = "Service wrapper: Process terminated.\n";
const char STOP_FILE_NAME[] = "Zelmonit.stp";
const char LOG_STOP_FILE_NOT_REMOVED[] = "Service wrapper: Unable to remove stopping file '%s'.\n";

// The monitor's job object (an entry of our own): the monitor's whole process tree
// ends with it. When the job cannot be made or the monitor not put in it, the
// launch goes on without it; %s names the failed call.
const char LOG_JOB_FAILED[] =
    "Service wrapper: %s failed, error code = %X; processes started by the Zel monitor will not be "
    "ended with it.\n";
const char CALL_CREATE_JOB[] = "CreateJobObject";
const char CALL_SET_JOB_LIMITS[] = "SetInformationJobObject";
const char CALL_ASSIGN_TO_JOB[] = "AssignProcessToJobObject";

// The monitor's output kept in a file (entries of our own): the Parameters
// values that ask for it, the line that begins each launch's part of the file,
// and what is logged when the output cannot be kept. %s is the file as named
// in OutputFile.
const char VALUE_OUTPUT_FILE[] = "OutputFile";
const char VALUE_OUTPUT_LIMIT_KB[] = "OutputLimitKB";
const char OUTPUT_ROTATED_SUFFIX[] = ".1";
const char OUTPUT_NULL_DEVICE[] = "NUL";
const char OUTPUT_LAUNCH_LINE[] = "%04u-%02u-%02u %02u:%02u:%02u Service wrapper: Zel monitor started.\r\n";
const char LOG_OUTPUT_NOT_KEPT[] =
    "Service wrapper: Unable to open output file '%s', error code = %X; the Zel monitor is started "
    "without its output kept.\n";
// A link or a junction on the file's path (or a file of more than one name),
// which the capture never follows; the second %s is where it lies.
const char LOG_OUTPUT_ON_LINK[] =
    "Service wrapper: Output file '%s' lies behind a link or junction at '%s'; the Zel monitor is "
    "started without its output kept.\n";
// A path of another form than C:\... or \\server\share\... (\\?\..., \\.\...).
const char LOG_OUTPUT_PATH_FORM[] =
    "Service wrapper: Output file '%s' is not a path of the form C:\\... or \\\\server\\share\\...; the "
    "Zel monitor is started without its output kept.\n";
const char LOG_OUTPUT_LOST[] =
    "Service wrapper: Unable to write output file '%s', error code = %X; the Zel monitor's output "
    "is discarded until its next launch.\n";

// What a launch trusts (entries and events of our own): the working directory
// (or the service's own folder, where the monitor starts when the working
// directory cannot be made current) and the folder of the monitor's program,
// when a level of their path fails the judgement of folder_trust.h, and the
// program file itself. %s: the folder, the level, why; the file, why. Refused
// (an error event, the monitor is not started) unless the Parameters value
// AllowOpenFolders is 1, which makes them warnings and lets the launch go on.
const char VALUE_ALLOW_OPEN_FOLDERS[] = "AllowOpenFolders";
const char LOG_FOLDER_OPEN[] =
    "Service wrapper: Folder '%s' can be changed by others than the administrators and the "
    "service's account: '%s' %s. The Zel monitor is started all the same.\n";
const char EVENT_FOLDER_OPEN[] =
    "Folder '%s' can be changed by others than the administrators and the service's account: "
    "'%s' %s. The Zel monitor is started all the same.";
const char LOG_FOLDER_REFUSED[] =
    "Service wrapper: Folder '%s' can be changed by others than the administrators and the "
    "service's account: '%s' %s. The Zel monitor has not been started.\n";
const char EVENT_FOLDER_REFUSED[] =
    "Folder '%s' can be changed by others than the administrators and the service's account: "
    "'%s' %s. The Zel monitor has not been started.";
const char LOG_PROGRAM_OPEN[] =
    "Service wrapper: Program file '%s' can be changed by others than the administrators: it %s. The "
    "Zel monitor is started all the same.\n";
const char EVENT_PROGRAM_OPEN[] =
    "Program file '%s' can be changed by others than the administrators: it %s. The Zel monitor is "
    "started all the same.";
const char LOG_PROGRAM_REFUSED[] =
    "Service wrapper: Program file '%s' can be changed by others than the administrators: it %s. The "
    "Zel monitor has not been started.\n";
const char EVENT_PROGRAM_REFUSED[] =
    "Program file '%s' can be changed by others than the administrators: it %s. The Zel monitor has "
    "not been started.";
// A folder of the PATH that the monitor inherits, when it fails the same
// judgement: a warning at each launch, which goes on. %s: the folder, the level, why.
const char LOG_PATH_FOLDER_OPEN[] =
    "Service wrapper: Folder '%s' of the Zel monitor's PATH can be changed by others than the "
    "administrators: '%s' %s. Programs and DLLs that the monitor looks for there could be planted.\n";
const char EVENT_PATH_FOLDER_OPEN[] =
    "Folder '%s' of the Zel monitor's PATH can be changed by others than the administrators: '%s' %s. "
    "Programs and DLLs that the monitor looks for there could be planted.";

// The check that the monitor makes progress (entries and an event of our own):
// the Parameters value that turns it on, the two kinds of hang (%lu: how many
// seconds), and the event's text, the same without the prefix.
const char VALUE_HANG_TIMEOUT[] = "HangTimeout";
const char PROGRESS_ASSIGNMENT[] = "ZEL_PROGRESS_HANDLE=%llu";
const char PROGRESS_REMOVAL[] = "ZEL_PROGRESS_HANDLE=";
const char LOG_NO_PROGRESS[] = "Service wrapper: Zel monitor made no progress for %lu s\n";
const char LOG_CALL_NOT_RETURNED[] =
    "Service wrapper: Zel monitor: a native call on thread %lu has not returned for %lu s\n";
const char EVENT_NO_PROGRESS[] = "Zel monitor made no progress for %lu s";
const char EVENT_CALL_NOT_RETURNED[] = "Zel monitor: a native call on thread %lu has not returned for %lu s";
const char LOG_PROGRESS_NOT_WATCHED[] =
    "Service wrapper: Unable to make the progress record, error code = %X; the Zel monitor is started "
    "without the check of its progress.\n";
// A hung monitor that could not be asked for its thread dump (a GUI program,
// or a JVM started without a console): %s names the failed call.
const char LOG_NO_THREAD_DUMP[] =
    "Service wrapper: The Zel monitor could not be asked for its thread dump: %s failed, error code = %X.\n";
const char CALL_SET_CONSOLE_HANDLER[] = "SetConsoleCtrlHandler";
const char CALL_ATTACH_CONSOLE[] = "AttachConsole";
const char CALL_SEND_BREAK[] = "GenerateConsoleCtrlEvent";

// A hung monitor's minidumps (entries and events of our own): the Parameters
// value that bounds them, the folder beside the log, each file's name
// (service, UTC time of the hang, process id) and what became of each dump.
const char VALUE_HANG_DUMPS[] = "HangDumps";
const char DUMPS_FOLDER_NAME[] = "dumps";
const char DUMP_FILE_FORMAT[] = "%s\\%s-%04u%02u%02u-%02u%02u%02u-%lu.dmp";
const char DUMP_FILE_PATTERN[] = "%s\\%s-*.dmp";
const char LOG_DUMP_WRITTEN[] = "Service wrapper: Zel monitor: minidump of process %lu written to '%s' (%llu bytes).\n";
const char EVENT_DUMP_WRITTEN[] = "Zel monitor: minidump of process %lu written to '%s' (%llu bytes).";
const char LOG_DUMP_FAILED[] = "Service wrapper: Zel monitor: minidump of process %lu not written, error code = %X.\n";
const char LOG_DUMP_ABANDONED[] = "Service wrapper: Zel monitor: minidump of process %lu abandoned and deleted.\n";
const char LOG_DUMPS_OUT_OF_TIME[] =
    "Service wrapper: Zel monitor: minidumps abandoned after %lu s; the one being written is deleted.\n";
const char LOG_DUMPS_LINK[] = "Service wrapper: Zel monitor: no minidump written: '%s' is a link.\n";
const char LOG_DUMPS_NO_FOLDER[] =
    "Service wrapper: Zel monitor: no minidump written: unable to make folder '%s', error code = %X.\n";
const char LOG_DUMPS_NO_ROOM[] =
    "Service wrapper: Zel monitor: no minidump written: the volume of '%s' has %llu MB free, less than the %llu MB "
    "needed.\n";
const char EVENT_DUMPS_NO_ROOM[] =
    "Zel monitor: no minidump written: the volume of '%s' has %llu MB free, less than the %llu MB needed.";
const char LOG_DUMP_NOT_DELETED[] = "Service wrapper: Unable to delete old minidump '%s', error code = %X.\n";

// The service's history in its Status key (values of our own), written as
// things happen; a write that fails is logged once per launch at most (%s:
// the value, then the error code).
const char STATUS_KEY_FORMAT[] = "SYSTEM\\CurrentControlSet\\Services\\%s\\Status";
const char VALUE_STATUS_STATE[] = "State";
const char VALUE_STATUS_MONITOR_PID[] = "MonitorPid";
const char VALUE_STATUS_MONITOR_STARTED[] = "MonitorStarted";
const char VALUE_STATUS_SERVICE_STARTED[] = "ServiceStarted";
const char VALUE_STATUS_LAUNCHES[] = "Launches";
const char VALUE_STATUS_LAST_END[] = "LastEnd";
const char VALUE_STATUS_LAST_END_REASON[] = "LastEndReason";
const char VALUE_STATUS_LAST_EXIT_CODE[] = "LastExitCode";
const char VALUE_STATUS_TOTAL_LAUNCHES[] = "TotalLaunches";
const char VALUE_STATUS_TOTAL_ENDS_BY_ITSELF[] = "TotalEndsByItself";
const char VALUE_STATUS_TOTAL_HANGS[] = "TotalHangs";
const char VALUE_STATUS_LAST_HANG[] = "LastHang";
const char VALUE_STATUS_LAST_HANG_THREAD[] = "LastHangThread";
const char VALUE_STATUS_LAST_DUMP[] = "LastDump";
const char STATE_RUNNING[] = "running";
const char STATE_PAUSED[] = "paused";
const char STATE_STOPPING[] = "stopping";
const char STATE_STOPPED[] = "stopped";
const char LOG_STATUS_NOT_WRITTEN[] =
    "Service wrapper: Unable to write %s under the service's Status key, error code = %lX; further "
    "failures are not logged until the next launch of the Zel monitor.\n";
// -i makes the key with its access list: any user reads, the administrators
// and the service's account write.
const char STATUS_KEY_RULES[] = "D:P(A;;KA;;;SY)(A;;KA;;;BA)(A;;KR;;;BU)";
const char STATUS_KEY_ACCOUNT_RULE[] = "(A;;0x2001f;;;%s)";
const char LOG_STATUS_KEY_FAILED[] =
    "Service wrapper: %s failed, error code = %X; the service's Status key has not been made.\n";
const char CALL_CREATE_STATUS_KEY[] = "RegCreateKeyEx(Status)";

// A stop at the system's shutdown (entries and an event of our own), when
// the Parameters value StopAtShutdown (seconds) asks for it: the pre-shutdown
// time-out that the service sets at its start, and the stop itself.
const char VALUE_STOP_AT_SHUTDOWN[] = "StopAtShutdown";
const char LOG_PRESHUTDOWN_TIMEOUT_FAILED[] =
    "Service wrapper: %s failed, error code = %X; at a shutdown Windows waits for the service only as "
    "long as its pre-shutdown time-out already says.\n";
const char CALL_OPEN_SCM_FOR_TIMEOUT[] = "OpenSCManager";
const char CALL_OPEN_SERVICE_FOR_TIMEOUT[] = "OpenService";
const char CALL_SET_PRESHUTDOWN_TIMEOUT[] = "ChangeServiceConfig2(SERVICE_CONFIG_PRESHUTDOWN_INFO)";
const char LOG_SHUTDOWN_STOP[] =
    "Service wrapper: The system is shutting down; the Zel monitor is stopped as at a stop request.\n";
const char LOG_SHUTDOWN_STOPPED[] = "Service wrapper: The Zel monitor has been stopped for the system's shutdown.\n";
const char EVENT_SHUTDOWN_STOPPED[] = "The Zel monitor has been stopped for the system's shutdown.";
