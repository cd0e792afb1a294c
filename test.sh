#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, then runs the tests that start
# threads again in a ThreadSanitizer build, runs the fuzz targets over their
# seeds, and cross-builds the Windows programs and tests them under Wine.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --tests

jobs=$(nproc)
common=(-DCMAKE_BUILD_TYPE=Debug -DQM4200_WERROR=ON)

cmake -S . -B build/asan "${common[@]}" -DQM4200_SANITIZE=address,undefined
cmake --build build/asan -j"$jobs"
(cd build/asan && ctest --output-on-failure -j"$jobs")

cmake -S . -B build/tsan "${common[@]}" -DQM4200_SANITIZE=thread
cmake --build build/tsan -j"$jobs"
# ThreadSanitizer needs the usual address layout; some kernels randomise more.
(cd build/tsan && setarch "$(uname -m)" -R ctest --output-on-failure -L threads)

# The fuzz targets build with clang 14, and each runs once over its seeds and
# the crashers kept from earlier runs, fuzzing nothing new.
./fuzz.sh --check

# The Windows build (mingw-w64), its tests under Wine, and its window under Xvfb.
./build-windows.sh
tests/windows_build/run-windows-tests.sh build/windows
tests/windows_build/window_under_wine.sh build/windows/src/app/qm4200.exe
# The Win32 window's placement at 96, 120 and 144 DPI.
tests/windows_build/dpi_under_wine.sh build/windows
