#!/usr/bin/env bash
# Fails when a tracked C++ file differs from .clang-format, or when clang-tidy
# (the checks in .clang-tidy) finds anything in src/.
#   scripts/check-style.sh [BUILD_DIR]
# BUILD_DIR holds compile_commands.json (default: build); configure it first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-style.sh: $build/compile_commands.json is missing; configure with cmake -S . -B $build first" >&2
  exit 1
fi
for tool in clang-format clang-tidy run-clang-tidy; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "check-style.sh: $tool is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

# Every tracked C++ file; outside a git checkout, every one in the tree's
# own directories.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list_sources() { git ls-files -z -- '*.cpp' '*.h'; }
else
  list_sources() { find src tests fuzz bench \( -name '*.cpp' -o -name '*.h' \) -print0; }
fi
if ! list_sources | xargs -0 clang-format --dry-run -Werror; then
  echo "check-style.sh: the files above differ from .clang-format ($(clang-format --version));" \
    "clang-format -i FILE formats one" >&2
  exit 1
fi

# The build may be GCC's, whose warning options clang does not all know,
# and whose -Wconversion leaves out the sign conversions clang's has (the
# build turns those off for clang too). -quiet keeps the summary of
# suppressed warnings out; findings still print.
run-clang-tidy -quiet -p "$build" -j"$(nproc)" -extra-arg=-Wno-unknown-warning-option \
  -extra-arg=-Wno-sign-conversion "$PWD/src/" \
  > "$build/clang-tidy.log" 2>&1 || {
  grep -v -e '^clang-tidy-[0-9]* ' -e 'warnings generated\.$' -e '^Suppressed ' \
    -e '^Use -header-filter' -e '^Enabling compilation database' -e '^Running clang-tidy' \
    "$build/clang-tidy.log" >&2 || true
  echo "check-style.sh: clang-tidy found the above in src/ (full output in $build/clang-tidy.log)" >&2
  exit 1
}
echo "check-style.sh: clang-format and clang-tidy clean"
