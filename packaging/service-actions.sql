# Rows that scripts/pack.sh adds to the package built from zel.wxs, one SQL
# statement a line (msibuild -q). Type bits beside the action's kind: 1024
# in script (deferred), 2048 as the system (no impersonation), 256 rollback,
# 512 commit, 8192 its data kept out of the log, 64 exit code ignored. The
# zelstop actions (type 2: an executable of the Binary table) stop the
# service through ZelService -s and wait for its process to end, or start it
# again through ZelService -r after an upgrade if it ran before, and write
# the service's recovery and its Parameters values. The zelsetup actions
# (type 1: a function of a DLL of the Binary table) are grouped below as
# their source files are (packaging/setup_*.cpp, service_settings.cpp); the
# zelstop actions stand in the group of what they serve. Each action's
# CustomAction row stands with its InstallExecuteSequence row, whose
# condition says when it runs, and the comment that says why; a deferred
# action's data (type 51, setting the property of the action's own name)
# stands right before it. Within a group, the actions follow the sequence.
# No command line holds the password, and every property on one stands in
# double quotes that ZelCheckProperties keeps whole.

# ---- The checks before anything is installed (setup_checks.cpp) ----
# Every refusal says why in the installer's log: the launch conditions are
# judged once more just before LaunchConditions, which logs nothing under
# Wine.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelCheckConditions', 1, 'zelsetup', 'ZelCheckConditions')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelCheckConditions', '', 99)
# The properties of a new service are checked, WORKDIR and MONITOR among
# them.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelCheckProperties', 1, 'zelsetup', 'ZelCheckProperties')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelCheckProperties', 'ZELNEWSERVICE AND NOT REMOVE', 1001)
# A product key that cannot last (batchmark made its parent volatile) is
# refused.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelCheckProductKey', 1, 'zelsetup', 'ZelCheckProductKey')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelCheckProductKey', 'NOT REMOVE', 1004)
# Where no service is installed yet, its properties without SERVICENAME are
# refused rather than dropped.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelCheckServiceName', 1, 'zelsetup', 'ZelCheckServiceName')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelCheckServiceName', 'NOT SERVICENAME AND NOT Installed AND NOT KEPTSERVICE AND NOT REMOVE', 1010)
# RESTARTDELAY, HANGTIMEOUT and HANGDUMPS given: a value that is not a
# number fails the installation before anything is done (a DLL action,
# which says why in the installer's log). Like the actions that set them
# ("The service's settings" below), only where the product is not installed
# yet.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelCheckRestartDelay', 1, 'zelsetup', 'ZelCheckRestartDelay')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelCheckRestartDelay', 'RESTARTDELAY AND NOT Installed', 1450)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelCheckHangTimeout', 1, 'zelsetup', 'ZelCheckHangTimeout')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelCheckHangTimeout', 'HANGTIMEOUT AND NOT Installed', 1451)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelCheckHangDumps', 1, 'zelsetup', 'ZelCheckHangDumps')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelCheckHangDumps', 'HANGDUMPS AND NOT Installed', 1452)

# ---- WORKDIR and the account's rights (setup_workdir.cpp) ----
# At an uninstall, the rights that the install gave the account go with the
# service (ZelCheckOwnService hands over what they were).
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelRevokeAccess', 3073, 'zelsetup', 'ZelRevokeAccess')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelRevokeAccess', 'ZelRevokeAccess AND ZELSERVICE AND REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE AND (NOT OWNERVERSION OR OWNERVERSION = ProductVersion)', 1525)
# WORKDIR and MONITOR judged again, WORKDIR's missing levels made, closed to
# users, and the rights of an account without a password on ZelService.log
# and WORKDIR alone: for every new service, after the files and before the
# service, so that a failing service install takes them back too. The
# rollback removes only the levels that were made, by the record that the
# action keeps of them; a commit action (type 1 + 512 + 1024 + 2048) drops
# the record once the installation has succeeded.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelGrantAccessRollback', 3329, 'zelsetup', 'ZelGrantAccessRollback')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelGrantAccessRollback', 'ZelGrantAccessRollback AND ZELNEWSERVICE AND NOT REMOVE', 4004)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelGrantAccess', 3073, 'zelsetup', 'ZelGrantAccess')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelGrantAccess', 'ZelGrantAccess AND ZELNEWSERVICE AND NOT REMOVE', 4005)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelForgetMadeLevels', 3585, 'zelsetup', 'ZelForgetMadeLevels')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelForgetMadeLevels', 'ZelGrantAccess AND ZELNEWSERVICE AND NOT REMOVE', 4006)

# ---- The service (setup_service.cpp) ----
# The recorded service of an uninstall, an upgrade or a repair is acted on
# only if it runs this product's ZelService.exe.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelCheckOwnService', 1, 'zelsetup', 'ZelCheckOwnService')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelCheckOwnService', 'ZELSERVICE AND KEPTSERVICE AND (NOT REMOVE OR NOT OWNERVERSION OR OWNERVERSION = ProductVersion)', 1002)
# Removal: stop the service (the monitor gets its stop file and grace), then
# remove it; both before the files go. An upgrade installs the newer version
# first (it stops the service it keeps, replaces the files and starts it
# again), then removes this one, which finds the newer one's version as the
# owner (OWNERVERSION) and leaves the service alone. Wine's installer does not
# set UPGRADINGPRODUCTCODE in that removal.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelStopService', 3138, 'zelstop', 'stop "[INSTALLDIR]ZelService.exe" "[ZELSERVICE]"')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelStopService', 'ZELSERVICE AND REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE AND (NOT OWNERVERSION OR OWNERVERSION = ProductVersion)', 1510)
# ZelService -u runs from zelsetup (deferred, as the system) with this
# command line as its data, so that what it logged (a logon right taken back)
# reaches the installer's log before the uninstall deletes ZelService.log.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelRemoveServiceData', 51, 'ZelRemoveService', '"[INSTALLDIR]ZelService.exe" -u "[ZELSERVICE]"')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelRemoveServiceData', 'ZELSERVICE AND REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE AND (NOT OWNERVERSION OR OWNERVERSION = ProductVersion)', 1519)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelRemoveService', 3073, 'zelsetup', 'ZelRemoveService')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelRemoveService', 'ZELSERVICE AND REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE AND (NOT OWNERVERSION OR OWNERVERSION = ProductVersion)', 1520)
# Installation: after the files, with the removal as its rollback (which
# takes the Parameters with it). The rollback runs from the package (the
# installed files may be gone by then); its data: the install folder, which
# ends with a backslash, and the new service's name, which holds none.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelInstallServiceRollbackData', 51, 'ZelInstallServiceRollback', '[INSTALLDIR][ZELNEWSERVICE]')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelInstallServiceRollbackData', 'ZELNEWSERVICE AND NOT REMOVE', 1005)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelInstallServiceRollback', 3329, 'zelsetup', 'ZelInstallServiceRollback')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelInstallServiceRollback', 'ZELNEWSERVICE AND NOT REMOVE', 4010)
# ZelService -i runs from zelsetup (deferred, as the system), in the install
# folder, which is where ZelService registers Zelmsg.dll from, with this
# command line as its data: a failure says why in the installer's log.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelInstallServiceData', 51, 'ZelInstallService', '"[INSTALLDIR]ZelService.exe" -i "[ZELNEWSERVICE]" "[DISPLAYNAME]" "[MONITOR]" "[WORKDIR]" "[ACCOUNT]" "" "[INSTANCE]" [MONITORARGS]')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelInstallServiceData', 'ZELNEWSERVICE AND NOT REMOVE', 1007)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelInstallService', 3073, 'zelsetup', 'ZelInstallService')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelInstallService', 'ZELNEWSERVICE AND NOT REMOVE', 4020)
# Then the Parameters value OutputFile that keeps the monitor's output
# (ZelService -i writes only its own values), unless MONITOROUTPUT is empty:
# from zelsetup (deferred, as the system), its data the new service's name,
# a backslash and MONITOROUTPUT, with no program of its own that prints on
# the installer's console.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelSetMonitorOutputData', 51, 'ZelSetMonitorOutput', '[ZELNEWSERVICE]\[MONITOROUTPUT]')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelSetMonitorOutputData', 'ZELNEWSERVICE AND MONITOROUTPUT AND NOT REMOVE', 1008)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelSetMonitorOutput', 3073, 'zelsetup', 'ZelSetMonitorOutput')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelSetMonitorOutput', 'ZELNEWSERVICE AND MONITOROUTPUT AND NOT REMOVE', 4022)
# The password, handed over by ZelCheckProperties, goes to the service's
# configuration (8192: its data kept out of the log).
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelSetPassword', 11265, 'zelsetup', 'ZelSetPassword')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelSetPassword', 'ZelSetPassword AND ZELNEWSERVICE AND NOT REMOVE', 4025)
# The password leaves the installer's memory once the service is installed:
# Windows keeps it out of the log through MsiHiddenProperties, Wine's
# installer ignores that list and logs every property at the end, the data
# of the last deferred action (CustomActionData) among them.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelForgetPassword', 51, 'PASSWORD', '')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelForgetPassword', 'PASSWORD', 6610)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelForgetPasswordData', 51, 'ZelSetPassword', '')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelForgetPasswordData', 'ZelSetPassword', 6611)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelForgetActionData', 51, 'CustomActionData', '')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelForgetActionData', 'CustomActionData', 6612)
# ZelService's log, written beside it, goes with the product.
INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `FileName`, `DirProperty`, `InstallMode`) VALUES ('ZelServiceLog', 'ZelService', 'ZelService.log', 'INSTALLDIR', 2)

# ---- The service's settings (service_settings.cpp) ----
# Like every action that writes a setting of the service, these run only
# where the product is not installed yet (NOT Installed): a first install,
# or the newer version's install in an upgrade, whose product code is its
# own. A repair or any other maintenance run of the installed product
# changes no setting, whatever properties it is given.
# STOPATSHUTDOWN, DEPENDSON and DELAYEDSTART: checked before anything is
# installed.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelCheckServiceSettings', 1, 'zelsetup', 'ZelCheckServiceSettings')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelCheckServiceSettings', '(STOPATSHUTDOWN OR DEPENDSON OR DELAYEDSTART) AND NOT Installed', 1453)
# HANGDUMPS given: the Parameters value HangDumps (zelstop). Without it
# nothing is written, as with HANGTIMEOUT.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelSetHangDumps', 3074, 'zelstop', 'hangdumps "[INSTALLDIR]ZelService.exe" "[ZELSERVICE]" "[HANGDUMPS]"')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelSetHangDumps', 'HANGDUMPS AND ZELSERVICE AND NOT Installed', 4026)
# HANGTIMEOUT given: the Parameters value HangTimeout (zelstop). Without it
# nothing is written: a new service has none (the check is off, as with 0),
# a kept one keeps its own.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelSetHangTimeout', 3074, 'zelstop', 'hangtimeout "[INSTALLDIR]ZelService.exe" "[ZELSERVICE]" "[HANGTIMEOUT]"')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelSetHangTimeout', 'HANGTIMEOUT AND ZELSERVICE AND NOT Installed', 4027)
# RESTARTDELAY given: the service's recovery with that delay (zelstop).
# Without it, a new service keeps the recovery that ZelService -i sets
# (60 s) and a kept one keeps its own.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelSetRecovery', 3074, 'zelstop', 'recovery "[INSTALLDIR]ZelService.exe" "[ZELSERVICE]" "[RESTARTDELAY]"')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelSetRecovery', 'RESTARTDELAY AND ZELSERVICE AND NOT Installed', 4028)
# STOPATSHUTDOWN, DEPENDSON and DELAYEDSTART set after ZelService -i (a new
# service gets StopAtShutdown 30 unless given) or on the kept service, only
# what is given. The data: StopAtShutdown/DelayedStart/new
# service/service/DependsOn. After the password's action: Wine's SCM drops
# the dependencies at the next change of the configuration.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelSetServiceSettingsData', 51, 'ZelSetServiceSettings', '[STOPATSHUTDOWN]/[DELAYEDSTART]/[ZELNEWSERVICE]/[ZELSERVICE]/[DEPENDSON]')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelSetServiceSettingsData', 'ZELSERVICE AND (ZELNEWSERVICE OR STOPATSHUTDOWN OR DEPENDSON OR DELAYEDSTART) AND NOT Installed', 1454)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelSetServiceSettings', 3073, 'zelsetup', 'ZelSetServiceSettings')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelSetServiceSettings', 'ZELSERVICE AND (ZELNEWSERVICE OR STOPATSHUTDOWN OR DEPENDSON OR DELAYEDSTART) AND NOT Installed', 4029)

# ---- Repair and upgrade (setup_repair.cpp) ----
# A repair (REINSTALL) stops a running service only when it puts back a file
# that the service or its monitor runs (ZELREPLACESRUNNING).
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelCheckRepair', 1, 'zelsetup', 'ZelCheckRepair')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelCheckRepair', 'Installed AND REINSTALL AND ZELSERVICE AND KEPTSERVICE AND NOT REMOVE', 1006)
# The service that an upgrade keeps is stopped for it (zelstop, remembering
# whether it ran), and so is the one a repair keeps where ZelCheckRepair
# says so.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelStopForUpgrade', 3138, 'zelstop', 'stop "[INSTALLDIR]ZelService.exe" "[ZELSERVICE]" remember')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelStopForUpgrade', 'ZELSERVICE AND KEPTSERVICE AND NOT REMOVE AND (NOT Installed OR ZELREPLACESRUNNING)', 1515)
# A kept service (an upgrade, a repair) gets the access rules that
# ZelService -i sets, whenever it was installed.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelSetAccessRulesData', 51, 'ZelSetAccessRules', '[ZELSERVICE]')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelSetAccessRulesData', 'ZELSERVICE AND KEPTSERVICE AND NOT REMOVE', 1003)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelSetAccessRules', 3073, 'zelsetup', 'ZelSetAccessRules')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelSetAccessRules', 'ZelSetAccessRules AND ZELSERVICE AND KEPTSERVICE AND NOT REMOVE', 4029)
# Started again only where it was stopped for the installation: an upgrade,
# or a repair that puts back what it runs (a repair that does not leaves it
# running), its Parameters untouched.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelStartService', 3138, 'zelstop', 'start "[INSTALLDIR]ZelService.exe" "[ZELSERVICE]"')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelStartService', 'ZELSERVICE AND KEPTSERVICE AND NOT REMOVE AND (NOT Installed OR ZELREPLACESRUNNING)', 4030)
# Only the upgrade's own findings are secure. The service's properties are
# not: in a managed installation (a user who is not an administrator,
# elevated by policy or by an advertisement) Windows Installer passes no
# other public property to the server side, so that such a user cannot name
# the program that the service runs as the system, nor any other setting;
# an administrator's installation passes them all.
UPDATE `Property` SET `Value` = 'ZELOLDER;ZELNOTOLDER' WHERE `Property` = 'SecureCustomProperties'
