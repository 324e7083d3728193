#!/bin/bash
# The system calls of one night, counted by strace -f -c: by default the
# 100-listing night (100 listings x 500 entries, 50,000 downloads).
#
#   bench/syscalls.sh [-p PROGRAM] [-b BUILD_DIR] [-d DIR] [CASE]
#
# BUILD_DIR (default build-bench) holds night_bench, which makes the tree;
# PROGRAM (default BUILD_DIR/tallymere) is the program counted; DIR (default
# /tmp) is where the tree is made. CASE is any case of night_bench. The screen
# goes to a file, as in night_bench. strace is installed with apt-get when it
# is missing and this runs as root.
set -euo pipefail

build=build-bench
program=
dir=/tmp
while getopts "p:b:d:" opt; do
    case $opt in
        p) program=$OPTARG ;;
        b) build=$OPTARG ;;
        d) dir=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
case_name=${1:-100x500x50000}
program=$(realpath "${program:-$build/tallymere}")

if ! command -v strace >/dev/null; then
    if [ "$(id -u)" = 0 ]; then
        apt-get install -y strace >/dev/null || { apt-get update >/dev/null && apt-get install -y strace >/dev/null; }
    else
        echo "syscalls.sh: strace is needed: sudo apt-get install strace" >&2
        exit 1
    fi
fi

root=$(mktemp -d "$dir/tallymere-syscalls-XXXXXX")
trap 'rm -rf "$root"' EXIT
"$build/night_bench" --make-tree "$root" "$case_name"
sync
(cd "$root/BBS" && TALLYMERE_DRIVE_C="$root" TALLYMERE_REPORT=off \
    strace -f -c -o "$root/strace.txt" "$program" /L </dev/null >"$root/SCREEN.LOG")
echo "system calls of $program, case $case_name:"
cat "$root/strace.txt"
