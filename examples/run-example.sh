#!/usr/bin/env bash
# Builds Tallymere, runs one counting night on a fresh copy of the example
# BBS tree in a temporary directory, and shows what it did. The repository's
# own copy of examples/bbs is never touched. The copy is removed at the end;
# with --keep it stays, and the script says where.
set -euo pipefail
keep=0
case "${1:-}" in
  --keep) keep=1 ;;
  "") ;;
  *) echo "usage: $0 [--keep]   (--keep leaves the example tree for a look)" >&2; exit 2 ;;
esac
repo="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$repo/build" -j"$(nproc)" --target tallymere >/dev/null

tree="$(mktemp -d "${TMPDIR:-/tmp}/tallymere-example.XXXXXX")"
cleanup() {
  if [ "$keep" -eq 1 ]; then
    echo "== the example tree is kept in $tree (remove it with: rm -r $tree)"
  else
    rm -rf -- "$tree"
  fi
}
trap cleanup EXIT
cp -r "$repo/examples/bbs/." "$tree"
echo "== example BBS tree copied to $tree (drive C:)"
echo "== running: cd $tree/BBS && TALLYMERE_DRIVE_C=$tree $repo/build/tallymere"
status=0
(cd "$tree/BBS" && TALLYMERE_DRIVE_C="$tree" "$repo/build/tallymere") || status=$?
echo "== exit code $status"
echo "== the games listing afterwards (C:\\FILES\\GAMES\\FILES.BBS):"
cat "$tree/files/games/FILES.BBS"
echo "== files left in C:\\BBS:"
ls -l "$tree/BBS"
if [ "$keep" -eq 0 ]; then
  echo "== the example tree is removed now; run with --keep to look at it afterwards"
fi
exit "$status"
