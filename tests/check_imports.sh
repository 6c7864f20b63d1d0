#!/usr/bin/env bash
# check_imports.sh OBJDUMP FILE DLL... : FILE imports from the named DLLs only
# (case-insensitive), so it needs nothing beside it but Windows and those.
set -u
objdump=$1 file=$2; shift 2
allowed=" $(echo "$*" | tr '[:upper:]' '[:lower:]') "
imports=$("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]')
fail=0
for dll in $imports; do
    case "$allowed" in *" $dll "*) ;; *) echo "$file imports $dll"; fail=1;; esac
done
echo "$(basename "$file") imports: $(echo $imports)"
exit $fail
