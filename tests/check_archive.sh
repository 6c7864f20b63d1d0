#!/usr/bin/env bash
# check_archive.sh OBJDUMP MACHINE ZIP DEBUG_ZIP : ZIP holds exactly the four
# deliverables and README.txt in one folder, each binary a PE image for
# MACHINE (i386 or x86-64) without debug sections, and DEBUG_ZIP holds the
# debug file that each binary's debug link names.
set -u
objdump=$1 machine=$2 zip=$3 debug_zip=$4
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 -m zipfile -l "$zip" || { echo "$zip: cannot be listed"; exit 1; }
python3 -m zipfile -e "$zip" "$tmp/release" && python3 -m zipfile -e "$debug_zip" "$tmp/debug" \
    || { echo "cannot extract $zip or $debug_zip"; exit 1; }
name=$(basename "$zip" .zip)
files="README.txt ZelService.exe Zelmsg.dll batchmark.exe zellib.dll"
actual=$(cd "$tmp/release" && find . -type f | sed 's|^\./||' | sort)
expected=$(for f in $files; do echo "$name/$f"; done | sort)
if [ "$actual" != "$expected" ]; then
    echo "$zip holds:"; echo "$actual"; echo "expected:"; echo "$expected"
    exit 1
fi

fail=0
dir=$tmp/release/$name
"$here/check_machine.sh" "$machine" "$dir"/*.exe "$dir"/*.dll || fail=1
for f in "$dir"/*.exe "$dir"/*.dll; do
    if "$objdump" -h "$f" | grep -q ' \.debug_'; then
        echo "$(basename "$f") still has debug sections"; fail=1
    fi
    if "$objdump" -h "$f" | grep -q ' \.gnu_debuglink'; then
        if [ ! -s "$tmp/debug/$name-debug/$(basename "$f").debug" ]; then
            echo "$(basename "$f") links to debug information that $debug_zip lacks"; fail=1
        fi
    elif [ "$(basename "$f")" != Zelmsg.dll ]; then
        # Only the message file, linked without debug information, has none.
        echo "$(basename "$f") has no debug link"; fail=1
    fi
done
exit $fail
