#!/usr/bin/env bash
# Installs the Debian packages the project needs, in two sets:
#   scripts/install-deps.sh          what building and running the programs need
#                                    (run.sh): about 170 MB to download, 715 MB
#                                    installed on a bare Debian 12
#   scripts/install-deps.sh --tests  that, and what the tests, the benchmarks
#                                    and the fuzzers need besides, with the
#                                    de_DE.UTF-8 locale (test.sh, bench.sh,
#                                    fuzz.sh): about 100 MB more to download,
#                                    720 MB more installed
# Nothing else is downloaded; apt-get runs only when a package is missing.
set -euo pipefail

usage() {
  echo "usage: $0 [--tests]" >&2
  exit 2
}
tests=0
case "${1:-}" in
  "") ;;
  --tests) tests=1 ;;
  *) usage ;;
esac
[ $# -le 1 ] || usage

# The compiler and CMake, zlib (CRC-32), CLI11 (the programs' options), Qt 6
# Widgets with the OpenGL and fontconfig headers its CMake files ask for, and
# the faces the window uses.
packages=(
  g++ make cmake pkg-config
  zlib1g-dev libcli11-dev
  qt6-base-dev libgl-dev libfontconfig-dev fonts-dejavu-core
)
# GoogleTest and Google Benchmark; zip for the tests' packages; the window's
# layout checked under other preferred faces; Xvfb, xdotool and ImageMagick for
# the window under a virtual display and its screenshots; the peers nobody
# here wrote (socat, mbpoll, cpp-httplib's client, Prometheus); X11 for the
# window benchmark; clang 14 with its sanitizer runtimes for the fuzzers;
# locales for the decimal-comma locale.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  zip
  fonts-noto-mono fonts-liberation
  xvfb xauth x11-utils xdotool imagemagick libx11-dev
  socat mbpoll libcpp-httplib-dev prometheus
  clang libclang-rt-14-dev
  locales
)
if [ "$tests" -eq 1 ]; then
  packages+=("${test_packages[@]}")
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

# A decimal-comma locale, for the tests that prove numbers ignore the locale.
# The list is taken whole before it is searched: grep -q leaving the pipe
# early would end locale with SIGPIPE, and pipefail would count that as absent.
comma_locale() {
  local installed
  installed=$(locale -a 2>/dev/null || true)
  grep -qix 'de_DE\.utf-\?8' <<<"$installed" && return 0
  command -v localedef >/dev/null || return 0
  echo "Generating the de_DE.UTF-8 locale"
  "${sudo[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
}

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
if [ "$tests" -eq 1 ]; then
  comma_locale
fi
