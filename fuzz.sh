#!/usr/bin/env bash
# Builds the fuzz targets with clang 14, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, then
#   ./fuzz.sh SECONDS   fuzzes every target for SECONDS each, one after the
#                       other, on a working copy of its seeds and kept crashers
#                       (build/fuzz/corpus), and prints each one's run time and
#                       number of executions;
#   ./fuzz.sh --check   runs every target once over its seeds and kept
#                       crashers, fuzzing nothing (the smoke test of test.sh).
# Exits non-zero when a target crashes; the input that did it is kept in
# build/fuzz/crashes/<target>/. JOBS sets the build's parallel jobs (all cores
# unless given); FUZZ_TARGETS the targets to run (all unless given).
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  echo "usage: $0 SECONDS | --check" >&2
  exit 2
}
[ $# -eq 1 ] || usage
mode=$1
if [ "$mode" != "--check" ] && ! [[ "$mode" =~ ^[1-9][0-9]*$ ]]; then
  usage
fi

scripts/install-deps.sh --tests

build=build/fuzz
cmake -S . -B "$build" -DQM4200_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14 -DQM4200_WERROR=ON >/dev/null
cmake --build "$build" --target fuzzers -j"${JOBS:-$(nproc)}"

targets=(${FUZZ_TARGETS:-fuzz_modbus_reply fuzz_manager_reply fuzz_package_zip fuzz_manifest fuzz_metrics_labels})
root=$(pwd)
failed=()

for target in "${targets[@]}"; do
  program="$root/$build/fuzz/$target"
  crashes="$root/$build/crashes/$target"
  mkdir -p "$crashes"
  inputs=()
  for dir in "fuzz/corpus/$target" "fuzz/regressions/$target"; do
    [ -d "$dir" ] && inputs+=("$dir")
  done

  if [ "$mode" = "--check" ]; then
    mapfile -t files < <(find "${inputs[@]}" -type f | sort)
    if "$program" -artifact_prefix="$crashes/" "${files[@]}" >"$crashes/check.log" 2>&1; then
      echo "$target: ${#files[@]} inputs, no crash"
    else
      echo "$target: CRASHED (log: $crashes/check.log)"
      tail -n 30 "$crashes/check.log"
      failed+=("$target")
    fi
    continue
  fi

  # The committed seeds and crashers join the working corpus; what the fuzzer
  # adds stays in build/fuzz, so a run never rewrites a committed file.
  corpus="$root/$build/corpus/$target"
  mkdir -p "$corpus"
  for dir in "${inputs[@]}"; do cp -n "$dir"/* "$corpus"/ 2>/dev/null || true; done
  log="$root/$build/$target.log"
  start=$(date +%s)
  status=0
  "$program" -max_total_time="$mode" -print_final_stats=1 -artifact_prefix="$crashes/" \
    "$corpus" >"$log" 2>&1 || status=$?
  seconds=$(($(date +%s) - start))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -n 1)
  echo "$target: ${seconds} s, ${executions:-?} executions, ${coverage:-no coverage line} (log: $log)"
  if [ "$status" -ne 0 ]; then
    echo "$target: CRASHED, input kept in $crashes/:"
    ls -1 "$crashes" | grep -v '\.log$' || true
    grep -E 'ERROR|invariant broken|SUMMARY' "$log" | head -n 5
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Crashed: ${failed[*]}" >&2
  exit 1
fi
