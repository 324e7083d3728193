#!/usr/bin/env bash
# Builds Tallymere, runs one counting night on a fresh copy of the example
# BBS tree in a temporary directory, and shows what it did. The repository's
# own copy of examples/bbs is never touched.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$repo/build" -j"$(nproc)" --target tallymere >/dev/null

tree="$(mktemp -d "${TMPDIR:-/tmp}/tallymere-example.XXXXXX")"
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
exit "$status"
