#!/usr/bin/env bash
# Prints every benchmark figure: the bridge in a real JVM (host build), the
# service under Wine. Figures are ratios against baselines measured in the
# same run; nothing here passes or fails on a time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
runnable=$(bash scripts/build.sh 2>/dev/null | tail -n 1)
export ZEL_RUNNABLE=$runnable
status=0
for part in scripts/bench-bridge.sh scripts/bench-service.sh; do
    [ -f "$part" ] && { bash "$part" || status=1; }
done
exit $status
