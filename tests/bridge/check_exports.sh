#!/usr/bin/env bash
# check_exports.sh OBJDUMP DLL EXPECTED : the DLL's export table names exactly
# the names listed in EXPECTED (one a line), no more and no fewer.
set -u
objdump=$1 dll=$2 expected=$3
# The names are the rows "\t[   N] name" of the "[Ordinal/Name Pointer] Table"
# that "objdump -p" prints, up to the next blank line.
actual=$("$objdump" -p "$dll" \
         | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' | sort)
if [ -z "$actual" ]; then
    echo "no export rows found in $dll"
    exit 1
fi
if ! diff <(sort "$expected") <(echo "$actual"); then
    echo "export names of $dll differ from $expected (< expected, > found)"
    exit 1
fi
echo "$(basename "$dll") exports the $(echo "$actual" | wc -l) expected names"
