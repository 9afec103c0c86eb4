#!/usr/bin/env bash
# Builds the Debian package with CPack (in the build folder given as the
# first argument, e.g. the test command's build/, else a build-deb/ of its
# own), installs it with dpkg,
# runs the installed program (--version, and --run 3 on the simulated
# bq40z50 pack, which must print what the build's own program prints),
# checks that the manual pages (zellora's, and zellora-uhid's with the tool
# when the build has one), the udev rule, the README, the scenario-file
# reference and the copyright file are where the system looks for them,
# that the package holds nothing else and names a maintainer, and
# removes the package again. Needs root, or sudo. Needs no standard input.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
fail() { echo "package-check: $*" >&2; exit 1; }

if dpkg-query -W -f='${Status}' zellora 2>/dev/null | grep 'install ok installed' >/dev/null; then
  fail "a zellora package is installed on this machine already; remove it first (dpkg -r zellora)"
fi

build=${1:-build-deb}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELLORA_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/zellora_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
shopt -s nullglob
debs=("$build"/zellora_*.deb)
[ "${#debs[@]}" -eq 1 ] || fail "expected one package in $build/, found ${#debs[@]}"
deb=${debs[0]}
echo "package-check: $deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\|Section\|Maintainer\):/  &/p'
maintainer=$(dpkg-deb --field "$deb" Maintainer)
grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' <<<"$maintainer" || fail "the maintainer field is no name and address: $maintainer"
case "$maintainer" in
  *@invalid\>|*.invalid\>) fail "the maintainer field names no real address: $maintainer (configure with -DZELLORA_MAINTAINER)" ;;
esac

removed=0
remove() {
  if [ "$removed" -eq 0 ]; then
    "${as_root[@]}" dpkg -r zellora >/dev/null
    removed=1
  fi
}
trap remove EXIT
"${as_root[@]}" dpkg -i "$deb" </dev/null >/dev/null

installed=$(dpkg -L zellora)
doc=/usr/share/doc/zellora
want=(/usr/bin/zellora /usr/share/man/man1/zellora.1.gz "$doc/README.md" "$doc/docs/cycle.svg" "$doc/docs/scenarios.md"
  "$doc/docs/json.md" "$doc/copyright")
rule=$(grep '/udev/rules.d/70-zellora-cp2112.rules$' <<<"$installed" || true)
[ -n "$rule" ] || fail "the udev rule is not in the package"
want+=("$rule")
if [ -x "$build/zellora-uhid" ]; then want+=(/usr/bin/zellora-uhid /usr/share/man/man1/zellora-uhid.1.gz); fi
for f in "${want[@]}"; do
  [ -f "$f" ] || fail "$f is not installed"
  grep -qx "$f" <<<"$installed" || fail "$f is not the package's"
done
# Nothing else: no library, header or build file slips into the package.
while read -r f; do
  [ -f "$f" ] || continue
  printf '%s\n' "${want[@]}" | grep -xF "$f" >/dev/null || fail "the package holds $f, which it should not"
done <<<"$installed"
cmp -s udev/70-zellora-cp2112.rules "$rule" || fail "$rule differs from udev/70-zellora-cp2112.rules"
# Each program's manual page, with the sections a reader looks for.
man_sections() {
  local page=$1
  shift
  for section in "$@"; do
    gzip -dc "/usr/share/man/man1/$page.1.gz" | grep -x "\.SH \"\?$section\"\?" >/dev/null ||
      fail "the manual page of $page has no $section"
  done
}
man_sections zellora NAME SYNOPSIS OPTIONS ENVIRONMENT 'MENU KEYS' 'EXIT STATUS' FILES
# Every file the manual pages name under the package's doc folder is there.
for page in /usr/share/man/man1/zellora*.1.gz; do
  named=$(gzip -dc "$page" | grep -o '/usr/share/doc/zellora/[A-Za-z0-9_./-]*[A-Za-z0-9_]' | sort -u)
  grep -q 'docs/scenarios\.md' <<<"$named" || fail "the manual page $page does not point to scenarios.md"
  while read -r f; do
    [ -f "$f" ] || fail "the manual page $page names $f, which the package does not hold"
  done <<<"$named"
done
gzip -dc /usr/share/man/man1/zellora.1.gz | grep -q 'docs/json\.md' || fail "the manual page does not point to json.md"
# Every relative link of the installed README leads to a file the package holds.
links=$(grep -o '](docs/[^)#]*' "$doc/README.md" | cut -c3- | sort -u)
[ -n "$links" ] || fail "no link to docs/ found in $doc/README.md"
while read -r f; do
  [ -f "$doc/$f" ] || fail "the README links to $f, which the package does not hold"
done <<<"$links"
if [ -x "$build/zellora-uhid" ]; then man_sections zellora-uhid NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS'; fi
for f in scenarios.md json.md cycle.svg; do
  cmp -s "docs/$f" "$doc/docs/$f" || fail "$doc/docs/$f differs from docs/$f"
done
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "$doc/copyright is not in the machine-readable copyright format"

version=$(/usr/bin/zellora --version | head -n 1)
[ "$version" = "$("$build/zellora" --version | head -n 1)" ] || fail "installed: $version"
echo "package-check: $version installed"
expected=$(ZELLORA_SIM=bq40z50 "$build/zellora" --run 3 </dev/null)
got=$(ZELLORA_SIM=bq40z50 /usr/bin/zellora --run 3 </dev/null) || fail "zellora --run 3 ended with $?"
grep -q '^         Zellora bq40z50$' <<<"$got" || fail "zellora --run 3 printed no bq40z50 report"
[ "$got" = "$expected" ] || fail "the installed zellora --run 3 differs from the build's"

remove
[ ! -e /usr/bin/zellora ] || fail "/usr/bin/zellora is still there after dpkg -r"
[ ! -e "$rule" ] || fail "$rule is still there after dpkg -r"
echo "package-check: built, installed, run and removed"
