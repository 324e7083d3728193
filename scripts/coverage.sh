#!/usr/bin/env bash
# Line coverage of src/ by the whole suite: builds the coverage preset
# (GCC --coverage, Debug) in build/coverage, runs every test there, and
# prints the figure, with gcovr when it is installed, else from gcov's own
# JSON (the lines of each file counted once over all the objects that hold
# them, as gcovr counts them).
#   scripts/coverage.sh            the summary line
#   scripts/coverage.sh --files    and a line per file before it
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/coverage
per_file=0
[ "${1:-}" = "--files" ] && per_file=1

cmake --preset coverage >/dev/null
# Building runs the test programs (to list their tests) against the counts
# of the last build, which libgcov may complain about; those counts go anyway.
cmake --build --preset coverage -j"$(nproc)" >/dev/null 2>"$build/build.log" || {
  cat "$build/build.log" >&2
  exit 1
}
find "$build" -name '*.gcda' -delete

# One test caps the size of every file the program writes (RLIMIT_FSIZE):
# libgcov's counts are cut short too, and every later run that merges into
# them fails, so it is left out. Runs as another user cannot write their
# counts into this tree, and libgcov says so on their standard error, so a
# test that compares it byte for byte fails here; the figure holds what the
# other runs reached.
if ! ctest --preset coverage -j8 -E '^ScreenFailure\.AWriteThatFailsAnywhere' >"$build/ctest.log" 2>&1; then
  echo "coverage.sh: some tests failed in the coverage build (see $build/ctest.log):" >&2
  sed -n '/tests failed out of/,$p' "$build/ctest.log" | grep -v '^Errors while running' >&2 || true
fi
if grep -q 'libgcov profiling error' "$build/ctest.log"; then
  echo "coverage.sh: libgcov could not merge some counts (see $build/ctest.log); the figure is low" >&2
fi

if command -v gcovr >/dev/null 2>&1; then
  echo "coverage.sh: counted by gcovr $(gcovr --version | head -n 1 | awk '{print $NF}')"
  if [ "$per_file" = 1 ]; then
    gcovr --root . --filter 'src/' --sort-percentage "$build"
  fi
  gcovr --root . --filter 'src/' --print-summary --output /dev/null "$build"
  exit 0
fi

echo "coverage.sh: counted by $(gcov --version | head -n 1) (gcovr is not installed)"
(cd "$build" && find . -name '*.gcno' -print0 | xargs -0 -n 50 gcov --json-format --stdout 2>/dev/null) |
  python3 -c '
import json, os, sys
src = os.path.realpath("src") + os.sep
per_file = sys.argv[1] == "1"
lines = {}  # file -> {line: executed}
for text in sys.stdin:
    if not text.strip():
        continue
    data = json.loads(text)
    cwd = data.get("current_working_directory", ".")
    for f in data["files"]:
        path = os.path.realpath(os.path.join(cwd, f["file"]))
        if not path.startswith(src):
            continue
        seen = lines.setdefault(path, {})
        for line in f["lines"]:
            n = line["line_number"]
            seen[n] = seen.get(n, False) or line["count"] > 0
total = sum(len(v) for v in lines.values())
hit = sum(sum(v.values()) for v in lines.values())
if per_file:
    for path, v in sorted(lines.items(), key=lambda kv: sum(kv[1].values()) / max(len(kv[1]), 1)):
        print(f"{100 * sum(v.values()) / max(len(v), 1):6.1f} %  {sum(v.values()):5} of {len(v):5}  {os.path.relpath(path)}")
print(f"lines: {100 * hit / max(total, 1):.1f}% ({hit} out of {total})")
' "$per_file"
