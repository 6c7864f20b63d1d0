#!/usr/bin/env bash
# Keys that batchmark creates live until the next restart (a wineserver
# restart stands for a reboot here); a key that was already stored on disk
# keeps itself and the value.
# The registry is read in the view that batchmark's word size writes
# (ZEL_DELIVERABLES_ARCH: win32 or win64).
set -u
server=$1 env=$2 run=$3 batchmark=$ZEL_DELIVERABLES/batchmark.exe
. "$(dirname "$server")/wine-start.sh"
# wine-run.sh makes a start that Wine failed again, and says so here.
exec 3>&1
export ZEL_WINE_START_SAYS=3
key='HKLM\SOFTWARE\Moravex\Moravex Qor Halvern Agent\CurrentVersion'
view=/reg:64
[ "${ZEL_DELIVERABLES_ARCH:-}" = win32 ] && view=/reg:32
fail=0
restart() { "$server" restart "$env" >/dev/null || { echo "restart failed"; exit 1; }; }
reg() { "$run" reg "$@" "$view"; }
# The stored value; ZEL_WINE_NOT_STARTED when reg did not start.
query() {
    local out
    out=$(reg query "$key" /v "Batch Error Code" 2>/dev/null)
    [ $? -eq "$ZEL_WINE_NOT_STARTED" ] && return "$ZEL_WINE_NOT_STARTED"
    tr -d '\r' <<<"$out"
}
# Whether the value is stored; a read that could not be made says so.
stored() { # value, what to say when it is not
    local now
    if ! now=$(query); then echo "could not read the value (Wine did not start reg)"; fail=1; return; fi
    grep -q "REG_SZ *$1\$" <<<"$now" || { echo "$2: $now"; fail=1; }
}

reg delete 'HKLM\SOFTWARE\Moravex' /f >/dev/null 2>&1
"$run" "$batchmark" 42 || { echo "batchmark 42 failed"; fail=1; }
stored 42 "42 not stored"
restart
reg query 'HKLM\SOFTWARE\Moravex' >/dev/null 2>&1
case $? in
    0) echo "created keys survived the restart"; fail=1;;
    "$ZEL_WINE_NOT_STARTED") echo "could not read whether the created keys survived (Wine did not start reg)"; fail=1;;
esac

reg add "$key" /f >/dev/null 2>&1 || { echo "reg add failed"; fail=1; }
"$run" "$batchmark" 43 || { echo "batchmark 43 failed"; fail=1; }
restart
stored 43 "stored key or its value lost"

reg delete 'HKLM\SOFTWARE\Moravex' /f >/dev/null 2>&1
[ $fail -eq 0 ] && echo "restart cases passed"
exit $fail
