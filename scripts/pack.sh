#!/usr/bin/env bash
# pack.sh VERSION OUTDIR WIN32_BIN WIN64_BIN : writes into OUTDIR, for each
# architecture, zel-VERSION-ARCH.zip (the four deliverables stripped, and
# README.txt for administrators) and zel-VERSION-ARCH-debug.zip (the debug
# information that was stripped, as <file>.debug, each binary pointing at its
# own through a debug link). Run by scripts/package.sh and by the tests.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
version=$1 out=$2 win32_bin=$3 win64_bin=$4
files="ZelService.exe Zelmsg.dll zellib.dll batchmark.exe"

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$out/stage
rm -rf "$stage"

pack() { # arch bits triple bin
    local arch=$1 bits=$2 triple=$3 bin=$4
    local name=zel-$version-$arch
    local dir=$stage/$name debug=$stage/$name-debug
    mkdir -p "$dir" "$debug"
    for f in $files; do
        [ -f "$bin/$f" ] || { echo "pack: $bin/$f is missing" >&2; exit 1; }
        if "$triple-objdump" -h "$bin/$f" | grep -q ' \.debug_'; then
            # The debug file first: the link carries its checksum.
            "$triple-objcopy" --only-keep-debug "$bin/$f" "$debug/$f.debug"
            "$triple-objcopy" --strip-all --add-gnu-debuglink="$debug/$f.debug" "$bin/$f" "$dir/$f"
        else
            "$triple-objcopy" --strip-all "$bin/$f" "$dir/$f"
        fi
    done
    sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$arch/g" -e "s/@BITS@/$bits/g" \
        -e 's/$/\r/' "$here/packaging/README.txt.in" >"$dir/README.txt"
    rm -f "$out/$name.zip" "$out/$name-debug.zip"
    (cd "$stage" && python3 -m zipfile -c "$out/$name.zip" "$name" \
                 && python3 -m zipfile -c "$out/$name-debug.zip" "$name-debug")
    echo "$out/$name.zip"
    echo "$out/$name-debug.zip"
}
pack win32 32 i686-w64-mingw32 "$win32_bin"
pack win64 64 x86_64-w64-mingw32 "$win64_bin"
rm -rf "$stage"
