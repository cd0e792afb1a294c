#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/) and runs every bench_*
# program there, printing their result lines:
#   <name>: measured X ms / floor Y ms = ratio R (target <= T)
# Exits non-zero when a benchmark program fails.
set -euo pipefail
cd "$(dirname "$0")"

if [ -f scripts/install-deps.sh ]; then
  bash scripts/install-deps.sh --tests >&2
fi

# The build's output is shown only when it fails.
mkdir -p build-bench
log=build-bench/build.log
if ! { cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQM4200_BENCH=ON -DQM4200_TESTS=OFF &&
       cmake --build build-bench -j"$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench.sh: build failed" >&2
  exit 1
fi

status=0
found=0
for program in build-bench/bench/bench_*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  found=1
  echo "== $(basename "$program")"
  if ! "$program"; then
    echo "$(basename "$program") failed" >&2
    status=1
  fi
done
if [ "$found" -eq 0 ]; then
  echo "no benchmark programs in build-bench/bench" >&2
  exit 1
fi
exit "$status"
