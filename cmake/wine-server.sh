#!/usr/bin/env bash
# start ENV: makes the prefix anew and boots it under one persistent
#   wineserver, with Wine's own background processes detached from
#   the caller's output (ctest would otherwise wait on their pipe forever).
#   For the tests' environment the prefix is the template of their groups:
#   its server is ended once it is made, so that it stays as it was saved.
# restart ENV: boots the same prefix again (a restart of Windows).
# stop ENV: ends that wineserver and everything it runs (for the tests'
#   environment, also the servers of the pool's prefixes that a killed test left).
# ENV is a wine-env.sh of the build (the tests', a slot's or the demo's).
set -u
cmd=$1
. "$2"
. "$(dirname "${BASH_SOURCE[0]}")/wine-start.sh"
# Whether this prefix's SCM (services.exe) runs with the service log as its
# standard error, as every service it starts inherits it.
scm_writes_to_log() {
    local p log
    log=$(realpath -m "$ZEL_WINE_SERVICE_LOG")
    # A process may end between the listing and the read: the redirection of
    # stderr comes first, so that its failed open says nothing.
    for p in /proc/[0-9]*; do
        case $(tr '\0' ' ' 2>/dev/null <"$p/cmdline") in *'\services.exe'*) ;; *) continue;; esac
        tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
        [ "$(readlink "$p/fd/2" 2>/dev/null)" = "$log" ] && return 0
    done
    return 1
}
# One boot; 1: its first process did not start (Wine's start failure, see
# wine-start.sh), and the boot may be made again.
boot_once() {
    local out
    "$WINESERVER" -k >/dev/null 2>&1
    "$WINESERVER" -w >/dev/null 2>&1
    mkdir -p "$WINEPREFIX"
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    : > "$ZEL_WINE_SERVICE_LOG"
    # Services inherit this process's stderr and WINEDEBUG: their events go to
    # the log. Its standard output is a file, not a pipe: Wine's background
    # processes keep it open. err+virtual: the loader's failure to start.
    out=$(mktemp)
    WINEDEBUG=-all,+eventlog,err+virtual "$ZEL_WINE_LOADER" cmd /c exit </dev/null >"$out" 2>>"$ZEL_WINE_SERVICE_LOG"
    rc=$?
    if wine_start_failed $rc "$out" "$ZEL_WINE_SERVICE_LOG"; then
        rm -f "$out"
        return 1
    fi
    rm -f "$out"
    [ $rc -eq 0 ] || { echo "wine failed to boot the prefix ($rc)"; exit 1; }
}
# Under load, the first process has been seen to boot the prefix under a
# server of its own that ended with it; the next process then started the SCM
# again, with that process's stderr, and the services' events went there. A
# boot counts once its SCM writes to the log; else it is made again. So is a
# boot whose first process Wine failed to start.
boot() {
    local attempt
    for attempt in 1 2 3; do
        if ! boot_once; then
            echo "wine: the first process of the boot of $WINEPREFIX did not start (Wine's start failure);" \
                 "booting again" >&2
            wine_start_rerun_line "the boot of $WINEPREFIX" $((attempt + 1))
            continue
        fi
        scm_writes_to_log && return 0
        echo "wine: the SCM of $WINEPREFIX does not write to $ZEL_WINE_SERVICE_LOG after boot $attempt; booting again" >&2
    done
    echo "wine failed to boot the prefix: its SCM never wrote to $ZEL_WINE_SERVICE_LOG"
    exit 1
}
case $cmd in
start)
    # A new prefix at every start: nothing that an earlier run left in it (a
    # killed run's services, processes and keys, whichever route it took) can
    # meet this run.
    "$WINESERVER" -k >/dev/null 2>&1
    "$WINESERVER" -w >/dev/null 2>&1
    if [ -e "$WINEPREFIX" ]; then
        rm -rf "$WINEPREFIX"
        echo "wine prefix: the one an earlier run left in $WINEPREFIX removed"
    fi
    boot
    # An emulated 32-bit service takes seconds to start: give the SCM a minute
    # instead of its 10 s before it gives up (read when the SCM starts). A
    # native run keeps the SCM's own 10 s (the console tests time its wait).
    if [ "$ZEL_I386_EMULATED" = 1 ]; then
        WINEDEBUG=-all wine_start "$ZEL_WINE_LOADER" reg add 'HKLM\System\CurrentControlSet\Control' \
            /v ServicesPipeTimeout /t REG_DWORD /d 60000 /f </dev/null >/dev/null 2>&1
    fi
    # The session that made the prefix also ran its set-up: the tests run in
    # one booted as every later one is.
    boot
    if [ -n "$ZEL_WINE_POOL" ] && [ -z "$ZEL_WINE_SLOT" ]; then
        "$WINESERVER" -k >/dev/null 2>&1
        "$WINESERVER" -w >/dev/null 2>&1
        echo "wine prefix: made new in $WINEPREFIX, the template of the tests' prefixes"
    else
        echo "wine prefix: made new in $WINEPREFIX; wineserver ready"
    fi
    ;;
restart)
    # A reboot of the same prefix, as a restart of Windows.
    boot
    echo "wineserver restarted in $WINEPREFIX"
    ;;
stop)
    "$WINESERVER" -k >/dev/null 2>&1
    "$WINESERVER" -w >/dev/null 2>&1
    if [ -n "$ZEL_WINE_POOL" ] && [ -z "$ZEL_WINE_SLOT" ]; then
        # Only a slot whose lock is free: a test that holds its slot (one of
        # another ctest run in this build) keeps its server.
        for p in "$ZEL_WINE_POOL"/*/prefix; do
            [ -d "$p" ] || continue
            (
                flock -n 9 || exit 0
                WINEPREFIX=$p "$WINESERVER" -k >/dev/null 2>&1
                WINEPREFIX=$p "$WINESERVER" -w >/dev/null 2>&1
            ) 9>"${p%/prefix}.lock"
        done
    fi
    echo "wineserver stopped"
    ;;
*) echo "usage: $0 start|restart|stop ENV"; exit 2;;
esac
