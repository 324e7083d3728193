#!/bin/bash
# Every unit the program declares must be reset by FreshProgramState, or a
# test can run on the state the test before it left.
root=${1:-$(dirname "$0")/../..}
reset="$root/tests/support/program_state.h"
missing=0
while read -r type name; do
    if ! grep -qE "^\s*${name} = ${type}\{\};" "$reset"; then
        echo "tests/support/program_state.h does not reset ${name} (${type})"
        missing=1
    fi
done < <(grep -rhoE '^extern [A-Z][A-Za-z]*(Unit|Record) [a-z][A-Za-z]*;' "$root/src" | sed -E 's/^extern ([A-Za-z]+) ([A-Za-z]+);/\1 \2/')
[ "$missing" = 0 ] && echo "every unit is reset"
exit "$missing"
