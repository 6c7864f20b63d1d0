# Rows that scripts/pack.sh adds to the package built from zel.wxs, one SQL
# statement a line (msibuild -q). The custom actions are of type 34: an
# executable run with the install folder as its working directory, which is
# where ZelService registers Zelmsg.dll from. Type bits beside 34: 1024 in
# script (deferred), 2048 as the system (no impersonation), 256 rollback,
# 64 exit code ignored, 8192 command line kept out of the log (it holds the
# password). The zelstop actions (type 2: an executable of the Binary table)
# stop the service through ZelService -s and wait for its process to end, or
# start it again through ZelService -r after an upgrade if it ran before.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelStopService', 3138, 'zelstop', 'stop "[INSTALLDIR]ZelService.exe" "[ZELSERVICE]"')
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelStopForUpgrade', 3138, 'zelstop', 'stop "[INSTALLDIR]ZelService.exe" "[ZELSERVICE]" remember')
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelRemoveService', 3170, 'INSTALLDIR', '"[INSTALLDIR]ZelService.exe" -u "[ZELSERVICE]"')
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelInstallServiceRollback', 3426, 'INSTALLDIR', '"[INSTALLDIR]ZelService.exe" -u "[SERVICENAME]"')
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelInstallService', 11298, 'INSTALLDIR', '"[INSTALLDIR]ZelService.exe" -i "[SERVICENAME]" "[DISPLAYNAME]" "[MONITOR]" "[WORKDIR]" "[ACCOUNT]" "[PASSWORD]" "[INSTANCE]" [MONITORARGS]')
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelSetMonitorOutput', 3106, 'INSTALLDIR', '"[SystemFolder]reg.exe" add "HKLM\SYSTEM\CurrentControlSet\Services\[SERVICENAME]\Parameters" /v OutputFile /t REG_SZ /d "[MONITOROUTPUT]" /f')
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelStartService', 3138, 'zelstop', 'start "[INSTALLDIR]ZelService.exe" "[ZELSERVICE]"')
# Removal: stop the service (the monitor gets its stop file and grace), then
# remove it; both before the files go. An upgrade installs the newer version
# first (it stops the service it keeps, replaces the files and starts it
# again), then removes this one, which finds the newer one's version as the
# owner (OWNERVERSION) and leaves the service alone. Wine's installer does not
# set UPGRADINGPRODUCTCODE in that removal.
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelStopService', 'ZELSERVICE AND REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE AND (NOT OWNERVERSION OR OWNERVERSION = ProductVersion)', 1510)
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelStopForUpgrade', 'KEPTSERVICE AND NOT SERVICENAME AND NOT REMOVE', 1515)
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelRemoveService', 'ZELSERVICE AND REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE AND (NOT OWNERVERSION OR OWNERVERSION = ProductVersion)', 1520)
# Installation: after the files, with the removal as its rollback (which
# takes the Parameters with it); then the value that keeps the monitor's
# output (ZelService -i writes only its own values), unless MONITOROUTPUT is
# empty; a service that an older version left is started again if it ran
# before, its Parameters untouched.
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelInstallServiceRollback', 'SERVICENAME AND NOT REMOVE', 4010)
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelInstallService', 'SERVICENAME AND NOT REMOVE', 4020)
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelSetMonitorOutput', 'SERVICENAME AND MONITOROUTPUT AND NOT REMOVE', 4025)
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelStartService', 'KEPTSERVICE AND NOT SERVICENAME AND NOT REMOVE', 4030)
# ZelService's log, written beside it, goes with the product.
INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `FileName`, `DirProperty`, `InstallMode`) VALUES ('ZelServiceLog', 'ZelService', 'ZelService.log', 'INSTALLDIR', 2)
# The password leaves the installer's memory once the service is installed:
# Windows keeps it out of the log through MsiHiddenProperties (and schedules
# the command line before this), Wine's installer ignores that list, runs
# deferred actions with the properties as they are at InstallFinalize, and
# logs every property at the end.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ZelForgetPassword', 51, 'PASSWORD', '')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZelForgetPassword', 'PASSWORD', 6610)
# The service's properties reach the installation's server side as given on
# the command line.
UPDATE `Property` SET `Value` = 'ZELOLDER;ZELNOTOLDER;SERVICENAME;DISPLAYNAME;MONITOR;WORKDIR;INSTANCE;ACCOUNT;PASSWORD;MONITORARGS;MONITOROUTPUT' WHERE `Property` = 'SecureCustomProperties'
