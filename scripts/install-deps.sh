#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Strandix needs.
# Used by the README's commands and by CI; safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  librdkafka-dev libboost-dev libssl-dev liblmdb-dev nlohmann-json3-dev
  libcurl4-openssl-dev libsodium-dev libfmt-dev
  libgtest-dev libgmock-dev
  nodejs kcat openssl curl
  python3-aiosmtpd python3-websockets
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
