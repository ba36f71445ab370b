#!/usr/bin/env bash
# Installs with apt-get the Debian packages that the build of pagebin and pagebin-exact needs,
# those that are missing only (as root, or with sudo), and says in one line which it installs.
# Further packages named as arguments are installed the same way.
#
#   scripts/install-build-deps.sh [package ...]
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libcli11-dev libeigen3-dev libcairo2-dev libfontconfig-dev "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing with apt-get: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# apt-get's progress is kept back; when it fails, all of it is shown.
if ! { "${sudo_cmd[@]}" apt-get update -qq &&
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "apt-get could not install: ${missing[*]}" >&2
  exit 1
fi
