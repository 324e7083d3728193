#!/usr/bin/env bash
# Builds the Debian package and the tarball from this build tree and lists
# what the package holds: the same files as the install, with the copyright
# file, changelog and compressed manual page Debian wants, and the guide and
# the page naming the packaged program. lintian, when it is installed, finds
# nothing but the maintainer address, which is a placeholder until there is
# a real one.
set -euo pipefail
build="$1" prefix=/usr
for tool in dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs dpkg-dev); no .deb is built"
    exit 77
  fi
done
out="$(mktemp -d "${TMPDIR:-/tmp}/tallymere-deb.XXXXXX")"
trap 'rm -rf -- "$out"' EXIT
(cd "$build" && cpack --config CPackConfig.cmake -G "DEB;TGZ" -B "$out" >"$out/cpack.log" 2>&1) ||
  { cat "$out/cpack.log"; exit 1; }
deb="$(ls "$out"/tallymere_1.3_*.deb)"
tgz="$(ls "$out"/tallymere-1.3-*.tar.gz)"
fail=0
bad() { echo "FAIL: $*"; fail=1; }
contents="$(dpkg-deb --contents "$deb")"
echo "$contents"
for f in bin/tallymere share/man/man1/tallymere.1.gz share/doc/tallymere/SYSOP.DOC \
         share/doc/tallymere/copyright share/doc/tallymere/changelog.gz \
         share/doc/tallymere/examples/TALM.CFG share/doc/tallymere/examples/tallymere.cron \
         share/doc/tallymere/examples/tallymere.service share/doc/tallymere/examples/tallymere.timer; do
  grep -q " \.$prefix/$f\$" <<<"$contents" || bad "the package lacks $prefix/$f"
done
[ "$(dpkg-deb --field "$deb" Package)" = tallymere ] || bad "the package is not named tallymere"
[ "$(dpkg-deb --field "$deb" Version)" = 1.3 ] || bad "the package version is not 1.3"
dpkg-deb --field "$deb" Depends | grep -q libc6 || bad "the package does not depend on libc6"
root="$out/root"
dpkg-deb -x "$deb" "$root"
grep -q " /usr/bin/tallymere >>" "$root/usr/share/doc/tallymere/examples/tallymere.cron" ||
  bad "the packaged crontab line does not call /usr/bin/tallymere"
grep -q "^ExecStart=/usr/bin/tallymere\$" "$root/usr/share/doc/tallymere/examples/tallymere.service" ||
  bad "the packaged service does not start /usr/bin/tallymere"
[ "$("$root/usr/bin/tallymere" --version)" = "Tallymere 1.3" ] || bad "the packaged program does not answer --version"
doc="$root/usr/share/doc/tallymere"
grep -q "^  5 4 \* \* \* cd /srv/bbs/BBS && /usr/bin/tallymere >>" "$doc/SYSOP.DOC" ||
  bad "the packaged guide's crontab line does not call /usr/bin/tallymere"
grep -q "/usr/share/doc/tallymere/SYSOP.DOC" <(gzip -dc "$root/usr/share/man/man1/tallymere.1.gz") ||
  bad "the packaged manual page does not name /usr/share/doc/tallymere/SYSOP.DOC"
if grep -l "@BINDIR@\|@DOCDIR@" "$doc/SYSOP.DOC" <(gzip -dc "$root/usr/share/man/man1/tallymere.1.gz"); then
  bad "the packaged guide or manual page names a path that is not the package's (above)"
fi
# The page and the changelog as Debian compresses them: no name, no time.
for gz in "$root/usr/share/man/man1/tallymere.1.gz" "$doc/changelog.gz"; do
  [ "$(od -An -tu1 -j4 -N4 "$gz" | tr -s ' ')" = " 0 0 0 0" ] || bad "$gz carries a time stamp (not gzip -n)"
  [ $(( $(od -An -tu1 -j3 -N1 "$gz") & 8 )) -eq 0 ] || bad "$gz carries a file name (not gzip -n)"
done
head -1 "$doc/copyright" | grep -q "^Format: .*copyright-format/1.0/" || bad "the copyright file is not machine-readable"
grep -q "^Copyright: 2026 the Tallymere developers\$" "$doc/copyright" || bad "the copyright file does not name the developers"
grep -q "^License: Expat\$" "$doc/copyright" || bad "the copyright file gives no MIT (Expat) licence"
gzip -dc "$doc/changelog.gz" | head -1 | grep -q "^tallymere (1.3) " || bad "the changelog does not start with version 1.3"
if dpkg-deb --field "$deb" Description | awk 'NR > 1 && length > 80 { found = 1 } END { exit !found }'; then
  bad "a line of the package description is longer than 80 columns"
fi
if command -v lintian >/dev/null 2>&1; then
  # Only the placeholder maintainer address may be reported (error or
  # warning); notes about the build's hardening are information.
  lintian --fail-on error,warning --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog \
    "$deb" >"$out/lintian.log" 2>&1 || { cat "$out/lintian.log"; bad "lintian finds faults in the package"; }
else
  echo "lintian is not installed (scripts/install-deps.sh installs it): the package is not checked by it"
fi
tar -tzf "$tgz" | grep -q "/usr/bin/tallymere\$" || bad "the tarball lacks usr/bin/tallymere"
tar -xzf "$tgz" -O --wildcards '*/examples/tallymere.cron' | grep -q " /usr/bin/tallymere >>" ||
  bad "the tarball's crontab line does not call /usr/bin/tallymere"
exit "$fail"
