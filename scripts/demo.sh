#!/usr/bin/env bash
# The main job, shown end to end under Wine with the 32-bit deliverables, the
# files an administrator copies: installs what is missing, builds them,
# records a batch error code with batchmark, read back from the registry, and
# runs ZelService's whole lifecycle as a Windows service, with a stand-in for
# the Java monitor: install, start, pause, continue, restart, stop, the
# service's history; a monitor stuck in a native call (its minidump and the
# stuck thread's stack); a working directory that others may change, refused;
# remove.
set -euo pipefail
cd "$(dirname "$0")/.."
# ZEL_DEMO_BUILT=1 (the test demo.run, within the test command): what the
# demo shows is built and the route is the caller's, so neither setup nor the
# build runs, and the emulator's entry is left as it is.
if [ "${ZEL_DEMO_BUILT:-}" = 1 ]; then
    end_route() { :; }
else
    bash scripts/setup.sh
    # ZEL_I386_EMULATION=force: the emulator's entry serves this run only.
    end_route() { . scripts/i386-route.sh; end_forced_emulation; }
    trap end_route EXIT
    bash scripts/build.sh demo
fi
# A Wine environment of its own (a win64 prefix, made anew at each run; 32-bit
# programs run in it as on 64-bit Windows), apart from the tests' one. The
# stand-in and the control sender are 64-bit helpers of the tests.
env=$PWD/build/win64/wine-env-demo.sh
run=$PWD/build/win64/wine-run-demo.sh
bin=$PWD/build/win32/bin
helpers=$PWD/build/win64/bin
export ZEL_WINEDEBUG=-all

step() { printf '\n== %s\n' "$*"; }
step "Windows deliverables (32-bit) in build/win32/bin"
ls -l "$bin/batchmark.exe" "$bin/ZelService.exe" "$bin/Zelmsg.dll" "$bin/zellib.dll"
. "$env"
if [ "$ZEL_I386_EMULATED" = 1 ]; then
    echo "(32-bit code is emulated here: Wine's 32-bit processes run under $(/usr/bin/qemu-i386 --version | head -n 1), a few seconds each)"
fi

step "Starting Wine in a new private prefix, build/win64/wineprefix-demo"
bash cmake/wine-server.sh start "$env"
trap 'cleanup_service; bash cmake/wine-server.sh stop "$env" >/dev/null; end_route' EXIT
cleanup_service() { :; }

key='HKLM\SOFTWARE\Moravex\Moravex Qor Halvern Agent\CurrentVersion'
step "batchmark without an argument prints its usage line and exits 0"
"$run" "$bin/batchmark.exe" | tr -d '\r'; echo " (exit $?)"
step "batchmark 12 records the code"
"$run" "$bin/batchmark.exe" 12; echo "exit $?"
step "Read back from the registry (a 32-bit program's key on 64-bit Windows lies below WOW6432Node)"
"$run" reg query 'HKLM\SOFTWARE\WOW6432Node\Moravex\Moravex Qor Halvern Agent\CurrentVersion' \
    /v "Batch Error Code" /reg:64 | tr -d '\r'
"$run" reg delete 'HKLM\SOFTWARE\Moravex' /f /reg:32 >/dev/null 2>&1 || true

# ---- ZelService as a Windows service under Wine's service control manager.
. "$env"    # WINEPREFIX, ZEL_WINE_SERVICE_LOG
svc=ZelDemo
zel_dir="$WINEPREFIX/drive_c/Zel"          # C:\Zel: ZelService.exe and Zelmsg.dll
demo_dir="$WINEPREFIX/drive_c/zel-demo"    # C:\zel-demo: the monitor stand-in and its files
log="$zel_dir/ZelService.log"
record="$demo_dir/record.txt"
zel() { (cd "$zel_dir" && "$run" ZelService.exe "$@") | tr -d '\r'; }
state() { "$run" "$helpers/svcctl.exe" "$svc" "${1:-state}" | tr -d '\r'; }
# The service's events: Wine prints each one on the service's standard error,
# which the server's boot sent to ZEL_WINE_SERVICE_LOG.
events_since() {
    tail -c +"$(( $1 + 1 ))" "$ZEL_WINE_SERVICE_LOG" | tr -d '\r' |
        sed -n 's/^.*:\(err\|warn\|trace\):eventlog:ReportEventW L"\(.*\)"$/\1 \2/p' |
        sed 's/^err /  error:       /; s/^warn /  warning:     /; s/^trace /  information: /' |
        sed 's/\\\\/\\/g'    # Wine's trace doubles each backslash of the text
}
size_of() { [ -f "$1" ] && stat -c %s "$1" || echo 0; }
# The service writes its log when its process ends.
wait_for_log() { # text [offset: only what the log got after it; default the demo's start]
    for _ in $(seq 100); do
        tail -c +"$(( ${2:-$log_start} + 1 ))" "$log" 2>/dev/null | grep -q "$1" && return 0
        sleep 0.1
    done
    echo "(no \"$1\" in the log)"
}
# A stop by -s, waited for until the service has logged it.
stop_service() {
    local from
    from=$(size_of "$log")
    zel -s "$svc" >/dev/null
    wait_for_log "Service has been stopped successfully" "$from"
}
cleanup_service() { zel -s "$svc" >/dev/null 2>&1 || true; zel -u "$svc" >/dev/null 2>&1 || true; }

cleanup_service
rm -rf "$demo_dir"
mkdir -p "$zel_dir" "$demo_dir/work"
cp "$bin/ZelService.exe" "$bin/Zelmsg.dll" "$zel_dir/"
cp "$helpers/monitor_standin.exe" "$demo_dir/"
log_start=$(size_of "$log")
events_start=$(size_of "$ZEL_WINE_SERVICE_LOG")

step "The service manager and its event message file in C:\\Zel"
ls "$zel_dir"
echo "The monitor is played by a stand-in (C:\\zel-demo\\monitor_standin.exe): it records how it"
echo "was started in C:\\zel-demo\\record.txt and ends when Zelmonit.stp appears in its directory."

step "Install, run from C:\\Zel (the event source gets C:\\Zel\\Zelmsg.dll as its message file)"
(cd "$zel_dir" && ZEL_WINEDEBUG=-all,+eventlog "$run" ZelService.exe -i "$svc" "Zel monitor (demo)" \
    'C:\zel-demo\monitor_standin.exe' 'C:\zel-demo\work' LocalSystem NULL QORDEMO \
    'record=C:\zel-demo\record.txt' obey 2>&1) | tr -d '\r' |
    sed 's/^.*:trace:eventlog:ReportEventW L"\(.*\)"$/event (information): \1/'
"$run" reg query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$svc\\Parameters" | tr -d '\r' | sed '/^$/d'
"$run" reg query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\$svc" | tr -d '\r' | sed '/^$/d'

step "Start: ZelService -r $svc (the monitor is launched, 2 s later the service reports running)"
zel -r "$svc"
state
echo "-- the stand-in's record:"
cat "$record"

step "Pause, continue, interrogate (the monitor runs on regardless)"
state pause
state continue
state interrogate

step "A user-defined control (200) restarts the monitor: stop file, 4 s grace, new launch"
state 200
echo "-- the stand-in's record (the first one saw the stop file; the second found none at its start):"
cat "$record"

step "Stop: ZelService -s $svc (stop file, the monitor ends within the 4 s grace)"
start_ms=$(date +%s%3N)
zel -s "$svc"
echo "(-s took $(( $(date +%s%3N) - start_ms )) ms)"
wait_for_log "Service has been stopped successfully"
state
echo "-- the stand-in's record:"
cat "$record"
echo "-- the stop file stays in the working directory until the next launch:"
ls "$demo_dir/work"

step "The service's history at a glance: its Status key, written as things happen (any user may read it)"
echo "Two launches (the restart control's included), the last monitor stopped by the stop:"
status() { "$run" reg query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$svc\\Status" | tr -d '\r' | sed '1d;/^$/d'; }
status

step "The log beside the program: C:\\Zel\\ZelService.log (this run's entries)"
tail -c +"$(( log_start + 1 ))" "$log" | tr -d '\r'
echo "(Under Wine, TerminateProcess succeeds on a monitor that has already ended, hence"
echo " \"Process terminated.\" after each obeying monitor; Windows refuses it and logs no such line.)"

step "The events the service wrote (Application log, source $svc)"
events_since "$events_start"

# ---- A monitor that hangs inside a native call.
step "A monitor stuck inside a native call is seen, its native stacks are kept in a minidump, and it is ended as a failure"
echo "A 32-bit stand-in (a minidump is written of a monitor of the service's own word size) now"
echo "loads zellib.dll, with a stand-in for QORAPP.dll, and calls a native every 200 ms, while one"
echo "thread's instanceAttachNative never returns. HangTimeout 3 (seconds) turns the check on; a"
echo "real monitor takes a value above its slowest legitimate call."
mkdir -p "$demo_dir/hang"
cp "$bin/monitor_standin.exe" "$bin/zellib.dll" "$bin/QORAPP.dll" "$demo_dir/hang/"
params="HKLM\\SYSTEM\\CurrentControlSet\\Services\\$svc\\Parameters"
set_monitor() { # the stand-in's words: the demo changes them in place
    "$run" reg add "$params" /v CommandLine1 /t REG_SZ /f /d "$1 \" record=C:\\zel-demo\\record.txt $2" >/dev/null
}
set_monitor 'C:\zel-demo\hang\monitor_standin.exe' 'stall calls 200 0'
"$run" reg add "$params" /v HangTimeout /t REG_DWORD /d 3 /f >/dev/null
"$run" reg query "$params" /v HangTimeout | tr -d '\r' | sed '/^$/d'
: >"$record"
hang_log=$(size_of "$log")
hang_events=$(size_of "$ZEL_WINE_SERVICE_LOG")
zel -r "$svc"
# The service ends the stuck monitor 3 to 5 s after its last progress, after
# its minidump, and stops as failed.
state stopped
echo "-- the stand-in's record: the thread that got stuck"
grep -E '^(pid|stallthread)=' "$record"
echo "-- the log: the stuck thread named, its minidump, the end"
tail -c +"$(( hang_log + 1 ))" "$log" | tr -d '\r' | grep -v '^Service wrapper: Started program'
echo "-- the events:"
events_since "$hang_events"
echo "-- the dumps folder beside the program (only SYSTEM and the administrators may read it):"
ls -l "$zel_dir/dumps" | sed 1d | awk '{print "  " $5 " bytes  " $NF}'
echo "-- the Status key: the hang counted, when, its thread (in hexadecimal) and its dump:"
status | grep -E 'LastEnd|LastExitCode|Hang|LastDump|TotalLaunches'
stuck=$(sed -n 's/^stallthread=//p' "$record")
dump=$(ls "$zel_dir/dumps"/*.dmp | head -n 1)
echo "-- the stuck thread's top frames in the minidump, named from the PDB files beside the"
echo "   32-bit programs (scripts/dump-stack.sh; on Windows, WinDbg reads the same PDBs):"
bash scripts/dump-stack.sh --thread "$stuck" "$dump" "$demo_dir/hang" "$bin" \
    /usr/lib/i386-linux-gnu/wine/i386-windows | sed -n 1,7p
echo "The service reported a failure (exit code 1460), so Windows' recovery starts it again after"
echo "60 s; Wine keeps no recovery actions, so the demo starts it again, with a healthy monitor:"
set_monitor 'C:\zel-demo\monitor_standin.exe' obey
: >"$record"
zel -r "$svc" >/dev/null
state
grep -E '^(launch|pid=)' "$record"
stop_service
state

# ---- A working directory that ordinary users may change.
step "A working directory that ordinary users may change is refused: the monitor would run as SYSTEM among files anyone may plant"
echo "Wine shows a folder whose Unix mode lets others write as one that Everyone may write:"
echo "chmod o+w on C:\\zel-demo\\work, then a start."
chmod o+w "$demo_dir/work"
: >"$record"
open_log=$(size_of "$log")
open_events=$(size_of "$ZEL_WINE_SERVICE_LOG")
zel -r "$svc" >/dev/null || true
state stopped
echo "-- the log:"
tail -c +"$(( open_log + 1 ))" "$log" | tr -d '\r'
echo "-- the events:"
events_since "$open_events"
echo "-- launches in the stand-in's record: $(grep -c '^launch' "$record" || true)"
echo "(Under Wine, StartService waits for the start and, for a service that stops during it, gives"
echo " 1053, 41D in the log, after 10 s; on Windows it returns at once, and -r succeeds.)"
echo "The folder mended (chmod o-w; on Windows: icacls, see the administrators' guide), the start goes ahead:"
chmod o-w "$demo_dir/work"
zel -r "$svc" >/dev/null
state
echo "-- launches in the stand-in's record: $(grep -c '^launch' "$record" || true)"
stop_service
state

step "Remove: ZelService -u $svc"
zel -u "$svc"
tail -n 1 "$log" | tr -d '\r'
# The SCM deletes the service once it lets go of its last reference to it;
# the demo ends only then, so that its prefix keeps nothing of the service.
state gone
cleanup_service() { :; }

step "Wine ended, its registry saved: nothing of $svc is left in the prefix"
trap end_route EXIT
bash cmake/wine-server.sh stop "$env" >/dev/null
# A key of the service is written "[...\\ZelDemo]" or "[...\\ZelDemo\\...]".
if grep -lF -e "\\\\$svc]" -e "\\\\$svc\\\\" "$WINEPREFIX"/*.reg; then
    echo "the registry files above still hold $svc"
    exit 1
fi
echo "none of $(cd "$WINEPREFIX" && echo *.reg) holds a key of $svc"
