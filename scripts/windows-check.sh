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
mkdir -p "$WINEPREFIX"
"$wineserver" -p
trap finish EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "-- making the wine prefix $WINEPREFIX"
  "$wine" wineboot --init </dev/null >/dev/null 2>&1
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j2

# wine's desktop process (which also brings wine's own HID devices) kept
# running for the whole test run: a test that started it would leave its
# own standard handles open in it, and ctest would wait for them.
"$wine" "$build/zellora_console_probe.exe" hold </dev/null >/dev/null 2>&1 &
keeper=$!
ctest --test-dir "$build" --output-on-failure -j2 </dev/null
echo "-- $build/zellora.exe and $build/zellora-windows-x64.zip built; tests passed under wine"
