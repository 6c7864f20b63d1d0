#!/usr/bin/env bash
# dump_stack_test.sh RUNTIME_TEST ZIP DEBUG_ZIP : the hang's end-to-end case
# (RUNTIME_TEST's MonitorThatStopsMakingProgressIsEndedAsAFailure: the
# monitor stand-in stuck in a native of zellib, inside a call of the QORAPP
# double) keeps a copy of the minidump that the service wrote; then
# scripts/dump-stack.sh prints the stuck thread's stack from it, with the
# release archive and the debug archive of the architecture under test
# (ZEL_DELIVERABLES_ARCH), the stand-in's and the double's PDBs, and Wine's
# own system DLLs. The stack must name the client-library call and, as its
# caller, the native, each at a source line. Run by cmake/wine-test.sh.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$ZEL_WINE_ENV"
program=$1 zip=$2 debug_zip=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The build's bin folder of this architecture (the slot holds copies of its
# programs, not of their PDBs).
build_bin=
for b in $ZEL_WINE_BIN_DIRS; do
    [ "$(basename "$(dirname "$b")")" = "$ZEL_DELIVERABLES_ARCH" ] && build_bin=$b
done
[ -n "$build_bin" ] || { echo "no bin folder of $ZEL_DELIVERABLES_ARCH in '$ZEL_WINE_BIN_DIRS'"; exit 1; }
if [ "$ZEL_DELIVERABLES_ARCH" = win32 ]; then
    system=/usr/lib/i386-linux-gnu/wine/i386-windows
else
    system=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
fi

ZEL_HANG_DUMP_COPY=$out/hang "$(dirname "$ZEL_WINE_ENV")/wine-run.sh" "$program" \
    --gtest_filter=RuntimeProgram.MonitorThatStopsMakingProgressIsEndedAsAFailure </dev/null | tr -d '\r' \
    | tee "$out/gtest.txt"
grep -q '^\[  PASSED  \] 1 test\.$' "$out/gtest.txt" || { echo "FAILED: the hang's case did not pass"; exit 1; }
[ -s "$out/hang.dmp" ] && [ -s "$out/hang.thread" ] || { echo "FAILED: the hang's case kept no dump"; exit 1; }
thread=$(cat "$out/hang.thread")

bash "$here/scripts/dump-stack.sh" --thread "$thread" "$out/hang.dmp" "$zip" "$debug_zip" \
    "$ZEL_DELIVERABLES" "$build_bin" "$system" >"$out/stack.txt"
rc=$?
cat "$out/stack.txt"
[ "$rc" -eq 0 ] || { echo "FAILED: dump-stack.sh ended with $rc"; exit 1; }
fail=0
[ "$(head -n 1 "$out/stack.txt")" = "thread $thread" ] || { echo "FAILED: not the stuck thread $thread"; fail=1; }
call=$(grep -n '^  #[0-9]* *0x[0-9a-f]* QORAPP\.dll!qorAttach (ops\.cpp:[0-9]*)$' "$out/stack.txt" | cut -d: -f1)
native=$(grep -n '^  #[0-9]* *0x[0-9a-f]* zellib\.dll!Java_com_moravex_velmar_zel_ZelMonitor_instanceAttachNative (attach\.cpp:[0-9]*)$' \
         "$out/stack.txt" | cut -d: -f1)
if [ -z "$call" ] || [ -z "$native" ]; then
    echo "FAILED: the stack names not both the call qorAttach and the native instanceAttachNative, with their lines"
    fail=1
elif [ "$native" -ne $((call + 1)) ]; then
    echo "FAILED: the native is not the caller of qorAttach"
    fail=1
fi

# A thread that the dump does not hold is said so, and fails.
if bash "$here/scripts/dump-stack.sh" --thread 4000000000 "$out/hang.dmp" "$zip" >"$out/none.txt" 2>&1; then
    echo "FAILED: a thread that the dump lacks gave a stack"; fail=1
fi
grep -q "holds no thread 4000000000" "$out/none.txt" || { cat "$out/none.txt"; echo "FAILED: no word of the missing thread"; fail=1; }
[ "$fail" = 0 ] && echo "dump stack: the stuck thread $thread names qorAttach inside instanceAttachNative"
exit $fail
