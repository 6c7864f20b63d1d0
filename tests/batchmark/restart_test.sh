#!/usr/bin/env bash
# Keys that batchmark creates live until the next restart (a wineserver
# restart stands for a reboot here); a key that was already stored on disk
# keeps itself and the value.
# The registry is read in the view that batchmark's word size writes
# (ZEL_DELIVERABLES_ARCH: win32 or win64).
set -u
server=$1 env=$2 run=$3 batchmark=$ZEL_DELIVERABLES/batchmark.exe
key='HKLM\SOFTWARE\Moravex\Moravex Qor Halvern Agent\CurrentVersion'
view=/reg:64
[ "${ZEL_DELIVERABLES_ARCH:-}" = win32 ] && view=/reg:32
fail=0
restart() { "$server" restart "$env" >/dev/null || { echo "restart failed"; exit 1; }; }
reg() { "$run" reg "$@" "$view"; }
query() { reg query "$key" /v "Batch Error Code" 2>/dev/null | tr -d '\r'; }

reg delete 'HKLM\SOFTWARE\Moravex' /f >/dev/null 2>&1
"$run" "$batchmark" 42 || { echo "batchmark 42 failed"; fail=1; }
query | grep -q 'REG_SZ *42$' || { echo "42 not stored"; fail=1; }
restart
if reg query 'HKLM\SOFTWARE\Moravex' >/dev/null 2>&1; then
    echo "created keys survived the restart"; fail=1
fi

reg add "$key" /f >/dev/null 2>&1 || { echo "reg add failed"; fail=1; }
"$run" "$batchmark" 43 || { echo "batchmark 43 failed"; fail=1; }
restart
query | grep -q 'REG_SZ *43$' || { echo "stored key or its value lost: $(query)"; fail=1; }

reg delete 'HKLM\SOFTWARE\Moravex' /f >/dev/null 2>&1
[ $fail -eq 0 ] && echo "restart cases passed"
exit $fail
