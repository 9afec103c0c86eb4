#!/usr/bin/env bash
# Builds Zellora in release mode and prints the benchmark figures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZELLORA_TESTS=OFF -DZELLORA_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
build-bench/zellora_bench build-bench/zellora
