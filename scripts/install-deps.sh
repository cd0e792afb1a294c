#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Nothing else is downloaded; apt-get runs only when a package is missing.
set -euo pipefail

packages=(
  g++ make cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev zip
  qt6-base-dev libgl-dev libx11-dev libfontconfig-dev fonts-dejavu-core
  fonts-noto-mono fonts-liberation
  xvfb xauth x11-utils xdotool imagemagick
  locales
  socat mbpoll
  libcpp-httplib-dev prometheus
  clang libclang-rt-14-dev
)

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

# A decimal-comma locale, for the tests that prove numbers ignore the locale.
comma_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE.utf8' && return 0
  command -v localedef >/dev/null || return 0
  echo "Generating the de_DE.UTF-8 locale"
  "${sudo[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
}

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
comma_locale
