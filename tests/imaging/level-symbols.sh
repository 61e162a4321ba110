#!/usr/bin/env bash
# The imaging library's files built for AVX2 or AVX-512 define no weak
# function: the linker keeps one copy of a weak (inline, template) function
# for the whole program, and if it kept the one of such a file, a processor
# without that instruction set would run it at the baseline level too.
# usage: level-symbols.sh LIBRARY
set -euo pipefail
lib=$1
found=$(nm -C --defined-only "$lib" | awk '
    /^$/ { next }
    /:$/ { member = $0; next }
    member ~ /Avx/ && $2 == "W" { print member " " $0 }')
members=$(nm "$lib" 2>/dev/null | grep -c 'Avx.*\.o:$' || true)
if [ "$members" -eq 0 ]; then
    echo "no AVX2 or AVX-512 files in $lib: nothing to check"
    exit 0
fi
if [ -n "$found" ]; then
    echo "weak functions in files built for a higher level:"
    echo "$found"
    exit 1
fi
echo "$members files built for AVX2 or AVX-512, no weak function among them"
