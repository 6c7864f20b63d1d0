#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the static
# checks of the 32-bit deliverables, every Wine test (run from the 64-bit
# build, against the deliverables of both builds) and the JVM tests.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "test: the Wine tests run side by side, each in a prefix of its own made anew when it starts" \
     "(build/win64/wine-pool/<n>, copied from build/win64/wineprefix, made anew by the run), not in the demo's"
bash scripts/setup.sh
# ZEL_I386_EMULATION=force: the emulator's entry serves this run only.
trap '. scripts/i386-route.sh; end_forced_emulation' EXIT
bash scripts/build.sh

status=0
summary=()
run_ctest() {
    local log rc
    echo "== ctest $1"
    log=$(mktemp)
    set +e
    bash scripts/ctest-run.sh "$1" --output-on-failure 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    set -e
    [ "$rc" -eq 0 ] || status=1
    # "Total Test time (real) = 111.57 sec"; "... tests failed out of 57"
    local ran took
    ran=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
    took=$(sed -n 's/^Total Test time (real) = *\([0-9.]*\) sec.*/\1/p' "$log" | tail -n 1)
    summary+=("ctest $1: ${ran:-no} tests run in ${took:-?} s, $([ "$rc" -eq 0 ] && echo passed || echo FAILED)")
    rm -f "$log"
}
reruns=build/win64/wine-pool/reruns.txt    # cmake/wine-test.sh and wine-start.sh add a line for each
rm -f "$reruns"
run_ctest build/win32
run_ctest build/win64
run_ctest build/host
printf '%s\n' "${summary[@]}"
n=0
[ -f "$reruns" ] && n=$(wc -l <"$reruns")
echo "test: $n re-runs after Wine's start failure (starts of Wine programs and tests made again)$([ "$n" -gt 0 ] && echo ": see $reruns")"
exit $status
