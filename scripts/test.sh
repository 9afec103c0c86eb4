#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite in build/,
# then again with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/, then runs the fuzz targets for a bounded time (scripts/fuzz.sh).
# Exits non-zero on the first failure. Needs no standard input.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

echo "== build/ (Release)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2 </dev/null

echo "== build-asan/ (Debug, ASan + UBSan)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZELLORA_SANITIZE=ON
cmake --build build-asan -j2
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
  ctest --test-dir build-asan --output-on-failure -j2 </dev/null

echo "== build-fuzz/ (clang, libFuzzer + ASan + UBSan, 25 s per target)"
scripts/fuzz.sh 25

echo "== all tests passed"
