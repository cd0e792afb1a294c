#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64 and packs them:
#   build/windows           the build: Release, warnings as errors, static programs
#   dist/qm4200-win64.zip   qm4200-cli.exe (and qm4200.exe), README-windows.txt
# Then test them under Wine with: tests/windows_build/run-windows-tests.sh build/windows
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-windows-deps.sh

build=build/windows
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQM4200_WERROR=ON
cmake --build "$build" -j"$(nproc)"

programs=("$build/src/app/qm4200-cli.exe")
if [ -f "$build/src/app/qm4200.exe" ]; then
  programs+=("$build/src/app/qm4200.exe")
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
folder=$stage/qm4200-win64
mkdir "$folder"
for program in "${programs[@]}"; do
  x86_64-w64-mingw32-strip -o "$folder/$(basename "$program")" "$program"
done
# Windows line ends, for every editor there.
sed 's/$/\r/' docs/README-windows.txt >"$folder/README-windows.txt"

mkdir -p dist
archive=$PWD/dist/qm4200-win64.zip
rm -f "$archive"
(cd "$stage" && zip -q -r -X "$archive" qm4200-win64)
echo "Built $archive:"
zip -sf "$archive"
