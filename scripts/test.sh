#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
runnable=$(bash scripts/build.sh | tail -n 1)

status=0
run_ctest() {
    echo "== ctest $1"
    ctest --test-dir "$1" --output-on-failure || status=1
}
run_ctest build/win32
[ "$runnable" = build/win32 ] || run_ctest "$runnable"
run_ctest build/host
exit $status
