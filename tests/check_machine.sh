#!/usr/bin/env bash
# check_machine.sh MACHINE FILE... : each FILE is a PE image for MACHINE
# (i386 or x86-64), read from its COFF header, so that no 32-bit file ships as
# 64-bit or the other way round.
set -u
want=$1; shift
case "$want" in
    i386) code=014c ;;
    x86-64) code=8664 ;;
    *) echo "unknown machine $want"; exit 2 ;;
esac
# Little-endian unsigned integer of $3 bytes at offset $2 of file $1, in hex.
hex_at() { od -An -tx1 -j "$2" -N "$3" "$1" | tr -d ' \n' | sed 's/\(..\)/\1 /g' \
           | awk '{ for (i = NF; i > 0; --i) printf "%s", $i }'; }
fail=0
for file in "$@"; do
    pe=$((16#$(hex_at "$file" 60 4)))
    signature=$(hex_at "$file" "$pe" 4)
    machine=$(hex_at "$file" $((pe + 4)) 2)
    if [ "$signature" != 00004550 ]; then
        echo "$file: not a PE image"; fail=1
    elif [ "$machine" != "$code" ]; then
        echo "$file: machine 0x$machine, not $want (0x$code)"; fail=1
    else
        echo "$(basename "$file"): $want"
    fi
done
exit $fail
