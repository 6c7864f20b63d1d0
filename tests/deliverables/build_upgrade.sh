#!/usr/bin/env bash
# build_upgrade.sh SRC OUT VERSION : builds the four deliverables of both
# architectures from the same sources under VERSION (in OUT/win32, OUT/win64)
# and packs them into OUT/dist, as the newer release for the upgrade tests.
set -euo pipefail
src=$1 out=$2 version=$3
jobs=$(nproc)
mkdir -p "$out"
. "$src/scripts/fresh-tree.sh"
for arch in win32:mingw-i686 win64:mingw-x86_64; do
    dir=$out/${arch%%:*}
    fresh_tree "$dir" "$src"
    cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_TOOLCHAIN_FILE="$src/cmake/${arch#*:}.cmake" \
          -DZEL_VERSION_OVERRIDE="$version" >"$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; exit 1; }
    cmake --build "$dir" -j"$jobs" --target ZelService Zelmsg zellib batchmark zelstop zelsetup >"$dir.build.log" 2>&1 \
        || { tail -50 "$dir.build.log"; exit 1; }
done
bash "$src/scripts/pack.sh" "$version" "$out/dist" "$out/win32/bin" "$out/win64/bin"
