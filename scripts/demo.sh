#!/usr/bin/env bash
# The main job, shown end to end under Wine: installs what is missing, builds,
# and records a batch error code with batchmark, read back from the registry.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
runnable=$(bash scripts/build.sh | tail -n 1)
env=$PWD/$runnable/wine-env.sh
run=$PWD/$runnable/wine-run.sh
bin=$PWD/$runnable/bin
export WINEDEBUG=-all

step() { printf '\n== %s\n' "$*"; }
step "Windows deliverables (32-bit) in build/win32/bin"
ls -l build/win32/bin/batchmark.exe build/win32/bin/ZelService.exe build/win32/bin/zellib.dll
if [ "$runnable" != build/win32 ]; then
    echo "(this machine cannot run 32-bit programs under Wine; the demo runs the 64-bit build of the same sources from $runnable/bin)"
fi

step "Starting Wine in the private prefix $runnable/wineprefix"
bash cmake/wine-server.sh start "$env"
trap 'bash cmake/wine-server.sh stop "$env" >/dev/null' EXIT

key='HKLM\SOFTWARE\Moravex\Moravex Qor Halvern Agent\CurrentVersion'
step "batchmark without an argument prints its usage line and exits 0"
"$run" "$bin/batchmark.exe" | tr -d '\r'; echo " (exit $?)"
step "batchmark 12 records the code"
"$run" "$bin/batchmark.exe" 12; echo "exit $?"
step "Read back from the registry"
"$run" reg query "$key" /v "Batch Error Code" | tr -d '\r'
"$run" reg delete 'HKLM\SOFTWARE\Moravex' /f >/dev/null 2>&1 || true
