#!/usr/bin/env bash
# check_qor_imports.sh OBJDUMP DLL DEF : DLL imports from QORAPP.dll exactly
# the operations that DEF lists, each by its plain name (no @N, no
# underscore), as the client library of either word size exports them.
set -u
objdump=$1 dll=$2 def=$3
expected=$(sed -n 's/^\(qor[A-Za-z]*\)@[0-9]*$/\1/p' "$def" | sort)
# The "Hint/Ord Member-Name" rows under "DLL Name: QORAPP.dll", up to the
# next blank line; the name is the last field.
actual=$("$objdump" -p "$dll" | sed -n '/DLL Name: QORAPP.dll/,/^$/p' \
         | awk 'NR > 2 && NF >= 3 { print $NF }' | sort)
if [ -z "$expected" ] || [ -z "$actual" ]; then
    echo "no operations found (def: $(echo "$expected" | wc -w), imports: $(echo "$actual" | wc -w))"
    exit 1
fi
if ! diff <(echo "$expected") <(echo "$actual"); then
    echo "QORAPP.dll imports of $dll differ from $def (< expected, > imported)"
    exit 1
fi
echo "$(basename "$dll") imports the $(echo "$actual" | wc -l) operations from QORAPP.dll by plain name"
