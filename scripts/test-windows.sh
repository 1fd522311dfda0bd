#!/usr/bin/env bash
# Runs the tests of the Windows build under Wine: `scripts/test-windows.sh [BUILD] [JOBS]`, after
# `make windows` and a build of the tests in BUILD (build-win). Everything Wine writes goes into a
# scratch folder: a home of its own (where the Wine user's Documents and the other shell folders
# lead) and a fresh Wine prefix (the C: drive, with the user's AppData). One wineserver serves
# the unit tests; the black-box tests clone the prefix for each program they start (see
# tests/http/harness.js), each clone with a wineserver of its own, so that test files run side by
# side. Xvfb is the display, started before the first Wine call: a wineserver started without a
# display stays without one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-win}")
jobs=${2:-$(nproc)}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kavelin-wine.XXXXXX")
xvfb=""
cleanup() {
  # Programs the tests' programs started (rundll32, explorer) are not in any process group of
  # ours; ending the wineserver ends them all. A clone that a failed test left behind has its
  # own.
  wineserver -k 2>/dev/null || true
  for clone in "$scratch"/tmp/kavelin-*/prefix; do
    [ -d "$clone" ] && TMPDIR=${clone%/prefix}/tmp WINEPREFIX=$clone wineserver -k 2>/dev/null || true
  done
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Wine follows the XDG variables to the real home's folders.
while IFS='=' read -r name _; do
  [[ $name == XDG_* ]] && unset "$name"
done < <(env)
export HOME=$scratch/home WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$HOME" "$WINEPREFIX" "$scratch/tmp"
# The tests' scratch folders, and with them the clones of the prefix (hard links, so on the same
# file system), stay inside the scratch folder. Set before the first Wine call: a wineserver
# keeps its socket below the temporary folder, so every Wine call of a prefix, its ending
# included, must see the same one.
export TMPDIR=$scratch/tmp

# A display number that Xvfb chooses itself, written to the file once it is listening.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
[ -s "$scratch/display" ] || { echo "test-windows: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$scratch/display")"

# Without a persistent server every test would hold ctest's pipe for seconds after it ends.
wineserver -p </dev/null
wine wineboot --init </dev/null >/dev/null 2>&1
# The prefix is ready when its user folder and registry exist.
for _ in $(seq 300); do
  [ -f "$WINEPREFIX/user.reg" ] && [ -d "$WINEPREFIX/drive_c/users" ] && break
  sleep 0.1
done
cd "$build"
ctest -j "$jobs" --output-on-failure --no-tests=error "${@:3}"
