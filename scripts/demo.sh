#!/usr/bin/env bash
# Installs what is missing, builds Zellora (Release, in build/) and starts it
# on the simulated bq40z50 pack: no bridge or battery needed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2
ZELLORA_SIM=bq40z50 exec build/zellora
