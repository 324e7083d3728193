#!/usr/bin/env bash
# The build itself refuses what runs against the rooms' order: an include of
# a room above fails to compile with the flags a room's files are compiled
# with, and a call into a room above fails that room's own link. Each case
# has its twin that reaches a room below and must go through, so a check that
# refuses everything fails as well.
#   tests/layers/rooms_enforced.sh BUILD_DIR
# Needs the build's compile_commands.json and its Makefiles' link lines
# (exits 77 without them).
set -euo pipefail
build=$(cd "$1" && pwd)
if [ ! -f "$build/compile_commands.json" ] || [ ! -f "$build/CMakeFiles/tallymere_session_links.dir/link.txt" ]; then
  echo "rooms_enforced.sh: $build has no compile_commands.json or no Makefile link lines; skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The compile command of a room's files, for a source file of ours instead.
compile_as() {
  local folder=$1 source=$2 out=$3
  python3 - "$build/compile_commands.json" "$folder" "$source" "$out" <<'EOF'
import json, os, shlex, subprocess, sys
entries, folder, source, out = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3], sys.argv[4]
for e in entries:
    if os.path.dirname(e["file"]).endswith("/src/" + folder):
        args = shlex.split(e["command"]) if "command" in e else e["arguments"]
        break
else:
    sys.exit("no file of src/" + folder + " in compile_commands.json")
kept, skip = [], False
for a in args:
    if skip:
        skip = False
    elif a in ("-o", "-c"):
        skip = True
    else:
        kept.append(a)
sys.exit(subprocess.run(kept + ["-c", source, "-o", out], cwd=entries[0]["directory"]).returncode)
EOF
}

status=0
fail() {
  echo "rooms_enforced.sh: $*" >&2
  status=1
}

# folder of the including file | header | expected: ok, or the compiler's words
includes=(
  "platform/dos|counter/config.h|counter/config.h: No such file or directory"
  "platform/dos|platform/host/descriptor.h|ok"
  "platform/host|platform/dos/failure.h|platform/dos/failure.h: No such file or directory"
  "platform/host|base/dos_error.h|ok"
  "base|platform/process.h|platform/process.h: No such file or directory"
  "serial|door/cmdline.h|door/cmdline.h: No such file or directory"
  "serial|platform/host/lines.h|platform/host/lines.h: No such file or directory"
  "door|platform/host/line_ports.h|ok"
  "platform/pc|platform/host/lines.h|ok"
  "counter|terminal/output.h|ok"
  "serial|terminal/console.h|terminal/console.h: No such file or directory"
  "terminal|serial/link.h|ok"
)
for case in "${includes[@]}"; do
  IFS='|' read -r folder header expected <<<"$case"
  printf '#include "%s"\n' "$header" >"$work/include.cpp"
  if compile_as "$folder" "$work/include.cpp" "$work/include.o" >"$work/out" 2>&1; then
    [ "$expected" = ok ] || fail "src/$folder compiled an include of $header"
  elif [ "$expected" = ok ]; then
    fail "src/$folder could not include $header: $(cat "$work/out")"
  elif ! grep -qF "$expected" "$work/out"; then
    fail "src/$folder including $header failed otherwise than with \"$expected\": $(cat "$work/out")"
  fi
done

# room | folder | a call from that room's files | expected: ok, or the linker's words
calls=(
  "session|session|void TerminalStart(); void CallUp() { TerminalStart(); }|undefined reference to \`TerminalStart()'"
  "session|session|namespace platform { int ParamCount(); } int CallDown() { return platform::ParamCount(); }|ok"
  "host|platform/host|namespace platform { void ForgetFileFailure(); } void CallUp() { platform::ForgetFileFailure(); }|undefined reference to \`platform::ForgetFileFailure()'"
  "dos|platform/dos|namespace platform { int ParamCount(); } int CallUp() { return platform::ParamCount(); }|undefined reference to \`platform::ParamCount()'"
  "serial|serial|void TimeoutExit(); void CallUp() { TimeoutExit(); }|undefined reference to \`TimeoutExit()'"
)
for case in "${calls[@]}"; do
  IFS='|' read -r room folder code expected <<<"$case"
  printf '%s\n' "$code" >"$work/call.cpp"
  if ! compile_as "$folder" "$work/call.cpp" "$work/call.o" >"$work/out" 2>&1; then
    fail "the call from src/$folder did not compile: $(cat "$work/out")"
    continue
  fi
  # The room's own link, with one more object of the room.
  link=$(cat "$build/CMakeFiles/tallymere_${room}_links.dir/link.txt")
  link=${link/ -o room-links\/tallymere_${room}_links / $work/call.o -o $work/linked }
  if (cd "$build" && eval "$link") >"$work/out" 2>&1; then
    [ "$expected" = ok ] || fail "the room $room linked a call into a room above it ($code)"
  elif [ "$expected" = ok ]; then
    fail "the room $room could not link a call below it ($code): $(cat "$work/out")"
  elif ! grep -qF "$expected" "$work/out"; then
    fail "the room $room's link failed otherwise than with \"$expected\": $(cat "$work/out")"
  fi
done

[ $status = 0 ] && echo "rooms_enforced.sh: ${#includes[@]} includes and ${#calls[@]} calls went as the rooms' order says"
exit $status
