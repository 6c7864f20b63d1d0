#!/usr/bin/env bash
# Service figures under Wine: start, stop, CPU time in quiet supervision and
# private memory of ZelService, each beside a minimal service measured in the
# same run, and the monitor's output through the service into its file beside
# a monitor writing to the null device (bench/service/svcbench.cpp). Prints
# figures; never fails on a time.
#   ZEL_RUNNABLE     build folder whose Windows programs run under Wine here
#                    (default build/win64, natively executed)
#   ZEL_BENCH_REPS   repetitions of each start and stop (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runnable=${ZEL_RUNNABLE:-build/win64}
env=$PWD/$runnable/wine-env-bench.sh    # a prefix of its own, beside the tests' and the demo's
run=$PWD/$runnable/wine-run-bench.sh
bin=$PWD/$runnable/bin
. "$env"    # WINEPREFIX

echo "== Service benchmark (Windows build $runnable under Wine, monitor stand-in that obeys the stop file)"
bash cmake/wine-server.sh start "$env" >/dev/null
trap 'bash cmake/wine-server.sh stop "$env" >/dev/null' EXIT

# A folder of its own, C:\zel-bench: ZelService logs beside itself, and the
# event source registers the message file of the folder it is installed from.
dir="$WINEPREFIX/drive_c/zel-bench"
rm -rf "$dir"
mkdir -p "$dir"
cp "$bin/ZelService.exe" "$bin/Zelmsg.dll" "$bin/monitor_standin.exe" "$bin/minisvc.exe" \
   "$bin/svcbench.exe" "$dir/"
# Twice: without the progress check, then with it (HangTimeout).
for check in "" hang; do
    ZEL_WINE_STREAM=1 ZEL_WINEDEBUG=-all "$run" 'C:\zel-bench\svcbench.exe' "${ZEL_BENCH_REPS:-5}" $check | sed -u 's/\r$//'
done
# The hang's minidump of a monitor with 8 and 100 threads.
cp "$bin/dumpbench.exe" "$dir/"
ZEL_WINE_STREAM=1 ZEL_WINEDEBUG=-all "$run" 'C:\zel-bench\dumpbench.exe' "${ZEL_BENCH_REPS:-5}" | sed -u 's/\r$//'
# What the Status key's writes add to a launch and a stop, beside the launch's pause.
cp "$bin/statusbench.exe" "$dir/"
ZEL_WINE_STREAM=1 ZEL_WINEDEBUG=-all "$run" 'C:\zel-bench\statusbench.exe' 20 | sed -u 's/\r$//'
