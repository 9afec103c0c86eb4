#!/usr/bin/env bash
# Installs what is missing, then runs every test stage; exits non-zero on
# the first failure. Needs no standard input. Stages:
#   build/        Release build, the whole suite
#   build-asan/   the suite again under AddressSanitizer and UBSan
#   build-fuzz/   the libFuzzer targets, a bounded run each (scripts/fuzz.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh --test

stage() { echo "== $*"; }

stage "build/ (Release)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2 </dev/null

stage "build-asan/ (Debug, ASan + UBSan)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZELLORA_SANITIZE=ON
cmake --build build-asan -j2
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
  ctest --test-dir build-asan --output-on-failure -j2 </dev/null

stage "build-fuzz/ (clang, libFuzzer + ASan + UBSan, 25 s per target)"
scripts/fuzz.sh 25

# Further stages run their own scripts from here, one line each.
stage "build-windows/ (mingw-w64 cross build, tests under wine)" && scripts/windows-check.sh

echo "== all tests passed"
