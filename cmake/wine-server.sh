#!/usr/bin/env bash
# start ENV: boots the build's prefix (created on first use) under one
#   persistent wineserver, with Wine's own background processes detached from
#   the caller's output (ctest would otherwise wait on their pipe forever).
# stop ENV: ends that wineserver and everything it runs.
# ENV is the build's wine-env.sh.
set -u
cmd=$1
. "$2"
case $cmd in
start)
    boot() {
        "$WINESERVER" -k >/dev/null 2>&1
        "$WINESERVER" -w >/dev/null 2>&1
        mkdir -p "$WINEPREFIX"
        "$WINESERVER" -p </dev/null >/dev/null 2>&1
        : > "$ZEL_WINE_SERVICE_LOG"
        # Services inherit this process's stderr and WINEDEBUG: their events go to the log.
        WINEDEBUG=-all,+eventlog "$ZEL_WINE_LOADER" cmd /c exit </dev/null >/dev/null 2>>"$ZEL_WINE_SERVICE_LOG"
        rc=$?
        [ $rc -eq 0 ] || { echo "wine failed to boot the prefix ($rc)"; exit 1; }
    }
    boot
    # An emulated 32-bit service takes seconds to start: give the SCM a minute
    # instead of its 10 s before it gives up (read when the SCM starts). A
    # native run has the SCM's own 10 s: a prefix kept from an emulated run
    # must not carry the minute over (the console tests time the SCM's wait).
    control='HKLM\System\CurrentControlSet\Control'
    current=$(WINEDEBUG=-all "$ZEL_WINE_LOADER" reg query "$control" /v ServicesPipeTimeout 2>/dev/null \
              | tr -d '\r' | sed -n 's/.*ServicesPipeTimeout *REG_DWORD *//p')
    if [ "$ZEL_I386_EMULATED" = 1 ] && [ "$current" != 0xea60 ]; then
        WINEDEBUG=-all "$ZEL_WINE_LOADER" reg add "$control" /v ServicesPipeTimeout \
            /t REG_DWORD /d 60000 /f </dev/null >/dev/null 2>&1
        boot
    elif [ "$ZEL_I386_EMULATED" != 1 ] && [ -n "$current" ]; then
        WINEDEBUG=-all "$ZEL_WINE_LOADER" reg delete "$control" /v ServicesPipeTimeout \
            /f </dev/null >/dev/null 2>&1
        boot
    fi
    echo "wineserver ready in $WINEPREFIX"
    ;;
stop)
    "$WINESERVER" -k >/dev/null 2>&1
    "$WINESERVER" -w >/dev/null 2>&1
    echo "wineserver stopped"
    ;;
*) echo "usage: $0 start|stop ENV"; exit 2;;
esac
