#!/usr/bin/env bash
# The full fault-injection soak, run by hand: qm4200-cli against qm4200-sim with
# line faults on, for 10,000 Modbus transactions and 50 upgrades, then the
# figures: transactions and their verdicts, readings and CSV lines checked,
# upgrades delivered or failed with which text. It takes about half an hour;
# run it on a quiet machine, since one profile puts replies 10 ms before the
# end of the tool's reply window.
#   tests/soak/soak.sh [BUILD_DIR]     (default: build/asan, configured if new)
# SOAK_TRANSACTIONS and SOAK_UPGRADES change the volume.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/asan}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQM4200_WERROR=ON \
    -DQM4200_SANITIZE=address,undefined
fi
cmake --build "$build" -j1 --target soak_tests
exec "$build/tests/soak/soak_tests" --full --transactions "${SOAK_TRANSACTIONS:-10000}" \
  --upgrades "${SOAK_UPGRADES:-50}"
