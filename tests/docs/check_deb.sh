#!/usr/bin/env bash
# Builds the Debian package and the tarball from this build tree and lists
# what the package holds: the same files as the install.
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
for f in bin/tallymere share/man/man1/tallymere.1 share/doc/tallymere/SYSOP.DOC \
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
tar -tzf "$tgz" | grep -q "/usr/bin/tallymere\$" || bad "the tarball lacks usr/bin/tallymere"
tar -xzf "$tgz" -O --wildcards '*/examples/tallymere.cron' | grep -q " /usr/bin/tallymere >>" ||
  bad "the tarball's crontab line does not call /usr/bin/tallymere"
exit "$fail"
