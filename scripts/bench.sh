#!/usr/bin/env bash
# Prints every benchmark figure: the bridge in a real JVM (host build), the
# service under Wine. Figures are ratios against baselines measured in the
# same run; nothing here passes or fails on a time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
bash scripts/build.sh >/dev/null 2>&1
# The figures are the product's: the 64-bit build runs natively under wine64
# (32-bit programs may run emulated here).
export ZEL_RUNNABLE=build/win64
status=0
for part in scripts/bench-bridge.sh scripts/bench-service.sh; do
    [ -f "$part" ] && { bash "$part" || status=1; }
done
exit $status
