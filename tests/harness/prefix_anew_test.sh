#!/usr/bin/env bash
# The tests' prefix is made anew at each run: given a prefix that an earlier
# run left (with a file of its own in it), wine-server.sh start removes it,
# says so, and boots a new one.
#   prefix_anew_test.sh WINE_SERVER_SH ENV
# ENV is the build's wine-env.sh; the check works on a copy of its template.
set -u
server=$1 env=$2
. "$env"
template=$WINEPREFIX
scratch=$(dirname "$env")/wine-anew-check
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'bash "$server" stop "$scratch/wine-env.sh" >/dev/null 2>&1; rm -rf "$scratch"' EXIT
sed -e "s|^export WINEPREFIX=.*|export WINEPREFIX=\"$scratch/prefix\"|" \
    -e "s|^ZEL_WINE_SERVICE_LOG=.*|ZEL_WINE_SERVICE_LOG=\"$scratch/wine-services.log\"|" \
    -e "s|^ZEL_WINE_POOL=.*|ZEL_WINE_POOL=|" "$env" >"$scratch/wine-env.sh"
# An earlier run's prefix: the template's files (linked: nothing here writes
# to them) and one file that the earlier run left.
cp -al "$template" "$scratch/prefix" || { echo "FAILED: the template could not be copied"; exit 1; }
echo left >"$scratch/prefix/drive_c/left-by-an-earlier-run.txt"
out=$(bash "$server" start "$scratch/wine-env.sh" 2>&1)
rc=$?
echo "$out"
fail=0
[ $rc -eq 0 ] || { echo "FAILED: start exited with $rc"; fail=1; }
grep -q "the one an earlier run left in $scratch/prefix removed" <<<"$out" ||
    { echo "FAILED: start did not say that it removed the earlier prefix"; fail=1; }
[ ! -e "$scratch/prefix/drive_c/left-by-an-earlier-run.txt" ] ||
    { echo "FAILED: the earlier run's file is still in the prefix: it was not made anew"; fail=1; }
[ -f "$scratch/prefix/system.reg" ] || { echo "FAILED: no new prefix was booted"; fail=1; }
[ $fail -eq 0 ] && echo "prefix made anew: the earlier one removed, a new one booted"
exit $fail
