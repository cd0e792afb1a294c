#!/usr/bin/env bash
# Installs the Debian packages the Windows build needs: the mingw-w64 cross
# compiler (posix threads, for std::thread), zlib built for mingw, GoogleTest's
# sources, Wine to run the programs and tests, and zip for the package.
# Nothing else is downloaded; apt-get runs only when a package is missing.
set -euo pipefail

packages=(
  cmake make
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  libz-mingw-w64-dev
  googletest
  # wine64 alone has no "wine" command; "wine" brings it and wineboot.
  wine wine64 fonts-wine
  zip
  # The Linux side of the Windows tests: the simulator and the harness built
  # for Linux, and the pseudo-terminal pair of the serial port's tests.
  g++ libgtest-dev socat
)

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  # With the packages Wine recommends (its fonts among them): the Windows
  # programs and their tests are run and checked under exactly that Wine.
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}"
fi
