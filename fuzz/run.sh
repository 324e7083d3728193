#!/usr/bin/env bash
# Runs one fuzz target on its seed corpus. New inputs go to the work corpus
# (never into the repository's seeds); a finding is written beside it as
# WORK-crash-... and fails the run.
# Usage: fuzz/run.sh TARGET SEEDS WORK [libFuzzer options, e.g. -max_total_time=60]
# The seed is fixed, so a short run in CI goes the same way each time; give
# -seed=0 for a fresh one.
set -euo pipefail
mkdir -p "$3"
target=$(realpath "$1") seeds=$(realpath "$2") work=$(realpath "$3")
shift 3
base=/tmp
[ -w /dev/shm ] && base=/dev/shm
scratch=$(mktemp -d "$base/tallymere-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
TALLYMERE_FUZZ_SCRATCH=$scratch "$target" -seed=1 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work-" "$@" "$work" "$seeds"
