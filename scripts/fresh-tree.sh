# fresh_tree DIR SOURCE_DIR: CMake reads a toolchain file only when it makes a
# tree's cache, so a tree made with other toolchain files (GCC's, before
# clang's) starts over. Sourced by build.sh and the upgrade test's build.
fresh_tree() {
    local dir=$1 src=$2 stamp
    stamp=$(cat "$src"/cmake/mingw-*.cmake | sha1sum | cut -d' ' -f1)
    if [ -f "$dir/CMakeCache.txt" ] && [ "$(cat "$dir/toolchain.stamp" 2>/dev/null)" != "$stamp" ]; then
        echo "build: $dir was made with other toolchain files: configured anew" >&2
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
    mkdir -p "$dir"
    echo "$stamp" >"$dir/toolchain.stamp"
}
