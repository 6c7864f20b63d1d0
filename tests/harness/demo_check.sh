#!/usr/bin/env bash
# Runs the demo on what the build made and fails unless it ends clean (its
# own exit code: service gone, nothing of it in the saved registry) and every
# section still shows what it is there to show.
#   demo_check.sh SOURCE_DIR
set -uo pipefail
src=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
env ZEL_DEMO_BUILT=1 bash "$src/scripts/demo.sh" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
failed=0
fail() { echo "FAILED: $*"; failed=1; }
[ "$rc" -eq 0 ] || fail "the demo exited with $rc"
# The lines between a section's heading and the next heading.
section() { awk -v h="== $1" 'index($0, h) == 1 {on = 1; next} /^== / {on = 0} on' "$out"; }
has() { # section pattern what
    section "$1" | grep -qE -- "$2" || fail "the section \"$1\" does not show $3"
}

history="The service's history at a glance"
has "$history" '^    Launches +REG_DWORD +0x2$' "two launches (the restart control's included)"
has "$history" '^    LastEndReason +REG_SZ +stopped$' "the last end's reason"
has "$history" '^    TotalLaunches +REG_DWORD +0x2$' "the launches since the install"

hang="A monitor stuck inside a native call"
has "$hang" 'STOPPED \(Win32 exit code 1066, service exit code 1460\)' "the service stopped as failed with 1460"
stuck=$(section "$hang" | sed -n 's/^stallthread=\([0-9]*\)$/\1/p')
pid=$(section "$hang" | sed -n 's/^pid=\([0-9]*\)$/\1/p' | head -n 1)
[ -n "$stuck" ] && [ -n "$pid" ] || fail "the section \"$hang\" does not show the stand-in's stuck thread and process"
has "$hang" "^Service wrapper: Zel monitor: a native call on thread $stuck has not returned for [0-9]+ s$" \
    "the log entry naming the stuck thread $stuck"
has "$hang" "^  warning: +Zel monitor: a native call on thread $stuck has not returned" "the hang's warning event"
has "$hang" "^Service wrapper: Zel monitor: minidump of process $pid written to '" "the minidump's entry"
has "$hang" "^  [0-9]+ bytes  ZelDemo-[0-9]{8}-[0-9]{6}-$pid\\.dmp$" "the minidump in the dumps folder"
has "$hang" "^thread $stuck$" "the stuck thread's stack"
has "$hang" '^  #[0-9]+ +0x[0-9a-f]+ zellib\.dll!Java_com_moravex_velmar_zel_ZelMonitor_instanceAttachNative \(attach\.cpp:[0-9]+\)$' \
    "zellib's native among the stuck thread's frames, with its line"
has "$hang" '^    LastEndReason +REG_SZ +hung$' "the hang as the last end's reason in the Status key"
has "$hang" '^    TotalHangs +REG_DWORD +0x1$' "the hang counted in the Status key"
[ -n "$stuck" ] && has "$hang" "^    LastHangThread +REG_DWORD +$(printf '0x%x' "$stuck")\$" "the stuck thread in the Status key"
has "$hang" '^ZelDemo: RUNNING' "the new launch that follows"

open="A working directory that ordinary users may change is refused"
has "$open" "^Service wrapper: Folder 'C:\\\\zel-demo\\\\work' can be changed by others than the administrators and the service's account: .* The Zel monitor has not been started\\.$" \
    "the refusal's log entry"
has "$open" "^  error: +Folder 'C:\\\\zel-demo\\\\work' can be changed by others" "the refusal's error event"
has "$open" "^-- launches in the stand-in's record: 0$" "that no monitor was started"
has "$open" "^ZelDemo: RUNNING" "the launch going ahead once the folder is mended"
has "$open" "^-- launches in the stand-in's record: 1$" "the monitor started once the folder is mended"

[ "$failed" -eq 0 ] && echo "demo_check: every section shows its lines" || exit 1
