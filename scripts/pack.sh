#!/usr/bin/env bash
# pack.sh VERSION OUTDIR WIN32_BIN WIN64_BIN : writes into OUTDIR, for each
# architecture, zel-VERSION-ARCH.zip (the four deliverables stripped, and
# README.txt for administrators), zel-VERSION-ARCH-debug.zip (the PDB file of
# each, <name>.pdb, which the binary's debug directory names with its GUID and
# age, so that a Windows debugger takes it from a symbol path) and
# zel-VERSION-ARCH.msi (a Windows Installer package of the same files). Run by
# scripts/package.sh and by the tests.
#
# Signing: with ZEL_SIGN_PFX (a PKCS#12 file with the code-signing certificate
# and its key) and ZEL_SIGN_PASSWORD, every .exe and .dll is signed with
# Authenticode (SHA-256) before it goes into the archive and the package, and
# the packages last; ZEL_SIGN_TIMESTAMP_URL adds an RFC 3161 time stamp.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
version=$1 out=$2 win32_bin=$3 win64_bin=$4
files="ZelService.exe Zelmsg.dll zellib.dll batchmark.exe"

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage"
trap 'rm -rf "$stage"' EXIT

if [ -n "${ZEL_SIGN_PFX:-}" ]; then
    [ -f "$ZEL_SIGN_PFX" ] || { echo "pack: ZEL_SIGN_PFX: $ZEL_SIGN_PFX is not a file" >&2; exit 1; }
    # The password reaches osslsigncode through a file, never its command line.
    passfile=$stage/sign.pass
    (umask 077 && printf '%s' "${ZEL_SIGN_PASSWORD:-}" >"$passfile")
    echo "pack: signing with $ZEL_SIGN_PFX${ZEL_SIGN_TIMESTAMP_URL:+, time stamps from $ZEL_SIGN_TIMESTAMP_URL}"
else
    echo "pack: ZEL_SIGN_PFX is not set: the binaries and packages are left UNSIGNED"
fi
sign() { # file
    [ -n "${ZEL_SIGN_PFX:-}" ] || return 0
    local ts=()
    [ -z "${ZEL_SIGN_TIMESTAMP_URL:-}" ] || ts=(-ts "$ZEL_SIGN_TIMESTAMP_URL")
    osslsigncode sign -pkcs12 "$ZEL_SIGN_PFX" -readpass "$passfile" -h sha256 \
        -n "Zel monitor" "${ts[@]}" -in "$1" -out "$1.signed" >/dev/null \
        || { echo "pack: signing $1 failed" >&2; exit 1; }
    mv "$1.signed" "$1"
}

# The package's fixed identities: one upgrade code per architecture for every
# version, and component codes derived from it (stable from version to version).
declare -A UPGRADE_CODE=([win32]=01185B6A-278C-4B89-8C16-D6A5466168A4
                         [win64]=8BB3DFCD-3A7D-4B80-8538-601FE7DEB001)
msi() { # arch bits dir helpers-dir
    local arch=$1 bits=$2 dir=$3 helpers=$4
    local msi=$out/zel-$version-$arch.msi defs=(-D Helper="$helpers/zelstop.exe" -D SetupDll="$helpers/zelsetup.dll")
    if [ "$arch" = win64 ]; then
        defs+=(-a x64 -D Win64=yes -D ProgramFilesFolder=ProgramFiles64Folder)
    else
        defs+=(-a x86 -D Win64=no -D ProgramFilesFolder=ProgramFilesFolder)
    fi
    while read -r def; do defs+=(-D "$def"); done < <(python3 -c '
import sys, uuid
for c in sys.argv[2:]:
    print("Guid%s=%s" % (c, str(uuid.uuid5(uuid.UUID(sys.argv[1]), c)).upper()))' \
        "${UPGRADE_CODE[$arch]}" ZelService Zelmsg zellib batchmark README ServiceName)
    rm -f "$msi"
    # wixl takes the files' sources relative to the current directory.
    (cd "$dir" && wixl -o "$msi" "${defs[@]}" -D Version="$version" -D Bits="$bits" \
                       -D UpgradeCode="${UPGRADE_CODE[$arch]}" "$here/packaging/zel.wxs")
    grep -v '^#' "$here/packaging/service-actions.sql" | grep . | while IFS= read -r query; do
        msibuild "$msi" -q "$query" || { echo "pack: $msi: failed: $query" >&2; exit 1; }
    done
    sign "$msi"
    echo "$msi"
}

pack() { # arch bits triple bin
    local arch=$1 bits=$2 triple=$3 bin=$4
    local name=zel-$version-$arch
    local dir=$stage/$name debug=$stage/$name-debug
    mkdir -p "$dir" "$debug"
    for f in $files; do
        [ -f "$bin/$f" ] || { echo "pack: $bin/$f is missing" >&2; exit 1; }
        [ -f "$bin/${f%.*}.pdb" ] || { echo "pack: $bin/${f%.*}.pdb is missing" >&2; exit 1; }
        # Stripped of the symbol table and of the mingw runtime's DWARF; the
        # debug directory stays, and names the PDB.
        "$triple-objcopy" --strip-all "$bin/$f" "$dir/$f"
        cp "$bin/${f%.*}.pdb" "$debug/"
        sign "$dir/$f"
    done
    # The installer's helpers, kept inside the package only.
    mkdir -p "$stage/$name-setup"
    for f in zelstop.exe zelsetup.dll; do
        [ -f "$bin/$f" ] || { echo "pack: $bin/$f is missing" >&2; exit 1; }
        "$triple-objcopy" --strip-all "$bin/$f" "$stage/$name-setup/$f"
        sign "$stage/$name-setup/$f"
    done
    sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$arch/g" -e "s/@BITS@/$bits/g" \
        -e 's/$/\r/' "$here/packaging/README.txt.in" >"$dir/README.txt"
    rm -f "$out/$name.zip" "$out/$name-debug.zip"
    (cd "$stage" && python3 -m zipfile -c "$out/$name.zip" "$name" \
                 && python3 -m zipfile -c "$out/$name-debug.zip" "$name-debug")
    echo "$out/$name.zip"
    echo "$out/$name-debug.zip"
    msi "$arch" "$bits" "$dir" "../$name-setup"
}
pack win32 32 i686-w64-mingw32 "$win32_bin"
pack win64 64 x86_64-w64-mingw32 "$win64_bin"
rm -rf "$stage"
