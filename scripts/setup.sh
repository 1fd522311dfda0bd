#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing need.
# Safe to run again: it installs only what is missing. Works as root or through sudo.
# `setup.sh windows` also installs what the Windows build and its tests under Wine need, and
# unpacks RE2 from Debian's own source package (Debian ships it only for Linux).
set -euo pipefail
cd "$(dirname "$0")/.."

windows=0
[ "${1:-}" = windows ] && windows=1

debs=(
  cmake ninja-build g++ pkg-config make
  libboost1.74-dev nlohmann-json3-dev libre2-dev zlib1g-dev libcurl4-openssl-dev
  libgtest-dev clang-format clang
  chromium fonts-dejavu-core libimage-exiftool-perl ffmpeg imagemagick socat curl openssl
  librsvg2-bin fonts-noto-color-emoji culmus util-linux
  python3-docx unzip libreoffice-writer-nogui poppler-utils
)
if [ "$windows" = 1 ]; then
  debs+=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev libz-mingw-w64-dev
    wine wine64 icoutils python3-pefile xvfb xauth
    dpkg-dev perl python3 python3-six unicode-data openssl
  )
fi
# A machine may bring Node.js from elsewhere with its own npm; Debian's npm would conflict with it.
command -v node >/dev/null || debs+=(nodejs)
command -v npm >/dev/null || debs+=(npm)

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# Other builds on the same machine may hold the package lock for a while.
apt_opts=(-o DPkg::Lock::Timeout=600)

missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" apt-get "${apt_opts[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Browser tests drive Debian's Chromium through the locked playwright-core, and scan the page
# with axe-core.
if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/axe-core ] ||
  [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

[ "$windows" = 1 ] || exit 0

# Source entries beside each binary entry of Debian's own archive, so that apt-get source can
# fetch the very version the Linux build links.
add_source_entries() {
  local out=/etc/apt/sources.list.d/kavelin-deb-src
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    case "$f" in "$out".sources) continue ;; esac
    # deb822 stanzas of Debian's archive that list binaries only, written again as source stanzas.
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; uris = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) types = $i
          if ($i ~ /^URIs:/) uris = $i
        }
        if (types !~ /[ \t]deb([ \t]|$)/ || types ~ /deb-src/ || uris !~ /debian/) next
        for (i = 1; i <= NF; i++) print ($i ~ /^Types:/ ? "Types: deb-src" : $i)
        print ""
      }' "$f"
  done | "${sudo[@]}" tee "$out.sources" >/dev/null
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb [^#]*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      "${sudo[@]}" tee "$out.list" >/dev/null
  fi
  "${sudo[@]}" apt-get "${apt_opts[@]}" update -qq
}

# RE2 from Debian's source package, with the three generated tables that Debian's repack leaves
# out made again from the Unicode data; the Windows build compiles it with the program.
re2_dir=build-deps/re2
if [ ! -f "$re2_dir/.unpacked" ]; then
  apt-cache showsrc re2 2>/dev/null | grep -q '^Package: re2' || add_source_entries
  mkdir -p build-deps
  rm -rf build-deps/re2.new "$re2_dir"
  mkdir build-deps/re2.new
  # As root, apt fetches without its sandbox user, which could not write here anyway.
  (cd build-deps/re2.new && apt-get -o APT::Sandbox::User="$(id -un)" source -qq re2 >/dev/null)
  src=$(find build-deps/re2.new -mindepth 1 -maxdepth 1 -type d -name 're2-*')
  make -s -C "$src" REBUILD_TABLES=1 re2/perl_groups.cc re2/unicode_casefold.cc re2/unicode_groups.cc
  mv "$src" "$re2_dir"
  rm -rf build-deps/re2.new
  touch "$re2_dir/.unpacked"
fi
