#!/usr/bin/env bash
# wine_start (cmake/wine-start.sh) against a fake program that fails to start
# as Wine's loader or start.exe does, a given number of times, then runs and
# answers with exit code 3: only a start that failed is made again, at most
# three tries in all, each new try said and counted in the pool's reruns.txt;
# streamed, the standard error is the caller's and the output passes as it comes;
# a program that ran keeps its code and output, and one that never started
# gives "nothing was read". Also wine-test.sh's rule for a second run.
#   wine_start_test.sh WINE_START_SH
set -u
. "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fake=$work/fake.sh
cat >"$fake" <<'FAKE'
# fake.sh HOW FAILURES COUNTER
how=$1 failures=$2 counter=$3
n=$(( $(cat "$counter" 2>/dev/null || echo 0) + 1 )); echo $n >"$counter"
if [ "$n" -le "$failures" ]; then
    case $how in
    map) echo "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2;;
    start) echo "Application could not be started, or no application associated with the specified file."
           echo "ShellExecuteEx failed: Internal error.";;
    esac
    exit 1
fi
case $how in
    # A program that ran and failed, in words like a failed start's.
    notfound) echo "ShellExecuteEx failed: File not found."; exit 1;;
    # A program that ran, one of whose children Wine failed to start.
    child) echo "answer"
           echo "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2
           exit 1;;
esac
echo "answer"
exit 3
FAKE
status=0
export ZEL_WINE_POOL=$work/pool WINEDEBUG=-all
unset ZEL_WINE_START_SAYS ZEL_WINE_STREAM
# how failures [--stream] | exit code | output | notes of tries made again | reruns.txt lines
cases=(
    'map 0||3|answer|0|0'
    'map 1||3|answer|1|1'
    'map 2||3|answer|2|2'
    'map 3||121||2|2'
    'start 1||3|answer|1|1'
    'map 1|--stream|3|answer|1|1'
    'notfound 0||1|ShellExecuteEx failed: File not found.|0|0'
    'child 0||1|answer|0|0'
)
for c in "${cases[@]}"; do
    IFS='|' read -r how_failures stream want_rc want_out want_notes want_lines <<<"$c"
    read -r how failures <<<"$how_failures"
    rm -rf "$ZEL_WINE_POOL" "$work/counter"
    out=$(wine_start $stream bash "$fake" "$how" "$failures" "$work/counter" 2>"$work/err")
    rc=$?
    notes=$(grep -c '^wine start: .* did not start (Wine.s start failure: .*); try [23] of 3$' "$work/err")
    lines=0
    [ -f "$ZEL_WINE_POOL/reruns.txt" ] && lines=$(wc -l <"$ZEL_WINE_POOL/reruns.txt")
    got="$rc|$out|$notes|$lines"
    if [ "$got" != "$want_rc|$want_out|$want_notes|$want_lines" ]; then
        echo "FAILED: $how failing $failures times $stream: got exit|output|notes|reruns $got," \
             "wanted $want_rc|$want_out|$want_notes|$want_lines; its errors:"
        sed 's/^/    /' "$work/err"
        status=1
        continue
    fi
    if [ "$want_rc" = 121 ] && ! grep -q 'did not start in 3 tries .*nothing was read from it' "$work/err"; then
        echo "FAILED: a start that never succeeded is not said to be so:"; sed 's/^/    /' "$work/err"; status=1
        continue
    fi
    # The loader's line is Wine's debug output, which the caller's WINEDEBUG
    # (-all) turned off: it is not passed on from a held try. (A streamed
    # try's standard error is the caller's own.)
    if [ -z "$stream" ] && grep -q 'err:virtual:' "$work/err"; then
        echo "FAILED: $how $failures: the loader's line reached the caller"; status=1; continue
    fi
    echo "ok: $how failing $failures times $stream: exit $rc, $notes tries made again"
done

# wine-test.sh's second run: only a failed run whose output names Wine's
# start failure in the one line of WINE_START_FAILURE.
printf '%s\r\n' "[  FAILED  ] RuntimeProgram.Something" \
    "wine start failure: a process start gave 1359 (ERROR_INTERNAL_ERROR), Wine's own failure, not the program's" \
    >"$work/met"
printf '%s\r\n' "[  FAILED  ] RuntimeProgram.Something" "Failed to start program; Service error code = 54F" >"$work/other"
# exit code, output | earns a second run
for c in '1 met|yes' '1 other|no' '77 met|no' '0 met|no' '134 met|yes'; do
    IFS='|' read -r rc_file want <<<"$c"
    read -r rc file <<<"$rc_file"
    got=no
    wine_test_rerun_earned "$rc" "$work/$file" && got=yes
    if [ "$got" != "$want" ]; then
        echo "FAILED: a run with exit code $rc and the output '$file': second run $got, wanted $want"; status=1
    else
        echo "ok: a run with exit code $rc and the output '$file': second run $got"
    fi
done
[ $status -eq 0 ] && echo "wine start: all as expected"
exit $status
