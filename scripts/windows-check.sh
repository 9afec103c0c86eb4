#!/usr/bin/env bash
# The Windows stage: cross-builds Zellora and its tests for Windows with
# mingw-w64 in build-windows/ (zellora.exe and zellora-windows-x64.zip) and
# runs the tests under wine, in a wine prefix of the stage's own
# (build-windows/wine) with one wineserver kept alive for the whole run
# and ended afterwards. Needs no standard input.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-windows
export WINEPREFIX="$PWD/$build/wine"
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or a browser engine.
export WINEDLLOVERRIDES="mscoree=;mshtml="
wine=$(command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

keeper=
finish() {
  if [ -n "$keeper" ]; then kill "$keeper" 2>/dev/null || true; fi
  "$wineserver" -k 2>/dev/null || true
}
trap finish EXIT
# A wine session of the prefix's own, one wineserver for all its programs.
# Its first process starts wine's services and desktop, which keep the
# standard handles they were given: /dev/null, not a pipe that the build
# (test discovery) or ctest waits on.
start_session() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -p
  "$wine" wineboot --init </dev/null >/dev/null 2>&1
}
mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then echo "-- making the wine prefix $WINEPREFIX"; fi
start_session

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)"

# The zip's guide and the references: CR LF line ends, and the guide names
# every option and exit code (every option --help lists, every variable
# the program reads: tests/windows_guide_test.cpp).
unpacked="$build/zip-check"
rm -rf "$unpacked" && mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf ../zellora-windows-x64.zip)
for f in README.txt scenarios.md json.md zellora.exe; do
  [ -f "$unpacked/$f" ] || { echo "windows-check: $f is not in the zip" >&2; exit 1; }
done
for f in README.txt scenarios.md json.md; do
  if grep -q $'[^\r]$\|^$' "$unpacked/$f"; then echo "windows-check: $f in the zip has lines without CR LF" >&2; exit 1; fi
done
for word in --help /? --version --list --bridge= --identify --run= --log= --json --show-keys --address= scenarios.md json.md; do
  grep -qF -- "$word" "$unpacked/README.txt" || { echo "windows-check: the zip's README.txt does not name $word" >&2; exit 1; }
done
for code in 0 2 3 4 5 6; do
  grep -q "^$code   " "$unpacked/README.txt" || { echo "windows-check: the zip's README.txt does not give exit code $code" >&2; exit 1; }
done

# A fresh session for the tests, its desktop kept running to the end: a
# test that started the desktop would leave its own standard handles open
# in it. wine's own HID devices, which two HID tests open, are there for
# the first seconds of a session only: those tests run first, with the real
# clock's tests (cmake/windows.cmake), and get no second try.
start_session
"$wine" "$build/zellora_console_probe.exe" hold </dev/null >/dev/null 2>&1 &
keeper=$!

# Now and then wine fails to start a process at all. Its sign: the test
# printed nothing and ended within a second, where a test program prints
# its first line as it starts and a shard runs for seconds. Prints
# "unstarted NAME" or "failed NAME" for each failed test of the last run.
failed_tests() {
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $3; output = ""; inside = 0; next }
       /^Output:$/ { getline; inside = 1; next }
       inside && /^<end of output>$/ { inside = 0; next }
       inside { output = output $0 "\n"; next }
       /^Test time = / { seconds = $4 + 0 }
       /^Test Failed/ { print (output == "" && seconds < 1 ? "unstarted " : "failed ") name }' \
    "$build/Testing/Temporary/LastTest.log"
}
# ctest with these arguments; a test that wine did not start runs once
# more, any other failure fails at once.
run_tests() {
  ctest --test-dir "$build" --output-on-failure "$@" </dev/null && return 0
  local failed unstarted
  failed=$(failed_tests)
  unstarted=$(sed -n 's/^unstarted //p' <<<"$failed" | sed 's/[][\.*^$()+?{}|]/\\&/g' | paste -sd '|')
  if [ -z "$unstarted" ] || grep -q '^failed ' <<<"$failed"; then return 1; fi
  echo "-- wine did not start $(sed -n 's/^unstarted //p' <<<"$failed" | paste -sd ' '): once more"
  ctest --test-dir "$build" --output-on-failure -R "^($unstarted)\$" </dev/null
}
ZELLORA_EXPECT_HID_DEVICES=1 ctest --test-dir "$build" --output-on-failure -R '^zellora_tests_first$' </dev/null
run_tests -j"$(nproc)" -E '^zellora_tests_first$'
echo "-- $build/zellora.exe and $build/zellora-windows-x64.zip built; tests passed under wine"
