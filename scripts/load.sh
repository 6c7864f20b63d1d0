#!/usr/bin/env bash
# Load runs, each bounded in time and stopping by itself; exits non-zero when
# any of them saw a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
bash scripts/build.sh >/dev/null 2>&1
# The figures are the product's: the 64-bit build runs natively under wine64
# (32-bit programs may run emulated here).
export ZEL_RUNNABLE=build/win64
status=0
for part in scripts/load-bridge.sh scripts/load-service.sh; do
    [ -f "$part" ] && { bash "$part" || status=1; }
done
[ $status -eq 0 ] && echo "load: all runs passed" || echo "load: FAILED"
exit $status
