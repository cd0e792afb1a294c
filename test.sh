#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, then runs the tests that start
# threads again in a ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

jobs=$(nproc)
common=(-DCMAKE_BUILD_TYPE=Debug -DQM4200_WERROR=ON)

cmake -S . -B build/asan "${common[@]}" -DQM4200_SANITIZE=address,undefined
cmake --build build/asan -j"$jobs"
(cd build/asan && ctest --output-on-failure -j"$jobs")

cmake -S . -B build/tsan "${common[@]}" -DQM4200_SANITIZE=thread
cmake --build build/tsan -j"$jobs"
# ThreadSanitizer needs the usual address layout; some kernels randomise more.
(cd build/tsan && setarch "$(uname -m)" -R ctest --output-on-failure -L threads)
