#!/usr/bin/env bash
# Installs what building, testing and packaging Tallymere needs on Debian
# (12 or later). Add a package by adding it to the list below.
set -euo pipefail
packages=(
  build-essential
  cmake
  libgtest-dev
  libgmock-dev
  man-db      # man -l checks the manual page
  groff-base  # renders it
  dpkg-dev    # cpack -G DEB
  lintian     # checks the .deb
  socat       # the guide's door recipes, run by its test
  bsdextrautils  # col, which the guide uses to strip a cron log
  python3        # the bulletin test reads the HTML and JSON back with its parsers
  clang            # the fuzz targets
  libclang-rt-dev  # libFuzzer and the sanitizer runtimes for clang
  clang-format     # scripts/check-style.sh: the code's format
  clang-tidy       # scripts/check-style.sh: the agreed checks on src/
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

# Root installs directly; anyone else goes through sudo when there is one.
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps.sh: these packages are missing: ${missing[*]}" >&2
  echo "install-deps.sh: there is no sudo here; run this as root instead:" >&2
  echo "  su -c 'apt-get update && apt-get install -y --no-install-recommends ${missing[*]}'" >&2
  exit 1
fi
echo "install-deps.sh: installing ${missing[*]}" >&2
if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update ||
   ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; then
  echo "install-deps.sh: apt-get failed; as root, run:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
