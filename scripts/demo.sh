#!/usr/bin/env bash
# Installs what the program needs, builds only the program (Release, in
# build-demo/) and starts it on the simulated bq40z50 pack: no bridge or
# battery needed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DZELLORA_TESTS=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" --target zellora
ZELLORA_SIM=bq40z50 exec build-demo/zellora
