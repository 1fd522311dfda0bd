#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing need.
# Safe to run again: it installs only what is missing. Works as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

debs=(
  cmake ninja-build g++ pkg-config make
  libboost1.74-dev nlohmann-json3-dev libre2-dev zlib1g-dev libcurl4-openssl-dev
  libgtest-dev clang-format clang
  chromium poppler-utils fonts-dejavu-core libimage-exiftool-perl ffmpeg imagemagick socat curl
  librsvg2-bin fonts-noto-color-emoji culmus
)
# A machine may bring Node.js from elsewhere with its own npm; Debian's npm would conflict with it.
command -v node >/dev/null || debs+=(nodejs)
command -v npm >/dev/null || debs+=(npm)

missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Browser tests drive Debian's Chromium through the locked playwright-core, and scan the page
# with axe-core.
if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/axe-core ] ||
  [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
