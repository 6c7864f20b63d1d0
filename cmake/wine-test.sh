#!/usr/bin/env bash
# Runs one Wine test against the deliverables of one build:
#   wine-test.sh ENV ARCH DELIVERABLES [--stderr FILE] -- PROGRAM [ARGS...]
# ENV is the build's wine-env.sh, ARCH win32 or win64, DELIVERABLES their bin
# folder. The test finds them through ZEL_DELIVERABLES and ZEL_DELIVERABLES_ARCH.
# A .exe runs under Wine; a script runs as it is. First line of the output:
# which build and which loader the test ran.
set -u
env=$1 arch=$2 dir=$3
shift 3
stderr=
if [ "$1" = --stderr ]; then stderr=$2; shift 2; fi
[ "$1" = -- ] && shift
. "$env"
export ZEL_DELIVERABLES="$dir" ZEL_DELIVERABLES_ARCH="$arch"
how="64-bit, natively"
if [ "$arch" = win32 ]; then
    if [ "$ZEL_I386_EMULATED" = 1 ]; then
        how="32-bit, WoW64 processes of /usr/lib/wine/wine run by qemu-i386 (QEMU_RESERVED_VA=$QEMU_RESERVED_VA)"
    else
        how="32-bit, WoW64 processes of /usr/lib/wine/wine run natively"
    fi
fi
echo "wine test: build $arch ($dir); loader $ZEL_WINE_LOADER, prefix $WINEPREFIX; deliverables $how"
case $1 in
    *.exe) set -- "$(dirname "$env")/wine-run.sh" "$@";;
    *.sh) set -- bash "$@";;
esac
if [ -n "$stderr" ]; then
    exec "$@" 2>"$stderr"
fi
exec "$@"
