#!/usr/bin/env bash
# Installs what is missing, then runs every test stage; exits non-zero on
# the first failure. Needs no standard input. Stages:
#   build/        Release build (GCC), the whole suite
#   build-asan/   one clang build with AddressSanitizer and UBSan: the suite
#                 again, then the libFuzzer targets for a bounded run each
#   build-windows/  the mingw-w64 cross build and its suite under wine
#                 (scripts/windows-check.sh)
#   kernel        the real HID stack in a VM (scripts/kernel-check.sh)
#   package       the Release build as a Debian package, built, installed,
#                 run and removed (scripts/package-check.sh)
#   windows-device  zellora.exe under wine in a VM against a uhid CP2112
#                 (scripts/windows-device-check.sh), run beside the kernel
#                 and package stages
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh --test

# Each stage says how long the one before it took.
stage_start=$SECONDS
stage() {
  if [ -n "${stage_name:-}" ]; then echo "== $stage_name: $((SECONDS - stage_start)) s"; fi
  stage_name=$*
  stage_start=$SECONDS
  [ -z "$stage_name" ] || echo "== $stage_name"
}

stage "build/ (Release)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" </dev/null

stage "build-asan/ (clang, ASan + UBSan, with the fuzz targets)"
# Optimised for speed of the suite and the fuzzers; line tables are all a
# sanitizer report needs.
CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DZELLORA_FUZZ=ON
cmake --build build-asan -j"$(nproc)"
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)" </dev/null

stage "fuzz (libFuzzer + ASan + UBSan, 25 s per target)"
scripts/fuzz.sh 25

# Further stages run their own scripts from here, one line each.
stage "build-windows/ (mingw-w64 cross build, tests under wine)" && scripts/windows-check.sh

# The Windows-device stage needs zellora.exe, built just now. Its VM, like
# the kernel stage's, keeps one core busy under TCG and the kernel and
# package stages leave the other idle: it runs beside them, its output
# shown when it is done. In a session of its own, so that a failure here
# ends it with its VM.
device_log=build-windows/device-check.log
setsid bash -c 'start=$SECONDS; status=0
  scripts/windows-device-check.sh build build-windows </dev/null || status=$?
  echo "== windows-device: $((SECONDS - start)) s"; exit "$status"' >"$device_log" 2>&1 &
device_pid=$!
trap 'pkill -TERM -s "$device_pid" 2>/dev/null || true' EXIT
echo "== windows-device (zellora.exe under wine in qemu, a uhid CP2112): started beside the next stages"
stage "kernel (Debian's kernel in qemu, a uhid CP2112, hidraw and hid-cp2112)" && scripts/kernel-check.sh build
stage "package (the Release build as a Debian package: built, installed, run, removed)" && scripts/package-check.sh build
stage ""
echo "== windows-device, which ran beside the kernel and package stages:"
device_status=0
wait "$device_pid" || device_status=$?
trap - EXIT
cat "$device_log"
[ "$device_status" -eq 0 ]

stage ""
echo "== all tests passed in $SECONDS s"
