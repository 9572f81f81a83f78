#!/bin/sh
# Fails when the disassembly of a (x86-64) library holds floating-point arithmetic or
# conversions: the MPEG decoder is integer-only. Moves through vector registers are allowed;
# compilers use them for integer data too.
# Usage: check_no_float.sh OBJDUMP LIBRARY
set -eu
found=$("$1" -d --no-show-raw-insn "$2" |
  grep -E '\s(cvt[a-z0-9]+|(add|sub|mul|div|sqrt|min|max|ucomi|comi|round)(sd|ss|pd|ps)|f(ld|st|add|sub|mul|div|ild|ist)[a-z]*)\s' || true)
if [ -n "$found" ]; then
  echo "floating-point instructions in $2:"
  echo "$found" | head -20
  exit 1
fi
echo "no floating point in $2"
