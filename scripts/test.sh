#!/usr/bin/env bash
# Installs what is missing, then runs every test stage; exits non-zero on
# the first failure. Needs no standard input. Stages:
#   build/        Release build (GCC), the whole suite
#   build-asan/   one clang build with AddressSanitizer and UBSan: the suite
#                 again, then the libFuzzer targets for a bounded run each
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh --test

stage() { echo "== $*"; }

stage "build/ (Release)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2 </dev/null

stage "build-asan/ (clang, ASan + UBSan, with the fuzz targets)"
CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELLORA_FUZZ=ON
cmake --build build-asan -j2
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
  ctest --test-dir build-asan --output-on-failure -j2 </dev/null

stage "fuzz (libFuzzer + ASan + UBSan, 25 s per target)"
scripts/fuzz.sh 25

# Further stages run their own scripts from here, one line each.

echo "== all tests passed"
