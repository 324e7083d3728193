#!/usr/bin/env bash
# Runs the commands the sysop's guide shows, as it shows them, so that the
# guide cannot drift from the program: the backup before the first night
# and after a night without downloads, the crontab lines in cron's bare
# environment, the night script for a BBS's event scheduler, the command
# that strips a cron log, and the door recipes (a DOOR.SYS, a socket pair,
# a port the door connects to, a telnet caller through a socat bridge, the
# door scripts of the BBS packages).
#
# The guide marks a command with "bbs$ " at the start of its line; a line
# that ends with "\" goes on in the next. Each is run as written, with the
# example tree /srv/bbs, @BINDIR@, the home directory and port 2323 put to
# this test's temporary places. A fresh copy of examples/bbs is the tree.
set -euo pipefail
program="$1" src="$2"
guide="$src/doc/SYSOP.DOC"
bindir="$(cd "$(dirname "$program")" && pwd)"
program="$bindir/$(basename "$program")"
work="$(mktemp -d "${TMPDIR:-/tmp}/tallymere-guide.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf -- "$work"
}
trap cleanup EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# The guide's text of one section, without CRs.
section() {
  LC_ALL=C awk -v n="$1" '{ sub(/\r$/, "") }
    /^[0-9]+\. [A-Z]/ { inside = ($1 == n ".") }
    inside' "$guide"
}
# The marked commands of one section, each ended by a NUL.
commands() {
  section "$1" | LC_ALL=C awk '
    going { cmd = cmd "\n" $0 }
    !going && /^ *bbs\$ / { cmd = $0; sub(/^ *bbs\$ /, "", cmd) }
    /^ *bbs\$ / || going { going = /\\$/; if (!going) printf "%s%c", cmd, 0 }'
}
# Command K (from 0) of section N, with this test's places put in.
command_of() {
  local -a all
  mapfile -d '' all < <(commands "$1")
  [ "${#all[@]}" -gt "$2" ] || { echo "false # the guide's section $1 has no command $(($2 + 1))"; return; }
  placed "${all[$2]}"
}
placed() {
  local s="$1"
  s="${s//\/srv\/bbs/$tree}"
  s="${s//@BINDIR@/$bindir}"
  s="${s//2323/$port}"
  printf '%s' "$s"
}

home="$work/home"
mkdir -p "$home"
new_tree() {
  tree="$work/tree$1"
  cp -r "$src/examples/bbs/." "$tree"
}
# As the sysop's shell: the program on PATH, a home of its own.
run() { (cd "$work" && HOME="$home" PATH="$bindir:$PATH" bash -e -c "$1"); }
# Whether a port is being listened on: a probe would take the one
# connection the listener accepts, so /proc is read instead.
listening() {
  local hex
  hex="$(printf '%04X' "$1")"
  awk -v p=":$hex" '$2 ~ p "$" && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp
}
# Two ports next to each other that nobody listens on.
port=$((20000 + RANDOM % 20000))
while listening "$port" || listening $((port + 1)); do port=$((port + 2)); done
gone() { ! kill -0 "$1" 2>/dev/null; }
wait_for() {
  local deadline=$((SECONDS + 20))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# 6: the backup, before the first night (no OLDDLS.TXT yet) and after a
# night without downloads (no log).
new_tree 6
backup="$(command_of 6 0)"
archive="$home/bbs-listings-$(date +%F).tar.gz"
run "$backup" || bad "the backup command fails before the first night: $backup"
listed="$(tar -tzf "$archive" 2>/dev/null || true)"
for f in BBS/TALM.CFG BBS/DOWNLOAD.TXT files/games/FILES.BBS files/utils/FILES.BBS; do
  grep -qx "$f" <<<"$listed" || bad "the backup before the first night lacks $f"
done
(cd "$tree/BBS" && TALLYMERE_DRIVE_C="$tree" "$program" >/dev/null 2>&1) || bad "the first night failed"
[ ! -e "$tree/BBS/DOWNLOAD.TXT" ] || bad "the first night left its log"
rm -f -- "$archive"
run "$backup" || bad "the backup command fails after a night without downloads"
grep -qx BBS/OLDDLS.TXT <<<"$(tar -tzf "$archive" 2>/dev/null || true)" || bad "the second backup lacks BBS/OLDDLS.TXT"

# 7: the crontab lines, in the environment cron gives (a short PATH, no
# drive setting but the crontab's own), then 8: what the log holds and the
# command that strips it.
new_tree 7
cron_env=() cron_cmd=""
while IFS= read -r line; do
  line="$(placed "$line")"
  if [[ "$line" =~ ^\ \ ([A-Z_]+=.*)$ ]]; then
    cron_env+=("${BASH_REMATCH[1]}")
  elif [[ "$line" =~ ^\ \ [0-9]+\ [0-9]+\ \*\ \*\ \*\ (.*)$ ]]; then
    cron_cmd="${BASH_REMATCH[1]}"
  else
    cron_env=()
  fi
  [ -z "$cron_cmd" ] || break
done < <(section 7)
if [ -z "$cron_cmd" ]; then
  bad "section 7 shows no crontab line"
else
  (cd "$home" && env -i HOME="$home" LOGNAME=bbs SHELL=/bin/sh PATH=/usr/bin:/bin "${cron_env[@]}" \
    /bin/sh -c "$cron_cmd") || bad "the crontab line fails: $cron_cmd"
  log="$tree/BBS/TALLYMERE.LOG"
  grep -q "Times Downloaded: 132" "$tree/files/games/FILES.BBS" || bad "the crontab line counted nothing"
  grep -q "^tallymere: log lines read: 35," "$log" || bad "the cron log lacks the sysop's report"
  LC_ALL=C grep -q $'Working\\.*\b \b' "$log" || bad "the cron log does not hold the progress marks with their backspaces"
  strip="$(command_of 8 0)"
  plain="$(run "$strip")" || bad "the command that strips the cron log fails: $strip"
  grep -qx "Working...." <<<"$plain" || bad "the stripped log has no plain \"Working....\" line"
  if LC_ALL=C grep -q $'[\b\r]' <<<"$plain"; then bad "the stripped log still holds backspaces or CRs"; fi
  grep -qx "Checking C:\\\\FILES\\\\GAMES\\\\FILES.BBS" <<<"$plain" || bad "the stripped log lost the screen's lines"
fi

# 7: the night script of the BBS's own event scheduler, with no drive
# setting or PATH of the caller's.
new_tree 7b
night="$work/tallymere-night.sh"
placed "$(section 7 | awk '/^    #!\/bin\/sh$/ { inside = 1 } inside && /^$/ { exit } inside { sub(/^    /, ""); print }')" >"$night"
chmod +x "$night"
(cd "$home" && env -i HOME="$home" PATH=/usr/bin:/bin "$night") || bad "the night script of section 7 fails"
grep -q "^tallymere: log lines read: 35," "$tree/BBS/TALLYMERE.LOG" 2>/dev/null ||
  bad "the night script of section 7 did not log the night"

# 11: the door recipes. The caller and the local screen must see the same
# screen, a whole counting night, with no line missing behind the port.
check_door() {
  local what="$1" caller="$2" local_screen="$3" errors="$4"
  grep -q "Tallymere Version 1.3" "$caller" || bad "$what: the caller saw no screen"
  grep -q "DOOM19S.ZIP  :  128" "$caller" || bad "$what: the caller did not see the night counted"
  cmp -s "$caller" "$local_screen" || bad "$what: the caller and the local screen differ"
  if grep -q "has no line\|no UART" "$errors"; then bad "$what: $(grep "has no line\|no UART" "$errors")"; fi
}
if ! command -v socat >/dev/null 2>&1; then
  echo "SKIP: socat is not installed (scripts/install-deps.sh installs it); the door recipes are not run"
  [ "$fail" -eq 0 ] && exit 77
  exit 1
fi

door_tree() {
  new_tree "$1"
  run "$(command_of 11 0)" || bad "the DOOR.SYS command fails"
  [ "$(wc -l <"$tree/node1/DOOR.SYS")" -eq 21 ] || bad "the DOOR.SYS command does not write 21 lines"
}

# A socket pair, as a BBS hands one over.
door_tree 11a
run "$(command_of 11 1)"$'\n'"$(command_of 11 2)" >"$work/caller-a" 2>"$work/errors-a" ||
  bad "the socket-pair recipe fails: $(cat "$work/errors-a")"
check_door "the socket-pair recipe" "$work/caller-a" "$tree/BBS/local.txt" "$work/errors-a"

# A port the door connects to: the listener first, then the door.
door_tree 11b
run "$(command_of 11 3)" >"$work/caller-b" 2>&1 &
listener=$!
pids+=("$listener")
wait_for listening "$port" || bad "the listening socat of the tcp: recipe does not listen"
run "$(command_of 11 4)" >"$work/local-b" 2>"$work/errors-b" || bad "the tcp: recipe fails: $(cat "$work/errors-b")"
wait_for gone "$listener" || bad "the listening socat did not end with the door"
check_door "the tcp: recipe" "$work/caller-b" "$work/local-b" "$work/errors-b"

# A telnet caller through the socat bridge. The client only listens, as
# a telnet client whose user types nothing.
door_tree 11c
port=$((port + 1))
run "$(command_of 11 5)"$'\n'"$(command_of 11 6)" 2>"$work/errors-c" &
bridge=$!
pids+=("$bridge")
wait_for listening "$port" || bad "the telnet bridge does not listen"
client="telnet() { socat -u TCP:\"\$1\":\"\$2\" STDOUT; }"$'\n'"$(command_of 11 7)"
timeout 60 bash -c "$client" >"$work/caller-c" || bad "the telnet caller's connection failed"
wait_for gone "$bridge" || bad "the telnet bridge did not end with the door"
check_door "the telnet bridge" "$work/caller-c" "$tree/BBS/local.txt" "$work/errors-c"

# 12: the door scripts of the BBS packages, started as section 11's
# worked examples start them, on a handed-over socket: the common one with
# the 52-line DOOR.SYS, the DOOR32.SYS one with telnet on the socket.
# Script K (from 1) of section 12 is written where its second line says.
door_script() {
  local text path
  text="$(section 12 | awk -v k="$1" '/^  #!\/bin\/sh$/ { n++ } n == k && /^$/ { exit }
    n == k { sub(/^  /, ""); print }')"
  path="$(placed "$(awk 'NR == 2 { print $2 }' <<<"$text" | tr -d ':')")"
  case "$path" in
    "$tree"/*) ;;
    *) bad "section 12's door script $1 names no place in the tree: $path"; return ;;
  esac
  mkdir -p "$(dirname "$path")"
  placed "$text" >"$path"
  chmod +x "$path"
  printf '%s' "$path"
}
door_tree 12
script="$(door_script 1)"
(cd "$work" && TALLYMERE_COM1=fd:3 socat -U STDOUT \
  SYSTEM:"$script /S\\:/node1 >$work/local-12",fdout=3 >"$work/caller-12" 2>"$work/errors-12") ||
  bad "the door script fails: $(cat "$work/errors-12")"
check_door "the door script" "$work/caller-12" "$work/local-12" "$work/errors-12"

door_tree 12b
script="$(door_script 2)"
printf '%s\r\n' 2 3 38400 'TEST BBS' 1 'JOHN DOE' JOHN 10 60 1 1 >"$tree/node1/door32.sys"
(cd "$work" && socat -U STDOUT SYSTEM:"$script $tree/node1 >$work/local-12b",fdout=3 \
  >"$work/caller-12b" 2>"$work/errors-12b") || bad "the DOOR32.SYS door script fails: $(cat "$work/errors-12b")"
check_door "the DOOR32.SYS door script" "$work/caller-12b" "$work/local-12b" "$work/errors-12b"
exit "$fail"
