#!/usr/bin/env bash
# The ctest wrapper's verdict on a driver that passes some tests and then
# crashes or ends early: a failure, whatever exit code Wine gives the process.
#   harness_verdict_test.sh WINE_TEST_SH ENV DELIVERABLES DRIVER
# A driver that passes everything still passes, so the check is no blanket
# failure.
set -u
wrapper=$1 env=$2 dir=$3 driver=$4
status=0
for mode in crash-thread crash-main exit0 pass; do
    out=$(bash "$wrapper" "$env" win64 "$dir" -- "$driver" "$mode" 2>&1)
    rc=$?
    # The raw exit code, to show what the wrapper guards against. A crashed
    # thread gives 0 or 5 from one run to the next, so it only informs.
    bash "$(dirname "$env")/wine-run.sh" "$driver" "$mode" >/dev/null 2>&1
    raw=$?
    echo "$mode: the driver's own exit code $raw, the wrapper's verdict $rc"
    if ! grep -q '^\[       OK \] Harness.PassesSecond' <<<"$(tr -d '\r' <<<"$out")"; then
        echo "FAILED: $mode: the passing tests did not run:"; echo "$out"; status=1; continue
    fi
    if [ "$mode" = pass ]; then
        [ $rc -eq 0 ] || { echo "FAILED: a driver that passes was failed:"; echo "$out"; status=1; }
    elif [ $rc -eq 0 ]; then
        echo "FAILED: $mode passed:"; echo "$out"; status=1
    elif [ "$mode" = exit0 ] && ! grep -q 'without its closing summary' <<<"$out"; then
        # Exit code 0 every time: only the missing summary can fail it.
        echo "FAILED: $mode: not failed for the missing summary:"; echo "$out"; status=1
    fi
done
[ $status -eq 0 ] && echo "harness verdicts: all as expected"
exit $status
