#!/usr/bin/env bash
# Load runs, each bounded in time and stopping by itself; exits non-zero when
# any of them saw a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
runnable=$(bash scripts/build.sh 2>/dev/null | tail -n 1)
export ZEL_RUNNABLE=$runnable
status=0
for part in scripts/load-bridge.sh scripts/load-service.sh; do
    [ -f "$part" ] && { bash "$part" || status=1; }
done
[ $status -eq 0 ] && echo "load: all runs passed" || echo "load: FAILED"
exit $status
