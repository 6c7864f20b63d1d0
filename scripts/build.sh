#!/usr/bin/env bash
# Configures and builds every configuration this machine needs:
#   build/win32  the 32-bit Windows deliverables (build/win32/bin)
#   build/win64  the same sources as 64-bit Windows programs (64-bit JVMs and
#                hosts), with the test drivers that run natively under wine64
#   build/host   zellib for this Linux host, for the tests in a real JVM
# Prints the folder whose Windows programs run under Wine here as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

configure() { # dir [cmake args...]
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; exit 1; }
}
mkdir -p build
configure build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
cmake --build build/win32 -j"$jobs" >&2
configure build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
    -DZEL_WIN32_BIN_DIR="$PWD/build/win32/bin"
cmake --build build/win64 -j"$jobs" >&2
runnable=build/win32
if ! grep -q '^ZEL_WINE_TESTS:INTERNAL=ON' build/win32/CMakeCache.txt; then
    echo "build: this machine cannot run 32-bit programs under Wine; the Wine tests use the 64-bit build of the same sources" >&2
    runnable=build/win64
fi
configure build/host
cmake --build build/host -j"$jobs" >&2
echo "$runnable"
