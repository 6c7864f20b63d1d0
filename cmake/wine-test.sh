#!/usr/bin/env bash
# Runs one Wine test against the deliverables of one build:
#   wine-test.sh ENV ARCH DELIVERABLES [--stderr FILE] [--summary REGEX]
#                -- PROGRAM [ARGS...]
# ENV is the build's wine-env.sh, ARCH win32 or win64, DELIVERABLES their bin
# folder. The test finds them through ZEL_DELIVERABLES and ZEL_DELIVERABLES_ARCH.
# A .exe runs under Wine; a script runs as it is. First line of the output:
# which build and which loader the test ran.
#
# A program that crashes may leave Wine with exit code 0, so an exit code of 0
# alone is no pass: the test also passes only when the program printed its own
# closing summary, a line matching REGEX (for a .exe by default GoogleTest's
# "[  PASSED  ] N tests."). A script's own exit code stands unless --summary
# is given.
set -u
env=$1 arch=$2 dir=$3
shift 3
stderr=
if [ "$1" = --stderr ]; then stderr=$2; shift 2; fi
summary=
if [ "$1" = --summary ]; then summary=$2; shift 2; fi
[ "$1" = -- ] && shift
. "$env"
export ZEL_DELIVERABLES="$dir" ZEL_DELIVERABLES_ARCH="$arch"
how="64-bit, natively"
if [ "$arch" = win32 ]; then
    if [ "$ZEL_I386_EMULATED" = 1 ]; then
        qemu=$(sed -n 's/^interpreter //p' /proc/sys/fs/binfmt_misc/qemu-i386)
        how="32-bit, WoW64 processes of /usr/lib/wine/wine run by $qemu, $("$qemu" --version | head -n 1) (QEMU_RESERVED_VA=$QEMU_RESERVED_VA)"
    else
        how="32-bit, WoW64 processes of /usr/lib/wine/wine run natively"
    fi
fi
echo "wine test: build $arch ($dir); loader $ZEL_WINE_LOADER, prefix $WINEPREFIX; deliverables $how"
case $1 in
    *.exe) set -- "$(dirname "$env")/wine-run.sh" "$@"
           [ -n "$summary" ] || summary='^\[  PASSED  \] [0-9]+ tests?\.';;
    *.sh) set -- bash "$@";;
esac
run() {
    if [ -n "$stderr" ]; then "$@" 2>"$stderr"; else "$@"; fi
}
if [ -z "$summary" ]; then
    run "$@"
    exit
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
run "$@" | tee "$out"
rc=${PIPESTATUS[0]}
if [ "$rc" -eq 0 ] && ! tr -d '\r' <"$out" | grep -Eq "$summary"; then
    echo "wine test: FAILED: the program exited with 0 without its closing summary" \
         "(a line matching '$summary'): it crashed or ended early"
    exit 1
fi
exit "$rc"
