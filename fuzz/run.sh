#!/usr/bin/env bash
# Runs one fuzz target on its seed corpus. New inputs go to the work corpus
# (never into the repository's seeds); a finding is written to the work
# corpus's directory and fails the run.
# Usage: fuzz/run.sh TARGET SEEDS WORK [libFuzzer options, e.g. -max_total_time=60]
set -euo pipefail
mkdir -p "$3"
target=$(realpath "$1") seeds=$(realpath "$2") work=$(realpath "$3")
shift 3
exec "$target" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work-" "$@" "$work" "$seeds"
