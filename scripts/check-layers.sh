#!/usr/bin/env bash
# Fails when a file of src/ includes a header of a room above its own.
# The rooms, lowest first: base; platform/host; platform/pc and
# platform/dos; platform/process (the program's lifecycle); session;
# multitask; serial and terminal; door and counter; main.cpp.
# The includes that still run against the rooms are listed below by file, so
# that no new one can come in unseen; each one taken out of the list for
# good is a knot untied.
set -euo pipefail
cd "$(dirname "$0")/.."

room_of() {
  case "$1" in
    base/*) echo base ;;
    platform/host/*) echo host ;;
    platform/pc/*) echo pc ;;
    platform/dos/*) echo dos ;;
    platform/*) echo process ;;
    session/*) echo session ;;
    multitask/*) echo multitask ;;
    serial/*) echo serial ;;
    terminal/*) echo terminal ;;
    door/*) echo door ;;
    counter/*) echo counter ;;
    *) echo main ;;
  esac
}

# What each room may include besides itself.
allowed_for() {
  case "$1" in
    base) echo "" ;;
    host) echo "base" ;;
    pc | dos) echo "base host" ;;
    process) echo "base host pc dos" ;;
    session) echo "base host pc dos process" ;;
    multitask) echo "base host pc dos process session" ;;
    serial | terminal) echo "base host pc dos process session multitask serial terminal" ;;
    door | counter) echo "base host pc dos process session multitask serial terminal" ;;
    main) echo "base host pc dos process session multitask serial terminal door counter" ;;
  esac
}

# Known includes against the rooms: "FILE HEADER", both under src/.
known=(
  "platform/host/console.cpp platform/dos/failure.h"
  "platform/host/console.cpp platform/dos/files.h"
)

status=0
while IFS= read -r file; do
  rel=${file#src/}
  from=$(room_of "$rel")
  allowed=" $(allowed_for "$from") "
  while IFS= read -r header; do
    to=$(room_of "$header")
    [ "$to" = "$from" ] && continue
    case "$allowed" in *" $to "*) continue ;; esac
    pair="$rel $header"
    found=0
    for k in "${known[@]}"; do [ "$k" = "$pair" ] && found=1 && break; done
    if [ $found = 0 ]; then
      echo "check-layers.sh: src/$rel ($from) includes $header ($to), a room above it" >&2
      status=1
    fi
  done < <(grep -o '^#include "[^"]*"' "$file" | sed 's/#include "\(.*\)"/\1/')
done < <(git ls-files 'src/*.cpp' 'src/*.h' 2>/dev/null || find src -name '*.cpp' -o -name '*.h')
[ $status = 0 ] && echo "check-layers.sh: every include keeps to the rooms (${#known[@]} known ones still run against them)"
exit $status
