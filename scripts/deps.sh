#!/usr/bin/env bash
# Installs every Debian package Morvane needs to build, test and run.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libre2-dev libxml2-dev libcurl4-openssl-dev libsodium-dev mdbtools-dev libmimalloc-dev zlib1g-dev
  libcpp-httplib-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-charts-dev qt6-webengine-dev libqt6opengl6-dev qt6-translations-l10n
  fonts-wqy-microhei xvfb xauth libglib2.0-bin
  libcli11-dev desktop-file-utils appstream librsvg2-bin dpkg-dev groff-base
  lintian   # the package test's check of the .deb
  dbus-daemon
  nginx openssl   # the tests' TLS front (run with its own configuration) and its certificates
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
