#!/usr/bin/env bash
# Fails when a file of src/ includes a header of a room above its own or one
# that an "only" line keeps from its room, when a file lies in a folder that
# is no room, or when README.md's graph of the rooms differs from the table. The rooms and their order are the table in
# cmake/rooms.txt, the one the build links by.
#   scripts/check-layers.sh           check
#   scripts/check-layers.sh --graph   print the graph the README shows
set -euo pipefail
cd "$(dirname "$0")/.."

# only_for: the headers of "only" lines, each with the rooms that may
# include it, padded with blanks.
declare -A folder_of room_in below_of only_for
rooms=()
while read -r room folder below; do
  case "$room" in '' | '#'*) continue ;; esac
  if [ "$room" = only ]; then
    only_for[$folder]=" $below "
    continue
  fi
  rooms+=("$room")
  folder_of[$room]=$folder
  room_in[$folder]=$room
  below_of[$room]=${below/#-/}
done < cmake/rooms.txt

# A room may include its own headers and those of every room below it, all
# the way down.
declare -A allowed_of
allowed() {
  local room=$1 seen=" $1 " todo=(${below_of[$1]}) next
  while [ ${#todo[@]} -gt 0 ]; do
    next=${todo[0]}
    todo=("${todo[@]:1}")
    case "$seen" in *" $next "*) continue ;; esac
    seen+="$next "
    todo+=(${below_of[$next]})
  done
  allowed_of[$room]=$seen
}
for room in "${rooms[@]}"; do allowed "$room"; done

# A room by its folder: "platform/*" is the files of platform/ itself.
shown() {
  case "${folder_of[$1]}" in
    .) echo main.cpp ;;
    platform) echo 'platform/*' ;;
    *) echo "${folder_of[$1]}/" ;;
  esac
}

# Highest first: each room with the rooms right below it, which its library
# links and its files may include (and, through them, the rooms below those).
graph() {
  local room list b
  for ((i = ${#rooms[@]} - 1; i >= 0; i--)); do
    room=${rooms[$i]}
    list=
    for b in ${below_of[$room]}; do list+="${list:+, }$(shown "$b")"; done
    if [ -n "$list" ]; then printf '%-16s-> %s\n' "$(shown "$room")" "$list"; else shown "$room"; fi
  done
}

if [ "${1:-}" = "--graph" ]; then
  graph
  exit 0
fi

room_of() {
  local dir
  dir=$(dirname "$1")
  echo "${room_in[$dir]:-}"
}

status=0
while IFS= read -r file; do
  rel=${file#src/}
  from=$(room_of "$rel")
  if [ -z "$from" ]; then
    echo "check-layers.sh: src/$rel lies in no room (cmake/rooms.txt names the rooms' folders)" >&2
    status=1
    continue
  fi
  while IFS= read -r header; do
    to=$(room_of "$header")
    if [ -z "$to" ]; then
      echo "check-layers.sh: src/$rel includes $header, which lies in no room" >&2
      status=1
    elif [[ "${allowed_of[$from]}" != *" $to "* ]]; then
      echo "check-layers.sh: src/$rel ($from) includes $header ($to), a room not below its own" >&2
      status=1
    elif [ -n "${only_for[$header]:-}" ] && [[ "${only_for[$header]}" != *" $from "* ]]; then
      echo "check-layers.sh: src/$rel ($from) includes $header, which only${only_for[$header]%?} may include" >&2
      status=1
    fi
  done < <(grep -o '^#include "[^"]*"' "$file" | sed 's/#include "\(.*\)"/\1/')
done < <(git ls-files 'src/*.cpp' 'src/*.h' 2>/dev/null || find src -name '*.cpp' -o -name '*.h')

# The README draws the rooms as the table orders them.
readme=$(awk '/<!-- rooms-graph -->/{grab=1; next} grab && /^```/{if (inside) exit; inside=1; next} grab && inside' README.md)
if [ "$readme" != "$(graph)" ]; then
  echo "check-layers.sh: README.md's graph of the rooms differs from cmake/rooms.txt; it should read:" >&2
  graph >&2
  status=1
fi
[ $status = 0 ] && echo "check-layers.sh: every include keeps to the rooms of cmake/rooms.txt"
exit $status
