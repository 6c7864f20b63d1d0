#!/usr/bin/env bash
# dump-stack.sh [--thread ID] DUMP SOURCE... : prints the native stack of the
# threads of a minidump (the one thread ID, as ZelService.log names the stuck
# thread, or every thread), each frame with its module, its function and its
# source line where a PDB file tells them.
#
# Each SOURCE is a folder or a .zip of binaries and PDB files: the release
# archive of the dump's architecture (or the install folder), its -debug.zip
# (the PDBs), and the folder of the Windows system DLLs of the machine that
# wrote the dump (ntdll.dll, kernelbase.dll, kernel32.dll, copied from
# C:\Windows\System32, for a 32-bit monitor on 64-bit Windows from
# C:\Windows\SysWOW64). A minidump holds the threads' stacks but no code: the
# stack is unwound through the binaries themselves, so a frame whose module is
# missing ends the stack there. A folder is read at its top level, a .zip
# whole; the first file of a name wins.
#
# lldb (Debian's lldb-14) reads the dump and unwinds it; llvm-symbolizer reads
# the PDBs. lldb 14 is kept away from the PDBs: it crashes on a class with a
# variadic member function, which the JNI header's JNIEnv_ is.
set -euo pipefail
usage() { echo "usage: dump-stack.sh [--thread ID] DUMP SOURCE..." >&2; exit 2; }
thread=
if [ "${1:-}" = --thread ]; then
    [ $# -ge 2 ] || usage
    thread=$2; shift 2
    [[ $thread =~ ^[0-9]+$ ]] || { echo "dump-stack: --thread takes a decimal thread id, not '$thread'" >&2; exit 2; }
fi
[ $# -ge 2 ] || usage
dump=$1; shift
[ -f "$dump" ] || { echo "dump-stack: $dump is not a file" >&2; exit 1; }
dump=$(realpath "$dump")
lldb=lldb-14 symbolizer=llvm-symbolizer-14
for tool in "$lldb" "$symbolizer"; do
    command -v "$tool" >/dev/null || { echo "dump-stack: $tool is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# binaries/: what lldb unwinds through, under the names that the dump's module
# list gives (Windows names files without regard to case, lldb with);
# symbols/: the same binaries beside the PDBs, where llvm-symbolizer looks for
# the name that a binary's debug directory gives.
mkdir "$work/binaries" "$work/symbols" "$work/zips"
declare -A found=()
take() { # file
    local name
    name=$(basename "$1")
    case ${name,,} in
        *.exe|*.dll) [ -n "${found[${name,,}]:-}" ] || found[${name,,}]=$(realpath "$1");;
        *.pdb) [ -e "$work/symbols/$name" ] || ln -s "$(realpath "$1")" "$work/symbols/$name";;
    esac
}
n=0
for source in "$@"; do
    if [ -d "$source" ]; then
        for f in "$source"/*; do [ -f "$f" ] && take "$f"; done
    elif [ -f "$source" ] && [[ ${source,,} = *.zip ]]; then
        n=$((n + 1))
        python3 -m zipfile -e "$source" "$work/zips/$n" ||
            { echo "dump-stack: $source cannot be extracted" >&2; exit 1; }
        while IFS= read -r -d '' f; do take "$f"; done < <(find "$work/zips/$n" -type f -print0 | sort -z)
    else
        echo "dump-stack: $source is neither a folder nor a .zip" >&2; exit 1
    fi
done
# The file names of the dump's modules, from its module list (stream 4).
modules=$(python3 - "$dump" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
signature, _, streams, directory = struct.unpack_from("<4sIII", data, 0)
if signature != b"MDMP":
    sys.exit("not a minidump")
for i in range(streams):
    kind, _, at = struct.unpack_from("<III", data, directory + 12 * i)
    if kind != 4:
        continue
    (count,) = struct.unpack_from("<I", data, at)
    for m in range(count):
        (name_at,) = struct.unpack_from("<I", data, at + 4 + 108 * m + 20)
        (size,) = struct.unpack_from("<I", data, name_at)
        name = data[name_at + 4:name_at + 4 + size].decode("utf-16-le")
        print(name.replace("\\", "/").rsplit("/", 1)[-1])
PY
) || { echo "dump-stack: $dump is not a minidump that can be read" >&2; exit 1; }
while IFS= read -r module; do
    [ -n "$module" ] && [ -n "${found[${module,,}]:-}" ] || continue
    [ -e "$work/binaries/$module" ] || ln -s "${found[${module,,}]}" "$work/binaries/$module"
    [ -e "$work/symbols/$module" ] || ln -s "${found[${module,,}]}" "$work/symbols/$module"
done <<<"$modules"

# lldb's view: the modules with their load addresses, the threads with their
# ids, and every thread's frames as "frame <n> <pc> <module> [<function>]".
(cd "$work/binaries" &&
 "$lldb" --batch --no-lldbinit \
     -o "settings set use-color false" \
     -o "settings set target.exec-search-paths \"$work/binaries\"" \
     -o 'settings set frame-format "frame ${frame.index} ${frame.pc}{ ${module.file.basename}}{ ${function.name}}\n"' \
     -o "target create --core \"$dump\"" \
     -o "image list" -o "thread list" -o "bt all" 2>"$work/lldb.err" >"$work/lldb.out") ||
    { cat "$work/lldb.err" >&2; echo "dump-stack: lldb could not read $dump" >&2; exit 1; }
grep -q "^Core file .* was loaded" "$work/lldb.out" ||
    { cat "$work/lldb.out" "$work/lldb.err" >&2; echo "dump-stack: lldb could not read $dump" >&2; exit 1; }

# A frame's function and line from the debug information of its module (its
# PDB, or DWARF that a binary carries), when there is any.
symbolize() { # module rva
    local module=$1 rva=$2
    [ -e "$work/symbols/$module" ] || return 1
    (cd "$work/symbols" && "$symbolizer" --obj="$module" --relative-address --inlines \
                               --functions=linkage --output-style=GNU "$rva" 2>/dev/null)
}

awk '/^\[ *[0-9]+\]/ { n = split($0, f, " "); print f[n], f[n - 1] }' "$work/lldb.out" |
    while read -r path base; do echo "$(basename "$path") $base"; done >"$work/bases"
base_of() { awk -v m="$1" '$1 == m { print $2; exit }' "$work/bases"; }

found=0 index= tid=
: >"$work/tids"
while IFS= read -r line; do
    if [[ $line =~ ^[\ *]*thread\ #([0-9]+):\ tid\ =\ (0x[0-9a-fA-F]+) ]]; then
        echo "${BASH_REMATCH[1]} $((BASH_REMATCH[2]))" >>"$work/tids"
    elif [[ $line =~ ^[\ *]*thread\ #([0-9]+)$ ]]; then
        index=${BASH_REMATCH[1]}
        tid=$(awk -v i="$index" '$1 == i { print $2; exit }' "$work/tids")
        if [ -z "$thread" ] || [ "$tid" = "$thread" ]; then
            found=1
            echo "thread $tid"
        else
            index=
        fi
    elif [ -n "$index" ] && [[ $line =~ ^[\ *]*frame\ ([0-9]+)\ (0x[0-9a-fA-F]+)\ ?([^ ]*)\ ?(.*)$ ]]; then
        frame=${BASH_REMATCH[1]} pc=${BASH_REMATCH[2]} module=${BASH_REMATCH[3]} name=${BASH_REMATCH[4]}
        where=
        base=$(base_of "$module")
        if [ -n "$module" ] && [ -n "$base" ]; then
            # A caller's PC is the return address, after its call: one byte back.
            at=$((pc - base))
            [ "$frame" -gt 0 ] && at=$((at - 1))
            if symbols=$(symbolize "$module" "$(printf '0x%x' "$at")") && [ "${symbols:0:2}" != "??" ]; then
                # GNU style: a line with the function and one with its
                # file:line for each level, the innermost inlined one first.
                where=$(echo "$symbols" | paste - - | awk -F'\t' '{ sub(/:0$/, "", $2); sub(/.*[\/\\]/, "", $2)
                                                             if (NR > 1) printf ", inlined into "
                                                             printf "%s", $1
                                                             if ($2 !~ /^\?\?/) printf " (%s)", $2 }' | c++filt)
            fi
        fi
        [ -n "$where" ] || where=${name:-?}
        printf '  #%-3s %s %s!%s\n' "$frame" "$pc" "${module:-?}" "$where"
    elif [ -n "$index" ] && [[ $line =~ ^[\ *]*frame\ #([0-9]+):\ (0x[0-9a-fA-F]+)\ ([^\`]*) ]]; then
        # lldb's own format, where ours found no module name.
        printf '  #%-3s %s %s!?\n' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}"
    fi
done <"$work/lldb.out"
if [ "$found" = 0 ]; then
    if [ -n "$thread" ]; then
        echo "dump-stack: $dump holds no thread $thread" >&2
    else
        echo "dump-stack: lldb found no thread in $dump" >&2
    fi
    exit 1
fi
