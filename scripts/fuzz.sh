#!/usr/bin/env bash
# Runs the libFuzzer targets for a bounded time each (seconds per target:
# first argument, default 25), side by side, each on a scratch copy of its
# seed corpus, so the repository is not modified. The targets come from the sanitizer build in
# build-asan/ (clang, ZELLORA_FUZZ=ON), configured and built here when
# needed. A crash, sanitizer report, time-out or memory blow-up fails the
# run; the input that caused it is kept in build-asan/fuzz-artifacts/.
# Needs no standard input.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-25}
build=build-asan
targets=(fuzz_screens fuzz_scenario)

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DZELLORA_FUZZ=ON
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/fuzz-artifacts"
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  cp tests/fuzz_corpus/"$target"/* "$scratch/$target/"
done
cp tests/scenarios/*.scn "$scratch/fuzz_scenario/"

# One fuzzer per core: both run their full time at once.
run_target() {
  local target=$1
  (cd "$scratch" && TMPDIR="$scratch" UBSAN_OPTIONS=print_stacktrace=1 \
    "$root/$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$root/$build/fuzz-artifacts/$target-" \
    "$scratch/$target" </dev/null >"$root/$build/$target.log" 2>&1)
}
echo "-- ${targets[*]}: ${seconds} s each"
pids=()
for target in "${targets[@]}"; do
  run_target "$target" &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log="$root/$build/$target.log"
  if ! wait "${pids[$i]}"; then
    tail -n 60 "$log"
    echo "$target failed; input kept in $build/fuzz-artifacts/, full log in $build/$target.log" >&2
    failed=1
    continue
  fi
  echo "$target: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" || true)"
done
exit "$failed"
