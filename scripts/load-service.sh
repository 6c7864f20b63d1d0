#!/usr/bin/env bash
# Service load under Wine (bench/service/svcload.cpp); stops by itself and
# exits non-zero when either run saw a fault. The two runs go side by side:
#   - restarts of the monitor through a user-defined control, one at a time
#     (each takes over 6 s: the 4000 ms stop wait and the 2000 ms launch
#     pause), then a stop: the service keeps running, its handle count does
#     not grow, no stand-in is left;
#   - ZelService and batchmark given arguments of every length.
#   ZEL_RUNNABLE          build folder whose Windows programs run under Wine here
#                         (set by scripts/load.sh; default build/win64 or build/win32)
#   ZEL_LOAD_RESTARTS     number of restarts (default 200, about 21 minutes)
#   ZEL_LOAD_ARG_LENGTH   longest argument swept (default 5000)
#   ZEL_LOAD_ARG_FROM     shortest argument swept (default 0)
set -uo pipefail
cd "$(dirname "$0")/.."
runnable=${ZEL_RUNNABLE:-build/win64}
env=$PWD/$runnable/wine-env-bench.sh    # a prefix of its own, beside the tests' and the demo's
run=$PWD/$runnable/wine-run-bench.sh
bin=$PWD/$runnable/bin
. "$env"    # WINEPREFIX
restarts=${ZEL_LOAD_RESTARTS:-200}
length=${ZEL_LOAD_ARG_LENGTH:-5000}
from=${ZEL_LOAD_ARG_FROM:-0}

echo "== Service load (Windows build $runnable under Wine)"
bash cmake/wine-server.sh start "$env" >/dev/null || exit 1
restarts_pid=
cleanup() {
    [ -n "$restarts_pid" ] && kill "$restarts_pid" 2>/dev/null
    bash cmake/wine-server.sh stop "$env" >/dev/null
}
trap cleanup EXIT

dir="$WINEPREFIX/drive_c/zel-load"
rm -rf "$dir"
mkdir -p "$dir"
cp "$bin/ZelService.exe" "$bin/Zelmsg.dll" "$bin/monitor_standin.exe" "$bin/batchmark.exe" \
   "$bin/svcload.exe" "$dir/"

# Each run is bounded: a restart takes about 6.3 s, an argument length about
# a second; a run that hangs is ended at several times its expected length.
( timeout $(( restarts * 30 + 120 ))s env ZEL_WINE_STREAM=1 ZEL_WINEDEBUG=-all "$run" 'C:\zel-load\svcload.exe' \
      restarts "$restarts" | sed -u 's/\r$//; s/^/[restarts] /'
  exit "${PIPESTATUS[0]}" ) &
restarts_pid=$!
status=0
timeout $(( (length - from) * 6 + 600 ))s env ZEL_WINE_STREAM=1 ZEL_WINEDEBUG=-all "$run" 'C:\zel-load\svcload.exe' \
    arguments "$length" "$from" | sed -u 's/\r$//; s/^/[arguments] /'
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
wait "$restarts_pid" || status=1
restarts_pid=
[ $status -eq 0 ] && echo "service load: passed" || echo "service load: FAILED"
exit $status
