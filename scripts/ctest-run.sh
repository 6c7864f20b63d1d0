#!/usr/bin/env bash
# Runs one build's ctest with its tests side by side:
#   scripts/ctest-run.sh BUILD [ctest arguments...]
# -j is the machine's cores. The Wine tests of the 64-bit build take a prefix
# each from a pool of as many slots (ctest's resource allocation, from the
# resources written here into BUILD/wine-pool.json); the tests that run 32-bit
# programs take one of fewer places where qemu-user runs those programs, since
# each such process then costs seconds of CPU: a quarter of the cores, at
# least one.
set -uo pipefail
build=$1; shift
cores=$(nproc)
i386=$cores
if [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] && grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386; then
    i386=$((cores / 4)); [ "$i386" -ge 1 ] || i386=1
fi
pool=$build/wine-pool.json
{
    printf '{"version":{"major":1,"minor":0},"local":[{"wineprefixes":['
    for ((i = 0; i < cores; i++)); do
        [ $i -gt 0 ] && printf ','
        printf '{"id":"%d","slots":1}' $i
    done
    printf '],"i386":[{"id":"0","slots":%d}]}]}\n' "$i386"
} >"$pool"
exec ctest --test-dir "$build" -j "$cores" --resource-spec-file "$(realpath "$pool")" "$@"
