#!/usr/bin/env bash
# Counting nights on a small file system that is full, at many fill levels:
# every run ends normally or through the run-time error path (never a
# crash, a hang or a signal), every listing is after it either as it was or
# as a whole night leaves it, and once the room is back the next run counts
# the night exactly once. The file system is a tmpfs of a set size, mounted
# in a mount namespace of this test's own; where none can be made, the test
# is skipped (exit 77).
#
# Then the same checks with failures injected by a preload library, with no
# mount needed: the Nth write, sync or rename of a night fails, for every N
# up to the night's last one.
# With "further", the tree's TALM.CFG names a DSZLOG too (a LOG= line),
# whose night follows DLST's and is archived into OLDDSZ.TXT.
# Usage: full_disk_test.sh PROGRAM SOURCE_DIR FAULT_SHIM [further]
set -uo pipefail
program=$1 source=$2 shim=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=verify_asan_link_order=0
tree=$source/examples/bbs
listings=(files/games/FILES.BBS files/utils/FILES.BBS files/cpm/dir226 files/archive/1994/OLDAREA.LST)
archives=(BBS/OLDDLS.TXT)
logs=(BBS/DOWNLOAD.TXT)
if [ "${4:-}" = further ]; then
  cp -r "$tree" "$work/tree"
  tree=$work/tree
  printf 'LOG=dszlog,C:\\BBS\\DSZLOG.TXT\r\n' >>"$tree/BBS/TALM.CFG"
  for f in games\\DOOM19S.ZIP utils\\PKZ204G.EXE games\\DOOM19S.ZIP nowhere\\NOSUCH.ZIP; do
    printf 'z  123456 28800 bps 3200 cps   0 errors     0 1024 C:\\FILES\\%s 1234\r\n' "$f"
  done >"$tree/BBS/DSZLOG.TXT"
  printf 'L   4096 28800 bps 3200 cps   9 errors     0 1024 C:\\FILES\\X.ZIP 1\r\n' >>"$tree/BBS/DSZLOG.TXT"
  archives+=(BBS/OLDDSZ.TXT)
  logs+=(BBS/DSZLOG.TXT)
fi

# What one whole night makes of the tree, on a disk with room.
cp -r "$tree" "$work/reference"
(cd "$work/reference/BBS" && TALLYMERE_DRIVE_C="$work/reference" TALLYMERE_REPORT=off "$program" >/dev/null 2>&1)

# A night stopped in the further log's night leaves the listings as DLST's
# night alone makes them.
between=$work/reference
if [ "${4:-}" = further ]; then
  between=$work/reference-dlst
  cp -r "$tree" "$between" && rm "$between/BBS/DSZLOG.TXT"
  (cd "$between/BBS" && TALLYMERE_DRIVE_C="$between" TALLYMERE_REPORT=off "$program" >/dev/null 2>&1)
fi

failures=0
fail() { echo "$where: $*"; failures=$((failures + 1)); }

# The checks of one stopped night ($1: what the disk held after it, with
# first.rc and first.out beside) and of the night after it ($2).
check() {
  local out=$1 first=$1/first second=$1/second rc
  rc=$(cat "$out/first.rc")
  if [ "$rc" -ne 0 ]; then
    # Only the run-time error path may end a night early: its line, its code.
    case "$(tail -c 60 "$out/first.out" | tr -d '\r' | tail -n 1)" in
      *"Runtime error $(printf '%03d' "$rc") at "*) ;;
      *) fail "the night ended with $rc without a run-time error line" ;;
    esac
  fi
  for l in "${listings[@]}"; do
    cmp -s "$first/$l" "$tree/$l" || cmp -s "$first/$l" "$work/reference/$l" || cmp -s "$first/$l" "$between/$l" ||
      fail "$l after the failed night is neither the old listing nor a new one"
  done
  cmp -s "$first/BBS/TALM.CFG" "$tree/BBS/TALM.CFG" || fail "TALM.CFG changed"
  [ "$(cat "$out/second.rc")" -eq 0 ] || fail "the next night ended with $(cat "$out/second.rc")"
  for l in "${listings[@]}" "${archives[@]}"; do
    cmp -s "$second/$l" "$work/reference/$l" || fail "$l after the next night is not what one night makes"
  done
  for gone in "${logs[@]}" BBS/TALM.DAT BBS/TALM.JNL; do
    [ -e "$second/$gone" ] && fail "$gone left after the next night"
  done
}

# Injected failures, every kind at every point of a night.
for kind in write fsync rename; do
  for errno_name in ENOSPC EIO; do
    points=0
    for ((at = 1; ; at++)); do
      where="$kind $errno_name #$at"
      out=$work/inject
      rm -rf "$out" && mkdir -p "$out" && cp -r "$tree" "$out/disk"
      (cd "$out/disk/BBS" && TALLYMERE_DRIVE_C="$out/disk" TALLYMERE_REPORT=off LD_PRELOAD=$shim \
        TALLYMERE_TEST_FAIL_KIND=$kind TALLYMERE_TEST_FAIL_AT=$at TALLYMERE_TEST_FAIL_ERRNO=$errno_name \
        TALLYMERE_TEST_FAIL_MARK="$out/fired" timeout -s KILL 30 "$program" >"$out/first.out" 2>/dev/null)
      echo $? >"$out/first.rc"
      [ -e "$out/fired" ] || break
      points=$((points + 1))
      cp -r "$out/disk" "$out/first"
      (cd "$out/disk/BBS" && TALLYMERE_DRIVE_C="$out/disk" TALLYMERE_REPORT=off timeout -s KILL 30 "$program" >/dev/null 2>&1)
      echo $? >"$out/second.rc"
      cp -r "$out/disk" "$out/second"
      check "$out"
    done
    echo "$kind failing with $errno_name: $points points of the night"
    [ "$points" -gt 0 ] || { where=$kind; fail "no $kind to fail in a whole night"; }
  done
done

unshare_args=(-m)
[ "$(id -u)" -ne 0 ] && unshare_args=(-r -m)
if ! unshare "${unshare_args[@]}" sh -c "mount -t tmpfs -o size=64k none '$work' && umount '$work'" 2>/dev/null; then
  echo "SKIPPED the full file system: no tmpfs can be mounted here (needs root or user namespaces)"
  [ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
  exit 77
fi

# One fill level inside the namespace: the tree on a tmpfs with `free`
# bytes left, a night, the room given back, the next night. What the disk
# held after each night is copied out for the checks.
cat >"$work/level.sh" <<'LEVEL'
set -u
program=$1 tree=$2 out=$3 free=$4
mnt=$out/mnt
mkdir -p "$mnt" "$out/first" "$out/second"
mount -t tmpfs -o size=256k none "$mnt" || exit 90
cp -r "$tree/." "$mnt/"
avail=$(( $(stat -f -c '%a' "$mnt") * $(stat -f -c '%S' "$mnt") ))
[ "$avail" -gt "$free" ] && head -c $((avail - free)) /dev/zero >"$mnt/FILLER" 2>/dev/null
(cd "$mnt/BBS" && TALLYMERE_DRIVE_C="$mnt" TALLYMERE_REPORT=off timeout -s KILL 30 "$program" >"$out/first.out" 2>"$out/first.err")
echo $? >"$out/first.rc"
rm -f "$mnt/FILLER"
cp -r "$mnt/." "$out/first/"
(cd "$mnt/BBS" && TALLYMERE_DRIVE_C="$mnt" TALLYMERE_REPORT=off timeout -s KILL 30 "$program" >"$out/second.out" 2>"$out/second.err")
echo $? >"$out/second.rc"
cp -r "$mnt/." "$out/second/"
umount "$mnt"
LEVEL

for free in 0 512 $(seq 4096 2048 65536); do
  where="free $free"
  out=$work/level-$free
  mkdir -p "$out"
  unshare "${unshare_args[@]}" bash "$work/level.sh" "$program" "$tree" "$out" "$free"
  [ "$?" -eq 90 ] && { fail "tmpfs not mounted"; continue; }
  rc=$(cat "$out/first.rc")
  check "$out"
  echo "free $free: first night $rc, next night $(cat "$out/second.rc")"
done
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
