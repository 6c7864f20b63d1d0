#!/usr/bin/env bash
# Runs the tests whose ctest names match REGEX, of every build of this clone
# (build/win32, build/win64, build/host: the Wine tests of both word sizes are
# registered in build/win64), COUNT times over, side by side as the test
# command runs them (scripts/ctest-run.sh), on what is built now (run
# scripts/test.sh or scripts/build.sh first):
#
#   scripts/repeat-tests.sh <ctest regex> <count> [--busy]
#
# --busy keeps one core busy for the length of the run, as a loaded CI machine
# does. For anyone who changes a test that waits: such a test must pass every
# round. Each round's output is kept in build/repeat/; the last line says
# "N passed, M failed" (N and M count test runs, the fixtures that ctest adds
# to start and stop Wine not among them unless REGEX selects them).
set -uo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ] || [ $# -gt 3 ] || { [ $# -eq 3 ] && [ "$3" != --busy ]; } ||
   ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 <ctest regex> <count> [--busy]" >&2
    exit 2
fi
regex=$1 count=$2 busy=${3:-}

builds=()
for b in build/win32 build/win64 build/host; do
    [ -f "$b/CTestTestfile.cmake" ] && builds+=("$b")
done
if [ ${#builds[@]} -eq 0 ]; then
    echo "repeat-tests: nothing is built here; run scripts/build.sh first" >&2
    exit 2
fi

busy_pid=
stop_busy() { [ -n "$busy_pid" ] && kill "$busy_pid" 2>/dev/null; busy_pid=; }
trap stop_busy EXIT
if [ "$busy" = --busy ]; then
    (while :; do :; done) &
    busy_pid=$!
    echo "repeat-tests: one core kept busy (process $busy_pid)"
fi

logs=build/repeat
rm -rf "$logs"
reruns=build/win64/wine-pool/reruns.txt    # cmake/wine-test.sh and wine-start.sh add a line for each
rm -f "$reruns"
mkdir -p "$logs"
passed=0 failed=0
for round in $(seq "$count"); do
    ran=no
    for b in "${builds[@]}"; do
        log=$logs/round-$round-$(basename "$b").log
        bash scripts/ctest-run.sh "$b" -R "$regex" --output-on-failure >"$log" 2>&1
        # One line per test: "  n/m Test  #k: name ....   Passed   1.00 sec", or
        # "***Failed", "***Timeout", "***Not Run" (a fixture failed), ...
        while read -r name verdict; do
            case $name in wine.start|wine.stop) [[ $name =~ $regex ]] || continue;; esac
            case $verdict in
                Passed) passed=$((passed + 1));;
                Skipped) echo "round $round: $name: skipped (output in $log)";;
                *) failed=$((failed + 1))
                   echo "round $round: $name: $verdict (output in $log)";;
            esac
        done < <(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) \.*\**\**\** *\([A-Za-z][A-Za-z ]*[a-z]\).*/\1 \2/p' "$log")
        grep -q ' Test *#' "$log" && ran=yes
    done
    if [ "$ran" = no ]; then
        failed=$((failed + 1))
        echo "round $round: no test matches '$regex' (output in $logs/round-$round-*.log)"
    fi
    echo "round $round of $count: $passed passed, $failed failed so far"
done
stop_busy
n=0
[ -f "$reruns" ] && n=$(wc -l <"$reruns")
echo "$passed passed, $failed failed; $n re-runs after Wine's start failure"
[ "$failed" -eq 0 ]
