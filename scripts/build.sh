#!/usr/bin/env bash
# Configures and builds:
#   build/win32  the 32-bit Windows deliverables (build/win32/bin) and the
#                32-bit test programs
#   build/win64  the same sources as 64-bit Windows programs (64-bit JVMs and
#                hosts), with the test drivers, which run natively under wine64
#                and drive the deliverables of both builds
#   build/host   zellib for this Linux host, for the tests in a real JVM
# `build.sh demo` builds only what the demo shows: the 32-bit deliverables
# with the 32-bit monitor stand-in that hangs (and its QORAPP double),
# and the 64-bit monitor stand-in and control sender.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
what=${1:-all}

. scripts/fresh-tree.sh
configure() { # dir [cmake args...]
    local dir=$1; shift
    fresh_tree "$dir" .
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; exit 1; }
}
build() { # dir [targets...]
    local dir=$1; shift
    local targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    cmake --build "$dir" -j"$jobs" "${targets[@]}" >&2
}
mkdir -p build
configure build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
configure build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
    -DZEL_WIN32_BIN_DIR="$PWD/build/win32/bin"
if [ "$what" = demo ]; then
    build build/win32 batchmark ZelService Zelmsg zellib monitor_standin
    build build/win64 monitor_standin svcctl
    exit 0
fi
build build/win32
build build/win64
configure build/host
build build/host
