#!/usr/bin/env bash
# check_archive.sh OBJDUMP MACHINE ZIP DEBUG_ZIP : ZIP holds exactly the four
# deliverables and README.txt in one folder, each binary a PE image for
# MACHINE (i386 or x86-64) without debug sections, whose debug directory names
# its PDB by file name, and DEBUG_ZIP holds exactly those PDBs, each of the
# GUID and age that its binary names (what a debugger matches).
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
pdbs=$(cd "$tmp/debug" && find . -type f | sed 's|^\./||' | sort)
expected=$(for f in $files; do [ "$f" = README.txt ] || echo "$name-debug/${f%.*}.pdb"; done | sort)
if [ "$pdbs" != "$expected" ]; then
    echo "$debug_zip holds:"; echo "$pdbs"; echo "expected:"; echo "$expected"
    fail=1
fi
for f in "$dir"/*.exe "$dir"/*.dll; do
    b=$(basename "$f")
    if "$objdump" -h "$f" | grep -Eq ' \.debug_| \.gnu_debuglink'; then
        echo "$b still has debug sections"; fail=1
    fi
    # "(format RSDS signature <guid> age <n> pdb <path>)"
    record=$("$objdump" -p "$f" | sed -n 's/.*(format RSDS signature \([0-9a-f]*\) age \([0-9]*\) pdb \(.*\))$/\1 \2 \3/p')
    read -r guid age path <<<"$record"
    if [ -z "$record" ]; then
        echo "$b has no CodeView record in its debug directory"; fail=1; continue
    fi
    if [ "$path" != "${b%.*}.pdb" ]; then
        echo "$b names its PDB as '$path', not by its file name ${b%.*}.pdb"; fail=1; continue
    fi
    pdb=$tmp/debug/$name-debug/$path
    [ -f "$pdb" ] || continue
    summary=$(llvm-pdbutil-14 dump -summary "$pdb") || { echo "$path cannot be read"; fail=1; continue; }
    pdb_guid=$(echo "$summary" | sed -n 's/^ *GUID: {\(.*\)}$/\1/p' | tr -d '-' | tr 'A-F' 'a-f')
    pdb_age=$(echo "$summary" | sed -n 's/^ *Age: //p')
    if [ "$pdb_guid $pdb_age" != "$guid $age" ]; then
        echo "$path is GUID $pdb_guid age $pdb_age; $b names GUID $guid age $age"; fail=1
    else
        echo "$b: $path, GUID $guid, age $age"
    fi
done
exit $fail
