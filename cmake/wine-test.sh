#!/usr/bin/env bash
# Runs one Wine test against the deliverables of one build:
#   wine-test.sh ENV ARCH DELIVERABLES [--stderr FILE] [--summary REGEX]
#                -- PROGRAM [ARGS...]
# ENV is the build's wine-env.sh, ARCH win32 or win64, DELIVERABLES their bin
# folder. The test finds them through ZEL_DELIVERABLES and ZEL_DELIVERABLES_ARCH.
# A .exe runs under Wine; a script runs as it is. First line of the output:
# which build, which loader and which prefix the test ran.
#
# Each test is a group of its own: it takes a slot of the pool (the one that
# ctest's resource allocation gives it, else a free one), makes the slot's
# prefix anew from the template that wine.start made, under a wineserver of
# its own, copies the programs of the bin folders into the slot, and runs with
# every path into them (and ENV, wine-run.sh, the working directory) turned
# into the slot's. The slot's server ends with the test. Given a slot's own
# ENV (a test that runs this script again), it runs there as it is.
#
# A program that crashes may leave Wine with exit code 0, so an exit code of 0
# alone is no pass: the test also passes only when the program printed its own
# closing summary, a line matching REGEX (for a .exe by default GoogleTest's
# "[  PASSED  ] N tests."). A script's own exit code stands unless --summary
# is given.
#
# Wine's own failure to start a process (1359, see the README's notes on Wine)
# earns a test one more run, in a group made anew, when its output names it in
# the one line of WINE_START_FAILURE (tests/support/win/wintest.h); the second
# run's verdict stands, and the run is counted in the pool's reruns.txt.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/wine-start.sh"
if [ "${1:-}" = --attempt ]; then
    shift
else
    ( . "$1"; [ -n "$ZEL_WINE_POOL" ] && [ -z "$ZEL_WINE_SLOT" ] ) || exec bash "$here/wine-test.sh" --attempt "$@"
    pool=$(. "$1"; echo "$ZEL_WINE_POOL")
    first=$(mktemp)
    bash "$here/wine-test.sh" --attempt "$@" | tee "$first"
    rc=${PIPESTATUS[0]}
    if wine_test_rerun_earned "$rc" "$first"; then
        echo "wine test: Wine's start failure met (the line above, 1359); the test runs once more, in a group made anew"
        mkdir -p "$pool"
        echo "$(date -u +%FT%TZ) $*" >>"$pool/reruns.txt"
        bash "$here/wine-test.sh" --attempt "$@"
        rc=$?
    fi
    rm -f "$first"
    exit "$rc"
fi
env=$1 arch=$2 deliverables=$3
shift 3
stderr=
if [ "$1" = --stderr ]; then stderr=$2; shift 2; fi
summary=
if [ "$1" = --summary ]; then summary=$2; shift 2; fi
[ "$1" = -- ] && shift
. "$env"
slot_server_end() { :; }
if [ -n "$ZEL_WINE_POOL" ] && [ -z "$ZEL_WINE_SLOT" ]; then
    template=$WINEPREFIX
    [ -f "$template/system.reg" ] ||
        { echo "wine test: no template prefix in $template (the fixture wine.start makes it)"; exit 1; }
    mkdir -p "$ZEL_WINE_POOL"
    # The slot: ctest's (CTEST_RESOURCE_GROUP_0_WINEPREFIXES="id:<n>,slots:1"),
    # else the first whose lock is free. The lock keeps it this test's alone,
    # even against a second ctest run in this build.
    slot=
    if [[ ${CTEST_RESOURCE_GROUP_0_WINEPREFIXES:-} =~ ^id:([0-9]+), ]]; then
        slot=${BASH_REMATCH[1]}
        exec 9>"$ZEL_WINE_POOL/$slot.lock"
        flock 9
    else
        n=$(nproc)
        for ((i = 0; i < n; i++)); do
            exec 9>"$ZEL_WINE_POOL/$i.lock"
            flock -n 9 && { slot=$i; break; }
            exec 9>&-
        done
        if [ -z "$slot" ]; then
            slot=$(($$ % n))
            exec 9>"$ZEL_WINE_POOL/$slot.lock"
            flock 9
        fi
    fi
    dir=$ZEL_WINE_POOL/$slot
    prefix=$dir/prefix
    # What a killed test left in the slot goes first: its server, then all.
    if [ -d "$prefix" ]; then
        WINEPREFIX=$prefix "$WINESERVER" -k >/dev/null 2>&1
        WINEPREFIX=$prefix "$WINESERVER" -w >/dev/null 2>&1
    fi
    rm -rf "$dir"
    mkdir -p "$dir/prefix"
    # The prefix: the folders of Wine's DLLs, which nothing here writes to,
    # as links to the template's files; the rest (registry, Program Files,
    # users, the other Windows folders) copied.
    dlls=(drive_c/windows/system32 drive_c/windows/syswow64 drive_c/windows/winsxs)
    tar -C "$template" "${dlls[@]/#/--exclude=./}" -cf - . | tar -C "$prefix" -xf - ||
        { echo "wine test: the template prefix could not be copied into $prefix"; exit 1; }
    for d in "${dlls[@]}"; do
        [ -d "$template/$d" ] && cp -al "$template/$d" "$prefix/$d"
    done
    # The programs that the build made (.exe, .dll, links and what they point
    # to), not what a run left beside them. The programs are linked, not
    # copied: tests run them and create files beside them, and never write
    # into them.
    from=() to=()
    for b in $ZEL_WINE_BIN_DIRS; do
        [ -d "$b" ] || continue
        copy=$dir/$(basename "$(dirname "$b")")    # win64, win32
        mkdir -p "$copy"
        find "$b" -maxdepth 1 \( -name '*.exe' -o -name '*.dll' -o -type l \) -exec cp -al {} "$copy/" \;
        for l in "$copy"/*; do
            [ -L "$l" ] || continue
            t=$(readlink "$l")
            [[ $t = /* ]] || { [ -e "$b/$t" ] && cp -a "$b/$t" "$copy/"; }
        done
        from+=("$(realpath -ms "$b")") to+=("$copy")
    done
    sed -e "s|^export WINEPREFIX=.*|export WINEPREFIX=\"$prefix\"|" \
        -e "s|^ZEL_WINE_SERVICE_LOG=.*|ZEL_WINE_SERVICE_LOG=\"$dir/wine-services.log\"|" \
        -e "s|^ZEL_WINE_SLOT=.*|ZEL_WINE_SLOT=$slot|" \
        -e "s|^ZEL_WINE_SLOT_DIR=.*|export ZEL_WINE_SLOT_DIR=\"$dir\"|" "$env" >"$dir/wine-env.sh"
    # The slot's folder as a drive of the prefix: Wine shows a path by the
    # drive whose folder holds it most closely, so the slot's programs and
    # folders are T:\..., their levels judged from the slot down.
    drive=$( . "$env"; echo "$ZEL_WINE_SLOT_DRIVE" | tr 'A-Z' 'a-z')
    ln -s "$dir" "$prefix/dosdevices/$drive"
    sed "s|$(dirname "$env")/wine-env.sh|$dir/wine-env.sh|" "$(dirname "$env")/wine-run.sh" >"$dir/wine-run.sh"
    chmod +x "$dir/wine-run.sh"
    from+=("$(realpath -ms "$env")" "$(realpath -ms "$(dirname "$env")/wine-run.sh")")
    to+=("$dir/wine-env.sh" "$dir/wine-run.sh")
    # A path into the build's folders becomes the slot's (compared as
    # resolved, so that "bin/../dist-check" stays where it is).
    in_slot() {
        local a=$1 n i
        [[ $a = /* ]] || { echo "$a"; return; }
        n=$(realpath -ms "$a")
        for i in "${!from[@]}"; do
            case $n in
                "${from[$i]}") echo "${to[$i]}"; return;;
                "${from[$i]}"/*) echo "${to[$i]}${n#"${from[$i]}"}"; return;;
            esac
        done
        echo "$a"
    }
    args=()
    for a in "$@"; do args+=("$(in_slot "$a")"); done
    set -- "${args[@]}"
    [ -n "$stderr" ] && stderr=$(in_slot "$stderr")
    deliverables=$(in_slot "$deliverables")
    [ -z "${ZEL_WIN32_BIN_DIR:-}" ] || export ZEL_WIN32_BIN_DIR="$(in_slot "$ZEL_WIN32_BIN_DIR")"
    cd "$(in_slot "$PWD")" || exit 1
    env=$dir/wine-env.sh
    . "$env"
    export ZEL_WINE_ENV=$env
    # The group's own server, booted in the new prefix; the lock is not
    # handed to it (a server that outlived its test would hold the slot).
    bash "$here/wine-server.sh" restart "$env" 9>&- >/dev/null ||
        { echo "wine test: the prefix of slot $slot could not be booted"; exit 1; }
    slot_server_end() {
        "$WINESERVER" -k >/dev/null 2>&1
        "$WINESERVER" -w >/dev/null 2>&1
    }
fi
export ZEL_DELIVERABLES="$deliverables" ZEL_DELIVERABLES_ARCH="$arch"
how="64-bit, natively"
if [ "$arch" = win32 ]; then
    if [ "$ZEL_I386_EMULATED" = 1 ]; then
        qemu=$(sed -n 's/^interpreter //p' /proc/sys/fs/binfmt_misc/qemu-i386)
        how="32-bit, WoW64 processes of /usr/lib/wine/wine run by $qemu, $("$qemu" --version | head -n 1) (QEMU_RESERVED_VA=$QEMU_RESERVED_VA)"
    else
        how="32-bit, WoW64 processes of /usr/lib/wine/wine run natively"
    fi
fi
echo "wine test: build $arch ($deliverables); loader $ZEL_WINE_LOADER, prefix $WINEPREFIX${ZEL_WINE_SLOT:+ (slot $ZEL_WINE_SLOT, made anew for this test)}; deliverables $how"
case $1 in
    *.exe) set -- env ZEL_WINE_STREAM=1 "$(dirname "$env")/wine-run.sh" "$@"
           [ -n "$summary" ] || summary='^\[  PASSED  \] [0-9]+ tests?\.';;
    *.sh) set -- bash "$@";;
esac
run() {
    if [ -n "$stderr" ]; then "$@" 2>"$stderr"; else "$@"; fi
}
trap 'slot_server_end' EXIT
if [ -z "$summary" ]; then
    run "$@"
    exit
fi
out=$(mktemp)
trap 'rm -f "$out"; slot_server_end' EXIT
run "$@" | tee "$out"
rc=${PIPESTATUS[0]}
if [ "$rc" -eq 0 ] && ! tr -d '\r' <"$out" | grep -Eq "$summary"; then
    echo "wine test: FAILED: the program exited with 0 without its closing summary" \
         "(a line matching '$summary'): it crashed or ended early"
    exit 1
fi
exit "$rc"
