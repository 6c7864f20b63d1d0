#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the static
# checks of the 32-bit deliverables, every Wine test (run from the 64-bit
# build, against the deliverables of both builds) and the JVM tests.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "test: the Wine tests run in a prefix made anew when their ctest run starts" \
     "(build/win64/wineprefix; the one an earlier run left is removed first), not in the demo's"
bash scripts/setup.sh
# ZEL_I386_EMULATION=force: the emulator's entry serves this run only.
trap '. scripts/i386-route.sh; end_forced_emulation' EXIT
bash scripts/build.sh

status=0
run_ctest() {
    echo "== ctest $1"
    ctest --test-dir "$1" --output-on-failure || status=1
}
run_ctest build/win32
run_ctest build/win64
run_ctest build/host
exit $status
