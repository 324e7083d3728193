#!/usr/bin/env bash
# Installs the build into a DESTDIR and checks every file that lands there:
# the program runs, the manual page renders without warnings, the guide and
# the page are the repository's with the installed paths filled in, and the
# examples name the installed program.
set -euo pipefail
build="$1" src="$2" prefix="$3" bindir="$4" mandir="$5" docdir="$6"
full() { case "$1" in /*) echo "$1" ;; *) echo "$prefix/$1" ;; esac; }
bin="$(full "$bindir")" man="$(full "$mandir")" doc="$(full "$docdir")"

dest="$(mktemp -d "${TMPDIR:-/tmp}/tallymere-install.XXXXXX")"
trap 'rm -rf -- "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build" >/dev/null
fail=0
bad() { echo "FAIL: $*"; fail=1; }

expected="$(printf '%s\n' "$bin/tallymere" "$man/man1/tallymere.1.gz" "$doc/SYSOP.DOC" \
  "$doc/copyright" "$doc/changelog.gz" \
  "$doc/examples/TALM.CFG" "$doc/examples/tallymere.cron" "$doc/examples/tallymere.service" \
  "$doc/examples/tallymere.timer" | sort)"
got="$(cd "$dest" && find . -type f | sed 's|^\.||' | sort)"
[ "$got" = "$expected" ] || bad "installed files differ; expected:"$'\n'"$expected"$'\n'"got:"$'\n'"$got"

[ -x "$dest$bin/tallymere" ] || bad "$bin/tallymere is not executable"
[ "$("$dest$bin/tallymere" --version)" = "Tallymere 1.3" ] || bad "the installed program does not answer --version"

filled() { sed -e "s|@BINDIR@|$1|g" -e "s|@DOCDIR@|$2|g" "$3"; }
cmp -s "$dest$doc/SYSOP.DOC" <(filled "$bin" "$doc" "$src/doc/SYSOP.DOC") ||
  bad "SYSOP.DOC is not the repository's with $bin and $doc filled in"
cmp -s <(gzip -dc "$dest$man/man1/tallymere.1.gz") <(filled "$bin" "$doc" "$src/doc/tallymere.1") ||
  bad "tallymere.1 is not the repository's with $bin and $doc filled in"
grep -q "^  5 4 \* \* \* cd /srv/bbs/BBS && $bin/tallymere >>" "$dest$doc/SYSOP.DOC" ||
  bad "the guide's crontab line does not call $bin/tallymere"
cmp -s "$dest$doc/copyright" "$src/doc/copyright" || bad "the copyright file is not the repository's"
cmp -s "$dest$doc/examples/TALM.CFG" "$src/doc/examples/TALM.CFG" || bad "TALM.CFG example differs"
grep -q "^5 4 \* \* \* .*$bin/tallymere >>" "$dest$doc/examples/tallymere.cron" || bad "the crontab line does not call $bin/tallymere"
grep -q "^ExecStart=$bin/tallymere\$" "$dest$doc/examples/tallymere.service" || bad "the service does not start $bin/tallymere"
grep -q "^OnCalendar=" "$dest$doc/examples/tallymere.timer" || bad "the timer has no OnCalendar"
if grep -q "/var/log" "$dest$doc/examples/"*; then bad "an example logs where a BBS user cannot write"; fi

# The example TALM.CFG is one the program reads: its listings are counted.
tree="$dest/tree"
mkdir -p "$tree/BBS" "$tree/FILES/GAMES" "$tree/FILES/UTILS"
cp "$dest$doc/examples/TALM.CFG" "$tree/BBS/"
printf 'TETRIS.ZIP   Tetris\r\n' >"$tree/FILES/GAMES/FILES.BBS"
printf 'PKZ204G.EXE  PKZIP\r\n' >"$tree/FILES/UTILS/FILES.BBS"
printf '(D),JOHN DOE,08-14-2026,21:05,TETRIS.ZIP,Z,2,1150\r\n' >"$tree/BBS/DOWNLOAD.TXT"
(cd "$tree/BBS" && TALLYMERE_DRIVE_C="$tree" "$dest$bin/tallymere" >/dev/null) || bad "a run with the example TALM.CFG failed"
grep -q "Times Downloaded: 1" "$tree/FILES/GAMES/FILES.BBS" || bad "the example TALM.CFG did not count into its listing"

# Another prefix at install time: the examples follow it.
DESTDIR= cmake --install "$build" --prefix "$dest/alt" >/dev/null
grep -q " $dest/alt/$bindir/tallymere >>" "$dest/alt/$docdir/examples/tallymere.cron" ||
  bad "with --prefix the crontab line does not call $dest/alt/$bindir/tallymere"
grep -q "^ExecStart=$dest/alt/$bindir/tallymere\$" "$dest/alt/$docdir/examples/tallymere.service" ||
  bad "with --prefix the service does not start $dest/alt/$bindir/tallymere"
grep -q "^  ExecStart=$dest/alt/$bindir/tallymere" "$dest/alt/$docdir/SYSOP.DOC" ||
  bad "with --prefix the guide's service does not start $dest/alt/$bindir/tallymere"
gzip -dc "$dest/alt/$mandir/man1/tallymere.1.gz" | grep -q "^.IR $dest/alt/$docdir/SYSOP.DOC" ||
  bad "with --prefix the manual page does not name $dest/alt/$docdir/SYSOP.DOC"

if command -v man >/dev/null 2>&1; then
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$dest$man/man1/tallymere.1.gz" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || bad "man -l warns:"$'\n'"$warnings"
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$dest$man/man1/tallymere.1.gz" 2>/dev/null | grep -q "EXIT STATUS" ||
    bad "man -l renders no EXIT STATUS section"
else
  echo "man is not installed (scripts/install-deps.sh installs man-db): the page is not rendered"
fi
exit "$fail"
