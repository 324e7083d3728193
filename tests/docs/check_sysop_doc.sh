#!/usr/bin/env bash
# The sysop's guide stays readable in any DOS or Linux pager (ASCII, CR LF,
# at most 72 columns), and the README points to it instead of carrying a
# second copy that would drift: no run of 12 words of the guide's prose
# appears in the README.
set -euo pipefail
src="$1"
doc="$src/doc/SYSOP.DOC"
readme="$src/README.md"
fail=0

[ -s "$doc" ] || { echo "missing $doc"; exit 1; }
if LC_ALL=C grep -n $'[^\r -~]' "$doc"; then
  echo "SYSOP.DOC: the lines above hold bytes other than printable ASCII"; fail=1
fi
if LC_ALL=C grep -n -v $'\r$' "$doc" | head -5 | grep .; then
  echo "SYSOP.DOC: the lines above do not end with CR LF"; fail=1
fi
[ "$(tail -c 2 "$doc" | od -An -c | tr -d ' ')" = '\r\n' ] || { echo "SYSOP.DOC: no line end at the end"; fail=1; }
if LC_ALL=C awk '{ sub(/\r$/, "") } length > 72 { print FNR ": " length " columns"; bad = 1 } END { exit !bad }' "$doc"; then
  echo "SYSOP.DOC: the lines above are wider than 72 columns"; fail=1
fi

words() { LC_ALL=C tr -d '\r`*|[]()' <"$1" | tr 'A-Z' 'a-z' | tr -s ' \t\n' '\n\n\n'; }
dup="$(LC_ALL=C awk -v n=12 '
  FNR == 1 { file++; k = 0 }
  { w[file, ++k] = $0
    if (k >= n) {
      s = w[file, k - n + 1]; for (i = k - n + 2; i <= k; i++) s = s " " w[file, i]
      if (file == 1) seen[s] = 1; else if (s in seen && !(s in shown)) { shown[s] = 1; print s }
    } }' <(words "$doc") <(words "$readme"))"
if [ -n "$dup" ]; then
  echo "README.md repeats the sysop's guide; point to doc/SYSOP.DOC instead:"
  echo "$dup" | head -5
  fail=1
fi
exit "$fail"
