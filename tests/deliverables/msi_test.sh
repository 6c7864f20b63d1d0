#!/usr/bin/env bash
# msi_test.sh CASE MSI [NEWER_MSI] : drives an installer package of the
# architecture under test (ZEL_DELIVERABLES_ARCH) through Wine's own msiexec
# in the tests' prefix. Run by cmake/wine-test.sh, which sets up Wine.
#   install   files only, then a hand-made "ZelService -i" from the install
#             folder, with the OutputFile value that the package adds (-i
#             does not write it), beside the package's own service install:
#             same registry; the recovery asked for with RESTARTDELAY; the
#             monitor's output goes to ZelMonitor.out; the service starts and
#             runs the monitor stand-in; uninstalled while it runs, nothing is
#             left; the password is never logged (a user account: the
#             password reaches the service's configuration through a DLL
#             action, never a command line); a virtual account installed
#             without a password
#   refuse    a service name that is taken, a service install that fails
#             after the files were copied (also after WORKDIR was made), a
#             RESTARTDELAY or HANGTIMEOUT that is no number (the largest of each
#             taken), a WORKDIR open to
#             Everyone, a WORKDIR at or below a link, a MONITOR behind a
#             link, of two names or in a folder open to Everyone, a WORKDIR to make for
#             an unknown account, a missing INSTANCE, a product key under
#             batchmark's volatile key, and
#             properties that would move where ZelService's arguments split:
#             each refusal says why in the installer's log and ends with
#             1603; a failure at each action after the service's install
#             removes the service again; all leave nothing behind
#   upgrade   MSI with a service (once with MONITOROUTPUT empty: no
#             OutputFile), then NEWER_MSI over it: the files are
#             replaced, the service and its Parameters kept, running again if
#             it ran, its recovery and HangTimeout kept unless RESTARTDELAY or
#             HANGTIMEOUT is given, its access rules those of ZelService -i;
#             the same
#             or an older version is refused; an upgrade and an uninstall
#             given another service's name leave that service alone, and so
#             does an uninstall whose recorded service runs another program
#   repair    a reinstall of the installed package with the service
#             running: a missing README.txt put back, the service left
#             running, the settings given to the repair (HANGTIMEOUT=0,
#             HANGDUMPS=0, RESTARTDELAY=0) not taken; a zellib.dll of another
#             size, then a missing ZelService.exe and zellib.dll put back, the
#             service stopped for each and started again, its registry kept;
#             every file reinstalled, the service stopped and started again
# Wine keeps no failure actions: the recovery that the package asks for is
# read from the entries its helper writes into ZelService.log, and Wine's
# refusal of the flag that counts reported failures (87) from the next entry.
set -u
. "$ZEL_WINE_ENV"
. "$(dirname "${BASH_SOURCE[0]}")/../../cmake/wine-start.sh"
case=$1 msi=$2 newer=${3:-}
export WINEDEBUG=-all
exec 3>&1    # the test's output, for what is said where a program's output is dropped
# Every start of a Wine program goes through wine_start, which makes a start
# that Wine failed again; its notes go to the test's output.
export ZEL_WINE_START_SAYS=3
# A program that never started did nothing the test can rely on: the test
# fails, and says so (the checks of what it would have read say "could not
# read ..."). Listed in $tmp/unstarted, since many calls run in a subshell.
wine() {
    wine_start "$ZEL_WINE_LOADER" "$@" </dev/null
    local rc=$?
    if [ $rc -eq "$ZEL_WINE_NOT_STARTED" ]; then
        echo "FAILED: could not run $* (Wine did not start it)" >&3
        echo "$*" >>"$tmp/unstarted"
    fi
    return $rc
}
# A test's slot is a drive of its own (see cmake/wine-env.sh.in); the rest is Z:.
winpath() {
    local p=$1 drive=Z:
    if [ -n "${ZEL_WINE_SLOT_DIR:-}" ] && [[ $p == "$ZEL_WINE_SLOT_DIR"/* ]]; then
        p=${p#"$ZEL_WINE_SLOT_DIR"} drive=$ZEL_WINE_SLOT_DRIVE
    fi
    echo "$drive$(echo "$p" | tr / '\\')"
}

c=$WINEPREFIX/drive_c
# The package's files, its Programs and Features entry and its own key lie
# where Windows puts those of a program of its word size.
if [ "$ZEL_DELIVERABLES_ARCH" = win32 ]; then pf="Program Files (x86)" view=/reg:32 bits=32
else pf="Program Files" view=/reg:64 bits=64; fi
folder=$c/$pf/Zel
wfolder="C:\\$pf\\Zel"
name=ZelMsiTest
files="README.txt ZelService.exe Zelmsg.dll batchmark.exe zellib.dll"
password='Pw-7s!kQ2'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
services='HKLM\SYSTEM\CurrentControlSet\Services'
tmp=$(mktemp -d)
work=$c/zelmsitest
trap 'rm -rf "$tmp"' EXIT

fail=0
last_msiexec=
# A check of something that could not be read (a saved registry whose FILE.unread
# names what; a read that returns ZEL_WINE_NOT_STARTED) fails as "could not
# read", never as a difference.
check() { # description, then the command that must succeed
    local what=$1 a rc; shift
    for a in "$@"; do
        if [ -e "$a.unread" ]; then echo "FAILED: $what: could not read $(cat "$a.unread")"; fail=1; return; fi
    done
    "$@"; rc=$?
    if [ $rc -eq 0 ]; then echo "ok: $what"
    elif [ $rc -eq "$ZEL_WINE_NOT_STARTED" ]; then
        echo "FAILED: $what: could not read what it checks (Wine did not start the program that reads it)"; fail=1
    else echo "FAILED: $what"; fail=1; last_msiexec_says; fi
}
# Every msiexec run is bounded: Wine's msiexec has waited for good on a custom
# action's host. 120 s is many times the slowest run here (under 10 s). At
# the bound the test fails at once, naming what msiexec waited on: the
# processes still running in this prefix and the installer's last action.
msi_bound=120
bounded_msiexec() { # what log-file msiexec-arguments...
    local what=$1 log=$2; shift 2
    wine_start --what "$what" timeout -k 5 $msi_bound "$ZEL_WINE_LOADER" msiexec "$@" </dev/null
    local rc=$?
    if [ $rc -eq "$ZEL_WINE_NOT_STARTED" ]; then
        echo "FAILED: could not run $what (Wine did not start it)" >&3
        echo "$what" >>"$tmp/unstarted"
    fi
    [ $rc -eq 124 ] || [ $rc -eq 137 ] || return $rc
    {
        echo "FAILED: $what did not end within $msi_bound s; it waited on:"
        local pid line
        for pid in $(pgrep -f '\.exe'); do
            tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
            line=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | sed 's/ *$//')
            # Wine's own services of every prefix say nothing of the wait.
            grep -Eiq 'system32\\(services|winedevice|plugplay|svchost|rpcss|explorer)\.exe( |$)' <<<"$line" && continue
            echo "  process $pid: $line"
        done
        if [ -n "$log" ] && [ -f "$log" ]; then
            echo "  the installer's last action: $(tr -d '\r' <"$log" | grep -a 'Action start' | tail -n 1)"
            echo "  the end of its log:"; tr -d '\r' <"$log" | tail -n 5 | sed 's/^/    /'
        fi
    } >&3
    exit 1
}
msiexec() { # log-name msiexec-arguments... ; prints and returns msiexec's exit code
    local log=$1; shift
    local start=$SECONDS
    bounded_msiexec "msiexec $1 ($log)" "$tmp/$log.log" "$@" /qn /l*v "$(winpath "$tmp/$log.log")" \
        >"$tmp/$log.out" 2>&1
    local rc=$?
    echo "msiexec $1 ($log): $((SECONDS - start)) s"
    last_msiexec=$log last_msiexec_rc=$rc
    return $rc
}
# After a failed check: what the last msiexec run said, for its cause.
last_msiexec_says() {
    [ -n "$last_msiexec" ] || return 0
    echo "  the last msiexec run ($last_msiexec) exited with $last_msiexec_rc; its output:"
    tr -d '\r' <"$tmp/$last_msiexec.out" 2>/dev/null | tail -n 5 | sed 's/^/    /'
    echo "  the end of its log:"
    tr -d '\r' <"$tmp/$last_msiexec.log" 2>/dev/null | tail -n 8 | sed 's/^/    /'
    last_msiexec=
}
# The registry of a service: its key, Parameters and event source, as reg
# prints them, into file; where a read could not be made, file.unread says
# what (and check fails on it as such). The Status key (the service's
# history, which each run changes) and the pre-shutdown time-out (the SCM's,
# set by the packages) are left out.
service_registry() { # service name, file
    local rc1 rc2
    rm -f "$2.unread"
    wine reg query "$services\\$1" /s >"$2.1" 2>/dev/null; rc1=$?
    wine reg query "$services\\Eventlog\\Application\\$1" /s >"$2.2" 2>/dev/null; rc2=$?
    cat "$2.1" "$2.2" | tr -d '\r' |
        awk '/^HKEY_/ { skip = ($0 ~ /\\Status$/) } !skip && !/PreshutdownTimeout/' >"$2"
    rm -f "$2.1" "$2.2"
    if [ $rc1 -eq "$ZEL_WINE_NOT_STARTED" ] || [ $rc2 -eq "$ZEL_WINE_NOT_STARTED" ]; then
        echo "the registry of service $1" >"$2.unread"
        return "$ZEL_WINE_NOT_STARTED"
    fi
}
# A command's failure; a read that could not be made is none.
absent() {
    "$@"
    local rc=$?
    [ $rc -eq "$ZEL_WINE_NOT_STARTED" ] && return $rc
    [ $rc -ne 0 ]
}
# Whether the service's pre-shutdown time-out (as reg prints it) is value.
preshutdown_timeout_is() { # service name, value
    local out
    out=$(wine reg query "$services\\$1" /v PreshutdownTimeout 2>/dev/null)
    [ $? -eq "$ZEL_WINE_NOT_STARTED" ] && return "$ZEL_WINE_NOT_STARTED"
    [ "$(tr -d '\r' <<<"$out" | sed -n 's/.*REG_DWORD *//p')" = "$2" ]
}
# Whether a service's registry is as saved in file; a difference is shown.
same_registry() { # file, service name
    service_registry "$2" "$tmp/now.reg" || return "$ZEL_WINE_NOT_STARTED"
    cmp -s "$1" "$tmp/now.reg" && return 0
    echo "  the registry of $2 differs from $1:"; diff "$1" "$tmp/now.reg" | head -n 20 | sed 's/^/    /'
    return 1
}
key_exists() { wine reg query "$1" $view >/dev/null 2>&1; }
product_entry() { # the Programs and Features entry of a Zel monitor product
    local entries
    entries=$(wine reg query "$uninstall_key" /s $view 2>/dev/null)
    [ $? -eq "$ZEL_WINE_NOT_STARTED" ] && return "$ZEL_WINE_NOT_STARTED"
    tr -d '\r' <<<"$entries" | grep -q "DisplayName *REG_SZ *Zel monitor $bits-bit"
}
installed_files() { (cd "$folder" 2>/dev/null && ls | sort | tr '\n' ' '); }
nothing_left() { # the product, its service and its files are all gone
    check "$1: install folder gone" test ! -e "$folder"
    check "$1: no Programs and Features entry" absent product_entry
    check "$1: no service key" absent key_exists "$services\\$name"
    check "$1: no event source" absent key_exists "$services\\Eventlog\\Application\\$name"
    check "$1: no product key" absent key_exists "HKLM\\SOFTWARE\\Moravex\\Zel monitor"
    check "$1: no ZelService or monitor process" absent running_here "$name|zelmsitest"
    check "$1: no record of the folders an install made" absent key_exists 'HKLM\SOFTWARE\Zel monitor setup'
}
# Whether a process of this prefix matches: another prefix on the machine (a
# second clone's tests) may run the same programs.
running_here() {
    local pid
    for pid in $(pgrep -f "$1"); do
        tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" && return 0
    done
    return 1
}
other=ZelMsiOther
# A service that is not the product's, with an event source of its name.
make_other() {
    wine sc create $other binpath= 'C:\zelmsitest\monitor_standin.exe' >/dev/null 2>&1
    wine reg add "$services\\Eventlog\\Application\\$other" /v TypesSupported /t REG_DWORD /d 7 /f >/dev/null 2>&1
}
remove_other() {
    wine sc delete $other >/dev/null 2>&1
    wine reg delete "$services\\Eventlog\\Application\\$other" /f >/dev/null 2>&1
}
# A clean start: whatever an interrupted run left.
cleanup() {
    for m in "$msi" ${newer:+"$newer"}; do
        bounded_msiexec "the clean start's msiexec /x $(basename "$m")" "" /x "$(winpath "$m")" /qn >/dev/null 2>&1
    done
    wine sc delete "$name" >/dev/null 2>&1
    remove_other
    rm -rf "$work" "$folder"
}
cleanup
# Closed to other users whatever the caller's umask: the packages refuse a
# WORKDIR that Everyone may write to.
mkdir -p "$work/work" && chmod 755 "$work" "$work/work"
cp "$PWD/monitor_standin.exe" "$work/"
record=$work/record.txt
# A user account: its password goes to the service's configuration. Wine
# runs the service whatever the account.
account='.\zelsvc'
service_properties=(SERVICENAME=$name "DISPLAYNAME=Zel monitor test" 'MONITOR=C:\zelmsitest\monitor_standin.exe'
                    'WORKDIR=C:\zelmsitest\work' INSTANCE=QORINST1 "ACCOUNT=$account" "PASSWORD=$password"
                    'MONITORARGS=record=C:\zelmsitest\record.txt obey -config zel.cfg')
hand_arguments=(-i $name "Zel monitor test" 'C:\zelmsitest\monitor_standin.exe' 'C:\zelmsitest\work'
                "$account" "$password" QORINST1 'record=C:\zelmsitest\record.txt' obey -config zel.cfg)
# The account a service runs as, as the SCM keeps it; ZEL_WINE_NOT_STARTED
# when it could not be read.
service_account() {
    local value
    value=$(wine reg query "$services\\$1" /v ObjectName 2>/dev/null)
    [ $? -eq "$ZEL_WINE_NOT_STARTED" ] && return "$ZEL_WINE_NOT_STARTED"
    tr -d '\r' <<<"$value" | sed -n 's/^ *ObjectName *REG_SZ *//p'
}
# Whether a service runs as the account: read once, so that the message shows
# what was compared.
runs_as() { # service name, account
    local now
    now=$(service_account "$1") || { echo "  could not read the account of service $1"; return "$ZEL_WINE_NOT_STARTED"; }
    [ "$now" = "$2" ] && return 0
    echo "  service $1 runs as $now"
    return 1
}
# The security identifier of the service's virtual account, computed as
# Windows does (S-1-5-80 and the SHA-1 of the name in capitals, UTF-16).
virtual_account_sid() {
    python3 -c 'import hashlib, struct, sys
digest = hashlib.sha1(sys.argv[1].upper().encode("utf-16-le")).digest()
print("S-1-5-80-" + "-".join(str(x) for x in struct.unpack("<5I", digest)))' "$1"
}
# Whether the action ran in the installer's log and ended with success (1).
action_succeeded() { grep -aEq "Action ended.*: $2\. Return value 1" "$tmp/$1.log"; }
action_ran() { grep -aEq "Action (start|ended).*: $2\." "$tmp/$1.log"; }
launches() { grep -c '^launch' "$record" 2>/dev/null || echo 0; }
# Whether the record holds exactly n launches. The stand-in writes its launch
# line once it runs, which under load can come after msiexec or -r has
# returned: the count is compared once the record holds n (a state that stays
# once reached), or after 30 s, far beyond a launch's 2 s.
launches_are() { # n
    local i
    for i in $(seq 300); do
        [ "$(launches)" -ge "$1" ] && break
        sleep 0.1
    done
    [ "$(launches)" = "$1" ] && return 0
    echo "  the record holds $(launches) launches"
    return 1
}
stops() { local n; n=$(grep -c 'stopfile seen' "$record" 2>/dev/null); echo "${n:-0}"; }
zel_log() { tr -d '\r' <"$folder/ZelService.log" 2>/dev/null; }
# Whether ZelService.log holds this text after its first lines.
zel_logged_after() { zel_log | tail -n +$(($1 + 1)) | grep -qF -- "$2"; }
refused_flag="Service wrapper: ChangeServiceConfig2(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG) failed, error code = 57; the Service Control Manager may not restart the service when the Zel monitor fails."
recovery_entry() { # delay: the helper's entry for it
    if [ "$1" = 0 ]; then echo "Service wrapper: Recovery of service $name: no failure actions."
    else echo "Service wrapper: Recovery of service $name: restart after $1 s, $1 s, then $(($1 * 5)) s; failure count reset after 86400 s."; fi
}
# A refusal ends with 1603 (ERROR_INSTALL_FAILURE); Wine's msiexec hands the
# shell its exit code modulo 256.
refused_1603() { test "$1" -eq $((1603 % 256)); }
# Whether the installer's log holds this text.
logged() { tr -d '\r' <"$tmp/$1.log" | grep -aqF -- "$2"; }
# Whether the log's last lines are exactly these (one argument a line).
log_ends_with() { [ "$(zel_log | tail -n $#)" = "$(printf '%s\n' "$@")" ]; }

case $case in
install)
    msiexec files /i "$(winpath "$msi")"; rc=$?
    check "files-only install exits 0 (got $rc)" test $rc -eq 0
    check "the five files in $pf\\Zel (got: $(installed_files))" test "$(installed_files)" = "$(echo $files | tr ' ' '\n' | sort | tr '\n' ' ')"
    check "a Programs and Features entry" product_entry
    check "no service" absent key_exists "$services\\$name"
    # The service as an administrator installs it by hand, from the install folder.
    hand_made=ok
    (cd "$folder" && wine ZelService.exe "${hand_arguments[@]}" >"$tmp/hand.out" 2>&1)
    [ $? -eq "$ZEL_WINE_NOT_STARTED" ] && hand_made=
    wine reg add "$services\\$name\\Parameters" /v OutputFile /t REG_SZ /d ZelMonitor.out /f >/dev/null 2>&1
    [ $? -eq "$ZEL_WINE_NOT_STARTED" ] && hand_made=
    # And StopAtShutdown, which the package writes (30 s unless given).
    wine reg add "$services\\$name\\Parameters" /v StopAtShutdown /t REG_DWORD /d 30 /f >/dev/null 2>&1
    [ $? -eq "$ZEL_WINE_NOT_STARTED" ] && hand_made=
    service_registry $name "$tmp/hand.reg"
    [ -n "$hand_made" ] || echo "the service made by hand (Wine did not start a program that makes it)" >"$tmp/hand.reg.unread"
    (cd "$folder" && wine ZelService.exe -u $name >/dev/null 2>&1)
    msiexec files-x /x "$(winpath "$msi")"; rc=$?
    check "files-only uninstall exits 0 (got $rc)" test $rc -eq 0
    nothing_left "files-only uninstall"

    msiexec service /i "$(winpath "$msi")" "${service_properties[@]}" RESTARTDELAY=30; rc=$?
    check "install with the service exits 0 (got $rc)" test $rc -eq 0
    # ZelService -i asks for its own recovery first (60 s), then the helper for RESTARTDELAY's.
    # Between them, -i's lookup of the account for its logon right and its
    # entry on the log: Wine knows no .\zelsvc (1332).
    lookup_failed="Service wrapper: LookupAccountName failed, error code = 534; the account $account"
    check "recovery: -i's, then RESTARTDELAY=30's (log: $(zel_log | tail -n 7 | tr '\n' '|'))" \
        log_ends_with "Service wrapper: Service $name has been successfully installed." "$refused_flag" \
                      "$lookup_failed may lack the right to log on as a service (SeServiceLogonRight), without which the service does not start." \
                      "$lookup_failed may be unable to write this log." \
                      "$(recovery_entry 30)" "$refused_flag"
    service_registry $name "$tmp/msi.reg"
    check "the hand-made service has its Parameters" grep -q 'QorInstance *REG_SZ *QORINST1' "$tmp/hand.reg"
    check "the package writes OutputFile" grep -q 'OutputFile *REG_SZ *ZelMonitor.out$' "$tmp/msi.reg"
    check "and prints nothing of it (got: $(tr -d '\r' <"$tmp/service.out" | head -n 3 | tr '\n' '|'))" \
        absent grep -aq 'reg:' "$tmp/service.out"
    check "the package writes StopAtShutdown 30 by default" grep -q 'StopAtShutdown *REG_DWORD *0x1e$' "$tmp/msi.reg"
    check "and the pre-shutdown time-out of 30 s, which Wine keeps" preshutdown_timeout_is $name 0x7530
    check "-i made the Status key" key_exists "$services\\$name\\Status"
    if [ ! -e "$tmp/hand.reg.unread" ] && [ ! -e "$tmp/msi.reg.unread" ] && ! cmp -s "$tmp/hand.reg" "$tmp/msi.reg"; then
        echo "registry of ZelService -i and of the package differ:"; diff "$tmp/hand.reg" "$tmp/msi.reg"
    fi
    check "service registry equal to ZelService -i by hand" cmp -s "$tmp/hand.reg" "$tmp/msi.reg"
    check "the password is not in the installer's log" bash -c "! grep -aq -- '$password' '$tmp/service.log'"
    check "the installer's log is there" grep -aq 'ZelInstallService' "$tmp/service.log"
    check "the password went to the service's configuration by its own action" action_succeeded service ZelSetPassword
    check "WORKDIR and MONITOR were judged again by the deferred action, for a user account too" \
        action_succeeded service ZelGrantAccess
    check "the service runs as $account" runs_as $name "$account"
    # No executable action has the password on its command line: targets of
    # the types 2, 18, 34 and 50 (low bits 2).
    msiinfo export "$msi" CustomAction | tr -d '\r' >"$tmp/actions.idt"
    check "no executable custom action with [PASSWORD] in its target" \
        bash -c "! awk -F'\t' 'NR > 3 && \$2 % 8 == 2 && index(\$4, \"[PASSWORD]\")' '$tmp/actions.idt' | grep -q ."
    (cd "$folder" && wine ZelService.exe -r $name >/dev/null 2>&1)
    check "the service runs the monitor stand-in" grep -q 'QORINSTANCE=QORINST1' "$record"
    check "its output file begins with the launch line" grep -q 'Service wrapper: Zel monitor started' "$work/work/ZelMonitor.out"
    # Wine's LSA keeps no right and knows no .\zelsvc, so -i recorded none:
    # the record of a grant is put in by hand, and -u takes the right back
    # (Wine's LsaRemoveAccountRights succeeds) and logs it.
    plant_grant() { wine reg add "$services\\$name\\Parameters" /v LogonRightAdded /t REG_SZ /d S-1-5-21-1-2-3-1001 /f >/dev/null 2>&1; }
    check "a recorded grant put in by hand" plant_grant
    msiexec service-x /x "$(winpath "$msi")"; rc=$?
    check "uninstall of the running service exits 0 (got $rc)" test $rc -eq 0
    check "the monitor saw its stop file" grep -q 'stopfile seen' "$record"
    check "the installer's log holds what ZelService -u logged, the logon right taken back among it" logged service-x \
        "Zel monitor: ZelService -u (exit code 0). ZelService.log: Service wrapper: Service $name has been successfully removed. Service wrapper: The right to log on as a service that the install gave S-1-5-21-1-2-3-1001 has been taken back."
    nothing_left "uninstall while running"

    # The start order: the dependencies read back from what Wine's SCM keeps;
    # the delayed start, which Wine refuses (87), told in the log with the
    # installation standing (what is handed to the SCM: deliverable.setup.seam).
    msiexec order /i "$(winpath "$msi")" "${service_properties[@]}" "DEPENDSON=RpcSs; PlugPlay" DELAYEDSTART=1 STOPATSHUTDOWN=0; rc=$?
    check "install with DEPENDSON, DELAYEDSTART and STOPATSHUTDOWN exits 0 (got $rc)" test $rc -eq 0
    service_registry $name "$tmp/order.reg"
    check "the service depends on RpcSs and PlugPlay" grep -q 'DependOnService *REG_MULTI_SZ *RpcSs\\0PlugPlay$' "$tmp/order.reg"
    check "the log tells the dependencies" logged order "Zel monitor: the service $name depends on RpcSs; PlugPlay."
    check "the log tells the delayed start that Wine refuses" logged order \
        "Zel monitor: the delayed start of the service $name (DELAYEDSTART) could not be set: ChangeServiceConfig2 failed, error 87; it keeps the start it had."
    check "STOPATSHUTDOWN=0 writes StopAtShutdown 0" grep -q 'StopAtShutdown *REG_DWORD *0x0$' "$tmp/order.reg"
    msiexec order-x /x "$(winpath "$msi")"; rc=$?
    check "its uninstall exits 0 (got $rc)" test $rc -eq 0
    nothing_left "uninstall of the service with dependencies"
    ;;
account)
    # A virtual account has no password: none is handed over. Its WORKDIR
    # lacks two levels: the install makes them.
    virtual_properties=("${service_properties[@]}")
    virtual_properties[3]='WORKDIR=C:\zelmsitest\nest\work\a'
    virtual_properties[5]="ACCOUNT=NT SERVICE\\$name"
    msiexec virtual /i "$(winpath "$msi")" "${virtual_properties[@]}"; rc=$?
    check "install under a virtual account exits 0 (got $rc)" test $rc -eq 0
    check "the service runs as NT SERVICE\\$name" runs_as $name "NT SERVICE\\$name"
    check "no password is handed over" absent action_ran virtual ZelSetPassword
    # It cannot write beside the program: modify rights on the log and the
    # working directory alone. Wine keeps no file access rules here: what
    # shows is the grant's data (the account, the log, the working
    # directory and the monitor, which the action judges again, a line each,
    # in the properties the log lists at the end), its success, the log file
    # and the folders it made (their access lists: the seam test
    # deliverable.setup.seam).
    check "the rights were granted" action_succeeded virtual ZelGrantAccess
    sid=$(virtual_account_sid $name)
    printf '%s\n' "Property(S): ZelGrantAccess = $sid" "$wfolder\\ZelService.log" \
        'C:\zelmsitest\nest\work\a' 'C:\zelmsitest\monitor_standin.exe' >"$tmp/grant.expected"
    grep -a -A3 '^Property(S): ZelGrantAccess = ' "$tmp/virtual.log" | tr -d '\r' >"$tmp/grant.logged"
    check "to NT SERVICE\\$name on ZelService.log and WORKDIR alone" \
        cmp -s "$tmp/grant.expected" "$tmp/grant.logged"
    check "ZelService.log is there to carry the right" test -f "$folder/ZelService.log"
    check "every missing level of WORKDIR was made" test -d "$work/nest/work/a"
    # What the monitor wrote stays; the account's entries go.
    echo data >"$work/nest/work/a/monitor.data"
    msiexec virtual-x /x "$(winpath "$msi")"; rc=$?
    check "uninstall exits 0 (got $rc)" test $rc -eq 0
    check "the account's rights were taken back" action_succeeded virtual-x ZelRevokeAccess
    printf '%s\n' "Property(S): ZelRevokeAccess = $sid" "$wfolder\\ZelService.log" \
        'C:\zelmsitest\nest\work\a' '' >"$tmp/revoke.expected"
    grep -a -A3 '^Property(S): ZelRevokeAccess = ' "$tmp/virtual-x.log" | tr -d '\r' >"$tmp/revoke.logged"
    check "from the log and WORKDIR" cmp -s "$tmp/revoke.expected" "$tmp/revoke.logged"
    check "WORKDIR and what the monitor wrote there stay" grep -qx data "$work/nest/work/a/monitor.data"
    nothing_left "uninstall of the virtual account's service"
    ;;
refuse)
    # A service of that name exists already (not ours): refused, and left as it was.
    wine sc create $name binpath= 'C:\zelmsitest\monitor_standin.exe' >/dev/null 2>&1
    wine reg add "$services\\Eventlog\\Application\\$name" /v TypesSupported /t REG_DWORD /d 7 /f >/dev/null 2>&1
    service_registry $name "$tmp/before.reg"
    msiexec taken /i "$(winpath "$msi")" "${service_properties[@]}"; rc=$?
    check "a taken service name fails the install with 1603 (exit $rc)" refused_1603 $rc
    check "the log says why" logged taken "A service named $name exists already. Choose another SERVICENAME, or remove that service first."
    check "the folder was not created" test ! -e "$folder"
    check "no Programs and Features entry" absent product_entry
    service_registry $name "$tmp/after.reg"
    check "the existing service and its event source are untouched" cmp -s "$tmp/before.reg" "$tmp/after.reg"
    wine sc delete $name >/dev/null 2>&1
    wine reg delete "$services\\Eventlog\\Application\\$name" /f >/dev/null 2>&1
    # ZelService -i fails after the files were copied (a name the SCM refuses):
    # the whole installation is rolled back.
    bad_properties=("${service_properties[@]}")
    bad_properties[0]='SERVICENAME=Zel/Bad'
    msiexec failing /i "$(winpath "$msi")" "${bad_properties[@]}"; rc=$?
    check "a failing service install fails the install with 1603 (exit $rc)" refused_1603 $rc
    check "ZelService -i ran and failed" grep -aq 'ZelInstallService' "$tmp/failing.log"
    check "the log says why, with what ZelService -i logged" logged failing \
        "Zel monitor: ZelService -i failed (exit code -1); the installation is rolled back. ZelService.log: Service wrapper: Failed to create service 'Zel/Bad' due to system CreateService() procedure."
    nothing_left "rolled back"
    check "rolled back: no event source of the refused name" absent key_exists "$services\\Eventlog\\Application\\Zel/Bad"
    # The same under LocalSystem with a WORKDIR that lacks two levels: the
    # levels the install made go with the rollback, the folder above stays.
    bad_properties[3]='WORKDIR=C:\zelmsitest\made\work'
    bad_properties[5]='ACCOUNT=LocalSystem'
    msiexec failing-made /i "$(winpath "$msi")" "${bad_properties[@]}"; rc=$?
    check "a failing service install with a missing WORKDIR fails the install (exit $rc)" test $rc -ne 0
    check "WORKDIR was made before the service install" action_succeeded failing-made ZelGrantAccess
    check "rolled back: the levels of WORKDIR it made are gone" test ! -e "$work/made"
    check "rolled back: the folder above them stays" test -d "$work/work"
    nothing_left "rolled back with WORKDIR made"
    # An existing WORKDIR that Everyone may write to (Wine shows the Unix
    # mode's "other" bits as Everyone's rights): refused before anything is
    # installed, and left as it was.
    mkdir -p "$work/open" && chmod 777 "$work/open"
    open_properties=("${service_properties[@]}")
    open_properties[3]='WORKDIR=C:\zelmsitest\open'
    msiexec open /i "$(winpath "$msi")" "${open_properties[@]}"; rc=$?
    check "a WORKDIR open to Everyone is refused (exit $rc)" test $rc -ne 0
    check "the log names the folder and what it grants" \
        grep -aqF 'Zel monitor: the folder C:\zelmsitest\open (WORKDIR) lets Everyone create or write files, create folders or append' "$tmp/open.log"
    check "and says that nothing has been installed" grep -aqF 'nothing has been installed, and its rules are left as they are.' "$tmp/open.log"
    check "ZelService -i did not run" absent action_ran open ZelInstallService
    check "its rules are left as they are" test "$(stat -c %a "$work/open")" = 777
    nothing_left "WORKDIR open to Everyone"
    # A link at WORKDIR, or at the level above it (Wine shows a Unix
    # symbolic link to a folder as one): refused before anything is
    # installed, whatever the folder it leads to allows.
    mkdir -p "$work/linked/work" && chmod 755 "$work/linked" "$work/linked/work"
    ln -sfn linked "$work/link"
    for workdir in 'C:\zelmsitest\link' 'C:\zelmsitest\link\work'; do
        link_properties=("${service_properties[@]}")
        link_properties[3]="WORKDIR=$workdir"
        msiexec link /i "$(winpath "$msi")" "${link_properties[@]}"; rc=$?
        check "a WORKDIR at or below a link is refused: $workdir (exit $rc)" test $rc -ne 0
        check "the log names the link and why" grep -aqE \
            'Zel monitor: the folder C:.zelmsitest.link( .WORKDIR.|, above WORKDIR [^ ]+,) is a junction or a symbolic link' \
            "$tmp/link.log"
        check "ZelService -i did not run" absent action_ran link ZelInstallService
        nothing_left "WORKDIR $workdir behind a link"
    done
    rm -f "$work/link" && rm -rf "$work/linked"
    # MONITOR is judged too: its folder level by level, the program as
    # itself. A folder that is a link, a program of two names (a hard link)
    # and a folder open to Everyone are refused before anything is installed.
    mkdir -p "$work/progs" "$work/openprogs" && chmod 755 "$work/progs" && chmod 777 "$work/openprogs"
    cp "$work/monitor_standin.exe" "$work/openprogs/"
    ln -sfn progs "$work/mlink"
    cp "$work/monitor_standin.exe" "$work/progs/" && ln -f "$work/progs/monitor_standin.exe" "$work/progs/second.exe"
    monitors=(
        'C:\zelmsitest\mlink\monitor_standin.exe|Zel monitor: the folder C:\zelmsitest\mlink (MONITOR'"'"'s folder) is a junction or a symbolic link; nothing has been installed'
        'C:\zelmsitest\progs\second.exe|Zel monitor: the program C:\zelmsitest\progs\second.exe (MONITOR) is a file of more than one name (a hard link); nothing has been installed'
        'C:\zelmsitest\openprogs\monitor_standin.exe|Zel monitor: the folder C:\zelmsitest\openprogs (MONITOR'"'"'s folder) lets Everyone create or write files'
    )
    for m in "${monitors[@]}"; do
        IFS='|' read -r monitor message <<<"$m"
        monitor_properties=("${service_properties[@]}")
        monitor_properties[2]="MONITOR=$monitor"
        msiexec monitor /i "$(winpath "$msi")" "${monitor_properties[@]}"; rc=$?
        check "MONITOR=$monitor is refused with 1603 (exit $rc)" refused_1603 $rc
        check "the log says why: $message" logged monitor "$message"
        check "ZelService -i did not run" absent action_ran monitor ZelInstallService
        nothing_left "MONITOR=$monitor refused"
    done
    rm -f "$work/mlink" && rm -rf "$work/progs" "$work/openprogs"
    # A missing WORKDIR cannot be made for a user account that is not known.
    absent_properties=("${service_properties[@]}")
    absent_properties[3]='WORKDIR=C:\zelmsitest\absent'
    msiexec unknown /i "$(winpath "$msi")" "${absent_properties[@]}"; rc=$?
    check "a missing WORKDIR for an unknown account is refused (exit $rc)" test $rc -ne 0
    check "the log says why" grep -aq 'the property ACCOUNT names an account that is not known here' "$tmp/unknown.log"
    check "no WORKDIR was made" test ! -e "$work/absent"
    nothing_left "unknown account"
    # Eight monitor parameters: -i would drop the eighth, so the package refuses.
    eight_properties=("${service_properties[@]}")
    eight_properties[7]='MONITORARGS=a1 a2 a3 a4 a5 a6 a7 a8'
    msiexec eight /i "$(winpath "$msi")" "${eight_properties[@]}"; rc=$?
    check "eight monitor parameters are refused with 1603 (exit $rc)" refused_1603 $rc
    check "the log says why" logged eight \
        "Zel monitor: the property MONITORARGS holds 8 parameters; the monitor takes at most seven; nothing has been installed."
    nothing_left "eight monitor parameters"
    # A service's property without SERVICENAME (here a mistyped name): refused,
    # not a files-only install. ACCOUNT given as its default counts as not given.
    for property in 'MONITOR=C:\zelmsitest\monitor_standin.exe' HANGTIMEOUT=30 MONITOROUTPUT=; do
        msiexec unnamed /i "$(winpath "$msi")" "SERVICE_NAME=$name" ACCOUNT=localsystem "$property"; rc=$?
        check "$property without SERVICENAME is refused with 1603 (exit $rc)" refused_1603 $rc
        check "$property without SERVICENAME: the log says why" logged unnamed \
            "Zel monitor: the property ${property%%=*} is given without SERVICENAME, and no service would be installed to use it; nothing has been installed."
        nothing_left "$property without SERVICENAME"
    done
    # A service without its instance: the launch condition's text in the log.
    partial_properties=("${service_properties[@]}")
    unset "partial_properties[4]"
    msiexec partial /i "$(winpath "$msi")" "${partial_properties[@]}"; rc=$?
    check "a missing INSTANCE is refused with 1603 (exit $rc)" refused_1603 $rc
    check "the log says why" logged partial "The service needs MONITOR, WORKDIR and INSTANCE besides SERVICENAME."
    nothing_left "INSTANCE missing"
    # batchmark run on a machine without the product makes the missing keys of
    # its path volatile, HKLM\SOFTWARE\Moravex among them, and no lasting key
    # can be made under a volatile one (1021; Wine keeps volatile keys until
    # its server ends): refused before anything is installed.
    wine "$ZEL_DELIVERABLES/batchmark.exe" 7 >/dev/null 2>&1
    check "batchmark made HKLM\SOFTWARE\Moravex" key_exists 'HKLM\SOFTWARE\Moravex'
    msiexec volatile /i "$(winpath "$msi")" "${service_properties[@]}"; rc=$?
    check "under batchmark's volatile key the install is refused with 1603 (exit $rc)" refused_1603 $rc
    check "the log names the key, the cause and what to do" logged volatile \
        "Zel monitor: the registry key HKLM\SOFTWARE\Moravex is volatile (it lasts until Windows restarts), so that the product's key HKLM\SOFTWARE\Moravex\Zel monitor cannot be made under it (error 1021); batchmark, run before the product was installed, makes the missing keys of its path volatile. Nothing has been installed. Restart Windows, which removes the volatile keys, and install again; or install the product before the scripts run batchmark."
    check "ZelService -i did not run" absent action_ran volatile ZelInstallService
    nothing_left "volatile product key refused"
    wine reg delete 'HKLM\SOFTWARE\Moravex' /f $view >/dev/null 2>&1
    # A failure at any action after the service's installation rolls the
    # service back with the rest: a copy of the package with one deferred
    # action that fails, after each of them in turn (RESTARTDELAY and
    # HANGTIMEOUT given, so that their actions run too).
    for after in ZelInstallService:4021 ZelSetMonitorOutput:4023 ZelSetPassword:4026 \
                 ZelSetRecovery:4031 WriteRegistryValues:5001 PublishProduct:6599; do
        package=$tmp/failing-${after%%:*}.msi
        cp "$msi" "$package"
        msibuild "$package" -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('ZelTestFail', 3106, 'INSTALLDIR', '\"[SystemFolder]cmd.exe\" /c exit 1')" \
            && msibuild "$package" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('ZelTestFail', '', ${after#*:})" \
            || echo "FAILED: cannot add the failing action to $package"
        msiexec forced /i "$(winpath "$package")" "${service_properties[@]}" RESTARTDELAY=30 HANGTIMEOUT=30; rc=$?
        check "a failure after ${after%%:*} fails the install (exit $rc)" test $rc -ne 0
        check "after ${after%%:*}: the service was installed, then removed again" \
            logged forced "Zel monitor: service $name is removed again."
        nothing_left "rolled back after ${after%%:*}"
    done
    # A RESTARTDELAY that is no number of seconds, or one whose fivefold in
    # milliseconds does not fit in 32 bits: rolled back whole.
    for value in 1m 858994; do
        msiexec baddelay /i "$(winpath "$msi")" "${service_properties[@]}" RESTARTDELAY=$value; rc=$?
        check "RESTARTDELAY=$value fails the install with 1603 (exit $rc)" refused_1603 $rc
        check "RESTARTDELAY=$value: the log says why" logged baddelay \
            "Zel monitor: the property RESTARTDELAY is not a number of seconds from 0 to 858993; nothing has been installed."
        nothing_left "RESTARTDELAY=$value rolled back"
    done
    # So is a HANGTIMEOUT that is no number of seconds from 0 to 86400.
    for value in 86401 3s; do
        msiexec badhang /i "$(winpath "$msi")" "${service_properties[@]}" HANGTIMEOUT=$value; rc=$?
        check "HANGTIMEOUT=$value fails the install with 1603 (exit $rc)" refused_1603 $rc
        check "HANGTIMEOUT=$value: the log says why" logged badhang \
            "Zel monitor: the property HANGTIMEOUT is not a number of seconds from 0 to 86400; nothing has been installed."
        nothing_left "HANGTIMEOUT=$value rolled back"
    done
    # A STOPATSHUTDOWN, DELAYEDSTART or DEPENDSON that cannot be set, each
    # with its reason; a named service that does not exist is named.
    settings=(
        'STOPATSHUTDOWN=3601|the property STOPATSHUTDOWN is not a number of seconds from 0 to 3600'
        'DELAYEDSTART=2|the property DELAYEDSTART is not 0 or 1'
        'DEPENDSON=RpcSs;ZelNoSuchService|the property DEPENDSON names the service '"'"'ZelNoSuchService'"'"', which does not exist'
        'DEPENDSON=RpcSs;;PlugPlay|the property DEPENDSON is not a list of service names separated by '"'"';'"'"''
    )
    for setting in "${settings[@]}"; do
        property=${setting%%|*} reason=${setting#*|}
        msiexec badsetting /i "$(winpath "$msi")" "${service_properties[@]}" "$property"; rc=$?
        check "$property fails the install with 1603 (exit $rc)" refused_1603 $rc
        check "$property: the log says why" logged badsetting "Zel monitor: $reason; nothing has been installed."
        nothing_left "$property rolled back"
    done
    # And a HANGDUMPS that is no number from 0 to 100.
    for value in 101 3x; do
        msiexec baddumps /i "$(winpath "$msi")" "${service_properties[@]}" HANGDUMPS=$value; rc=$?
        check "HANGDUMPS=$value fails the install with 1603 (exit $rc)" refused_1603 $rc
        check "HANGDUMPS=$value: the log says why" logged baddumps \
            "Zel monitor: the property HANGDUMPS is not a number from 0 to 100; nothing has been installed."
        nothing_left "HANGDUMPS=$value rolled back"
    done
    # The largest values of both are taken, and written as given.
    msiexec largest /i "$(winpath "$msi")" "${service_properties[@]}" RESTARTDELAY=858993 HANGTIMEOUT=86400; rc=$?
    check "RESTARTDELAY=858993 and HANGTIMEOUT=86400, the largest, are taken (exit $rc)" test $rc -eq 0
    check "the recovery asked for with RESTARTDELAY=858993" bash -c "tr -d '\r' <'$folder/ZelService.log' | grep -qxF '$(recovery_entry 858993)'"
    service_registry $name "$tmp/largest.reg"
    check "HangTimeout 86400 written" grep -q 'HangTimeout *REG_DWORD *0x15180$' "$tmp/largest.reg"
    msiexec largest-x /x "$(winpath "$msi")"; rc=$?
    check "its uninstall exits 0 (got $rc)" test $rc -eq 0
    nothing_left "uninstall of the largest values"
    # Properties that would move where ZelService's arguments split, refused
    # before anything is installed, each with a message naming it.
    # Wine's msiexec cannot pass a double quote inside a property's value
    # (it turns "" into a backslash), so those values stand in the package's
    # Property table instead, in a copy made for the case.
    refusals=(
        '0|SERVICENAME=Zel"Bad|SERVICENAME contains a double quote'
        '1|DISPLAYNAME=Zel "monitor"|DISPLAYNAME contains a double quote'
        '2|MONITOR=C:\zelmsitest\|MONITOR ends with a backslash'
        '2|MONITOR=monitor_standin.exe|MONITOR is not an absolute path'
        '3|WORKDIR=C:\zelmsitest\work\|WORKDIR ends with a backslash'
        '3|WORKDIR=work|WORKDIR is not an absolute path'
        '4|INSTANCE=QOR"INST|INSTANCE contains a double quote'
        '5|ACCOUNT=.\zel"svc|ACCOUNT contains a double quote'
        '1|DISPLAYNAME=Zel monitor\|DISPLAYNAME ends with a backslash'
    )
    for r in "${refusals[@]}"; do
        IFS='|' read -r index property message <<<"$r"
        bad_properties=("${service_properties[@]}")
        package=$msi
        case $property in
        *'"'*)
            package=$tmp/quoted.msi
            cp "$msi" "$package"
            msibuild "$package" -q "DELETE FROM \`Property\` WHERE \`Property\` = '${property%%=*}'" 2>/dev/null
            msibuild "$package" -q "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('${property%%=*}', '${property#*=}')" \
                || echo "FAILED: cannot set $property in the package copy"
            unset "bad_properties[$index]";;
        *) bad_properties[$index]=$property;;
        esac
        msiexec refused /i "$(winpath "$package")" "${bad_properties[@]}"; rc=$?
        check "$property is refused with 1603 (exit $rc)" refused_1603 $rc
        check "$property: the log says that $message" grep -aq "the property $message" "$tmp/refused.log"
        check "$property: ZelService -i did not run" absent action_ran refused ZelInstallService
        nothing_left "$property refused"
        cleanup
    done
    ;;
upgrade)
    # A stopped service stays stopped.
    msiexec stopped /i "$(winpath "$msi")" "${service_properties[@]}" HANGTIMEOUT=30 HANGDUMPS=0 MONITOROUTPUT=
    service_registry $name "$tmp/stopped.reg"
    check "HANGTIMEOUT=30 writes HangTimeout" grep -q 'HangTimeout *REG_DWORD *0x1e$' "$tmp/stopped.reg"
    check "HANGDUMPS=0 writes HangDumps" grep -q 'HangDumps *REG_DWORD *0x0$' "$tmp/stopped.reg"
    check "a new service gets StopAtShutdown 30" grep -q 'StopAtShutdown *REG_DWORD *0x1e$' "$tmp/stopped.reg"
    before=$(zel_log | wc -l)
    check "MONITOROUTPUT empty: no OutputFile" absent grep -q OutputFile "$tmp/stopped.reg"
    check "the other Parameters are there" grep -q 'QorInstance *REG_SZ *QORINST1' "$tmp/stopped.reg"
    msiexec stopped-new /i "$(winpath "$newer")"; rc=$?
    check "the newer version installs over a stopped service (exit $rc)" test $rc -eq 0
    check "without RESTARTDELAY the recovery is not touched" bash -c "! tail -n +$((before + 1)) '$folder/ZelService.log' | grep -q 'Recovery of service'"
    # Its HangTimeout and HangDumps with it: the upgrade was given neither.
    check "the stopped service is kept" same_registry "$tmp/stopped.reg" $name
    check "and stays stopped (no launch, got $(launches))" test "$(launches)" = 0
    msiexec stopped-x /x "$(winpath "$newer")"
    nothing_left "uninstall after upgrade of a stopped service"
    # Given another service's name, an upgrade and an uninstall act on their
    # own service only.
    make_other
    service_registry $other "$tmp/other.reg"
    (cd "$tmp" && rm -rf newer && msiextract -C newer "$newer" >/dev/null)
    msiexec own /i "$(winpath "$msi")" "${service_properties[@]}"
    service_registry $name "$tmp/own.reg"
    msiexec other-new /i "$(winpath "$newer")" SERVICENAME=$other; rc=$?
    check "an upgrade given SERVICENAME=$other exits 0 (got $rc)" test $rc -eq 0
    check "the upgrade keeps its own service" same_registry "$tmp/own.reg" $name
    check "ZelService.exe is the newer version's" cmp -s "$folder/ZelService.exe" "$(find "$tmp/newer" -name ZelService.exe)"
    check "the upgrade leaves $other, its key and its event source as they were" \
        same_registry "$tmp/other.reg" $other
    msiexec other-x /x "$(winpath "$newer")" SERVICENAME=$other; rc=$?
    check "an uninstall given SERVICENAME=$other exits 0 (got $rc)" test $rc -eq 0
    nothing_left "uninstall given another service's name"
    check "the uninstall leaves $other, its key and its event source as they were" \
        same_registry "$tmp/other.reg" $other
    remove_other
    # The recorded service now runs another program (removed by hand and
    # made again under the same name): the uninstall leaves it alone.
    msiexec own-again /i "$(winpath "$msi")" "${service_properties[@]}"
    (cd "$folder" && wine ZelService.exe -u $name >/dev/null 2>&1)
    wine sc create $name binpath= 'C:\zelmsitest\monitor_standin.exe' >/dev/null 2>&1
    wine reg add "$services\\Eventlog\\Application\\$name" /v TypesSupported /t REG_DWORD /d 7 /f >/dev/null 2>&1
    service_registry $name "$tmp/foreign.reg"
    msiexec foreign-x /x "$(winpath "$msi")"; rc=$?
    check "the uninstall exits 0 (got $rc)" test $rc -eq 0
    check "the service that runs another program is left as it was" same_registry "$tmp/foreign.reg" $name
    check "the installer's log says so" grep -aq "service $name runs C:\\\\zelmsitest\\\\monitor_standin.exe, not this product's" "$tmp/foreign-x.log"
    check "the product itself is gone" test ! -e "$folder"
    wine sc delete $name >/dev/null 2>&1
    wine reg delete "$services\\Eventlog\\Application\\$name" /f >/dev/null 2>&1
    # A running service is stopped for the replacement and runs again.
    msiexec old /i "$(winpath "$msi")" "${service_properties[@]}"; rc=$?
    check "older version with the service installs (exit $rc)" test $rc -eq 0
    (cd "$folder" && wine ZelService.exe -r $name >/dev/null 2>&1)
    if ! launches_are 1 >/dev/null; then
        echo "  no launch; ZelService.log ends with:"; tr -d '\r' <"$folder/ZelService.log" | tail -n 8 | sed 's/^/    /'
    fi
    check "the service runs" launches_are 1
    service_registry $name "$tmp/old.reg"
    msiexec new /i "$(winpath "$newer")" RESTARTDELAY=0 HANGTIMEOUT=600 HANGDUMPS=7 STOPATSHUTDOWN=45; rc=$?
    check "the newer version installs over it (exit $rc)" test $rc -eq 0
    check "RESTARTDELAY=0 takes the recovery away" bash -c "tr -d '\r' <'$folder/ZelService.log' | grep -qxF '$(recovery_entry 0)'"
    # Wine keeps no service access rules: the helper's entry shows the call
    # and its descriptor (the seam test deliverable.setup.seam shows that this
    # descriptor is the one handed over).
    check "the upgrade gives the kept service the access rules of ZelService -i" \
        grep -aqF "Zel monitor: the access rules of service $name are set: D:(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLORC;;;IU)(A;;CCLCSWLORC;;;SU)(A;;CCLCSWLORC;;;AU)." "$tmp/new.log"
    (cd "$tmp" && msiextract -C newer "$newer" >/dev/null)
    (cd "$tmp" && rm -rf newer && msiextract -C newer "$newer" >/dev/null)
    for f in $files; do
        check "$f is the newer version's" cmp -s "$folder/$f" "$(find "$tmp/newer" -name "$f")"
    done
    service_registry $name "$tmp/new.reg"
    check "HANGTIMEOUT=600 given to the upgrade writes HangTimeout" grep -q 'HangTimeout *REG_DWORD *0x258$' "$tmp/new.reg"
    check "HANGDUMPS=7 given to the upgrade writes HangDumps" grep -q 'HangDumps *REG_DWORD *0x7$' "$tmp/new.reg"
    check "STOPATSHUTDOWN=45 given to the upgrade writes StopAtShutdown" grep -q 'StopAtShutdown *REG_DWORD *0x2d$' "$tmp/new.reg"
    grep -v -e HangTimeout -e HangDumps -e StopAtShutdown "$tmp/new.reg" >"$tmp/new-kept.reg"
    grep -v -e StopAtShutdown "$tmp/old.reg" >"$tmp/old-kept.reg"
    [ -e "$tmp/new.reg.unread" ] && cp "$tmp/new.reg.unread" "$tmp/new-kept.reg.unread"
    [ -e "$tmp/old.reg.unread" ] && cp "$tmp/old.reg.unread" "$tmp/old-kept.reg.unread"
    [ -e "$tmp/old.reg.unread" ] || [ -e "$tmp/new.reg.unread" ] || cmp -s "$tmp/old-kept.reg" "$tmp/new-kept.reg" ||
        diff "$tmp/old-kept.reg" "$tmp/new-kept.reg"
    check "the service and its other Parameters are kept" cmp -s "$tmp/old-kept.reg" "$tmp/new-kept.reg"
    check "the monitor was stopped for the replacement" grep -q 'stopfile seen' "$record"
    check "and runs again (2 launches)" launches_are 2
    msiexec same /i "$(winpath "$newer")"; rc=$?
    check "the same version is refused with 1603 (exit $rc)" refused_1603 $rc
    check "the log says why" bash -c "tr -d '\r' <'$tmp/same.log' | grep -aq 'Zel monitor [0-9.]* is installed already\.'"
    check "the service is still there" same_registry "$tmp/new.reg" $name
    msiexec new-x /x "$(winpath "$newer")"; rc=$?
    check "uninstall of the newer version exits 0 (got $rc)" test $rc -eq 0
    nothing_left "uninstall after upgrade"
    # Under Wine the removal of the older version in an upgrade also drops the
    # newer one's upgrade-code registration, so the downgrade is tried on a
    # fresh install of the newer version.
    msiexec new-files /i "$(winpath "$newer")"
    msiexec older /i "$(winpath "$msi")"; rc=$?
    check "an older version is refused with 1603 (exit $rc)" refused_1603 $rc
    check "the log says why" logged older "A Zel monitor of this version or a newer one is installed already"
    check "the newer version's files stay" cmp -s "$folder/ZelService.exe" "$(find "$tmp/newer" -name ZelService.exe)"
    msiexec new-files-x /x "$(winpath "$newer")"
    ;;
repair)
    # A repair is a reinstall of the installed package (REINSTALL, as the
    # Repair of Programs and Features asks for it; Wine's msiexec /f does not
    # repair, see the README). The service runs throughout.
    msiexec service /i "$(winpath "$msi")" "${service_properties[@]}" HANGTIMEOUT=30; rc=$?
    check "install with the service exits 0 (got $rc)" test $rc -eq 0
    (cd "$folder" && wine ZelService.exe -r $name >/dev/null 2>&1)
    check "the service runs" launches_are 1
    service_registry $name "$tmp/before.reg"
    check "HANGTIMEOUT=30 wrote HangTimeout" grep -q 'HangTimeout *REG_DWORD *0x1e$' "$tmp/before.reg"
    sums() { (cd "$folder" && md5sum $files); }
    sums >"$tmp/before.sums"
    # A file that nothing runs: put back, the service left running. The
    # settings given to a repair are not taken: the hang check, the dumps and
    # the recovery stay as installed.
    rm "$folder/README.txt"
    before=$(zel_log | wc -l)
    msiexec readme /i "$(winpath "$msi")" REINSTALL=ALL REINSTALLMODE=omus HANGTIMEOUT=0 HANGDUMPS=0 RESTARTDELAY=0; rc=$?
    check "a repair without README.txt exits 0 (got $rc)" test $rc -eq 0
    check "every file is back as it was" cmp -s "$tmp/before.sums" <(sums)
    check "HANGTIMEOUT=0 and HANGDUMPS=0 given to a repair leave the Parameters as they were" \
        same_registry "$tmp/before.reg" $name
    check "RESTARTDELAY=0 given to a repair leaves the recovery alone" \
        absent zel_logged_after $before "Recovery of service"
    check "no action that writes a setting ran" \
        absent grep -aEq 'Action (start|ended).*: ZelSet(Recovery|HangTimeout|HangDumps)\.' "$tmp/readme.log"
    check "the log says that the service is not stopped" logged readme "Zel monitor: the repair keeps the files that service $name runs: it is not stopped."
    check "and nothing starts it again (got: $(tr -d '\r' <"$tmp/readme.out" | head -n 3 | tr '\n' '|'))" \
        absent action_ran readme ZelStartService
    check "the monitor was not stopped" absent grep -q 'stopfile seen' "$record"
    check "and not launched again (got $(launches))" test "$(launches)" = 1
    # A file that the monitor runs, there but not of the package's size: put
    # back as one that is missing, the service stopped for it and started again.
    printf x >>"$folder/zellib.dll"
    msiexec resized /i "$(winpath "$msi")" REINSTALL=ALL REINSTALLMODE=emus; rc=$?
    check "a repair with zellib.dll of another size exits 0 (got $rc)" test $rc -eq 0
    check "the log says that zellib.dll is put back" logged resized "Zel monitor: the repair puts back zellib.dll: service $name is stopped for it"
    check "the monitor was stopped for it (1 stop, got $(stops))" test "$(stops)" = 1
    check "and runs again (2 launches)" launches_are 2
    # What the service and its monitor run: put back, the service stopped for
    # it and started again, its registry as it was.
    rm "$folder/zellib.dll" "$folder/ZelService.exe"
    msiexec repair /i "$(winpath "$msi")" REINSTALL=ALL REINSTALLMODE=omus; rc=$?
    check "a repair without zellib.dll and ZelService.exe exits 0 (got $rc)" test $rc -eq 0
    check "every file is back as it was" cmp -s "$tmp/before.sums" <(sums)
    check "the service and its Parameters are kept" same_registry "$tmp/before.reg" $name
    check "the service gets the access rules of ZelService -i" logged repair "Zel monitor: the access rules of service $name are set: "
    check "the monitor was stopped for it (2 stops, got $(stops))" test "$(stops)" = 2
    check "and runs again (3 launches)" launches_are 3
    # Every file reinstalled (the a of msiexec /fa): the service too is
    # stopped for it, though nothing was missing.
    msiexec repair-all /i "$(winpath "$msi")" REINSTALL=ALL REINSTALLMODE=amus; rc=$?
    check "a repair of every file exits 0 (got $rc)" test $rc -eq 0
    check "the log says that ZelService.exe is put back" logged repair-all "Zel monitor: the repair puts back ZelService.exe: service $name is stopped for it"
    check "the monitor was stopped and runs again (4 launches)" launches_are 4
    check "Programs and Features offers the repair (no ARPNOREPAIR)" \
        absent bash -c "msiinfo export '$msi' Property | grep -q '^ARPNOREPAIR'"
    msiexec repair-x /x "$(winpath "$msi")"; rc=$?
    check "uninstall after the repair exits 0 (got $rc)" test $rc -eq 0
    nothing_left "uninstall after the repair"
    ;;
*) echo "usage: $0 install|account|refuse|upgrade|repair MSI [NEWER_MSI]"; exit 2;;
esac
cleanup
# A program that never started: what the test meant to do was not done.
[ -s "$tmp/unstarted" ] && fail=1
exit $fail
