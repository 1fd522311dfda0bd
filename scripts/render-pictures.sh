#!/usr/bin/env bash
# Renders the program's two pictures from their vector sources in web/art/ into the PNG files that
# the build embeds: the program's badge at 256 px and the maker's mark at 192 px, 8-bit RGBA.
# Run it after editing a source, and commit the PNG files with it.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || { echo "render-pictures: rsvg-convert is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }
render() {
  rsvg-convert --format=png --width="$2" --height="$2" --keep-aspect-ratio "web/art/$1.svg" --output="web/$1.png"
}
render logo 256
render emblem 192
