#!/usr/bin/env bash
# The checks that keep the tree's habits: layout by .clang-format, folders that include only the
# layers below them, system calls only behind the platform seam. Fails on the first finding.
set -euo pipefail
cd "$(dirname "$0")/.."

failed=0
finding() {
  echo "lint: $*" >&2
  failed=1
}

# Layout is decided by .clang-format.
check_format() {
  local files
  files=$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp')
  [ -z "$files" ] && return 0
  clang-format --dry-run --Werror $files || finding "clang-format: run 'make format'"
}

# Each folder of src/ and the folders of ours it may include, lowest layer first. A folder
# includes only itself and folders below it, so no two folders depend on each other.
declare -A allowed=(
  [base]="base"
  [platform]="base platform"
  [text]="base platform text"
  [http]="base platform text http"
  [shell]="base platform text shell"
  [store]="base platform text http shell store"
  [docs]="base platform text http shell store docs"
  [site]="base platform text http shell store site"
  [server]="base platform text http shell store docs site server"
  [app]="base platform text http shell store docs site server app"
)

check_layers() {
  local file folder line target prefix
  while IFS= read -r file; do
    folder=${file#src/}
    folder=${folder%%/*}
    [ "$folder" = "main.cpp" ] && continue
    if [ -z "${allowed[$folder]+x}" ]; then
      finding "$file: the folder src/$folder has no place in the layer table of scripts/lint.sh"
      continue
    fi
    while IFS= read -r line; do
      target=${line#*\"}
      target=${target%%\"*}
      prefix=${target%%/*}
      if [ "$prefix" = "$target" ] || [[ " ${allowed[$folder]} " != *" $prefix "* ]]; then
        finding "$file includes \"$target\": src/$folder may include only ${allowed[$folder]}"
      fi
    done < <(grep -E '^\s*#\s*include\s*"' "$file" || true)
  done < <(git ls-files 'src/*.cpp' 'src/*.hpp')
}

# System headers of one system, libcurl, C stdio file opening and Boost stay behind their seams.
check_seams() {
  # std::filesystem reads a narrow path in the system's code page on Windows, so paths are
  # built and files opened only by the platform's UTF-8 functions.
  local system='^\s*#\s*include\s*<(filesystem|fstream)>|^\s*#\s*include\s*<(unistd|fcntl|dirent|spawn|poll|signal|pthread|dlfcn|netdb|termios|syslog)\.h>|^\s*#\s*include\s*<(sys|arpa|netinet|linux|curl)/|^\s*#\s*include\s*<(windows|winsock2|ws2tcpip|shlobj|shellapi|winhttp|knownfolders)\.h>'
  local hits
  hits=$(git ls-files 'src/*.cpp' 'src/*.hpp' | grep -v '^src/platform/' |
    xargs grep -n -E "$system|\bfopen\b|_wfopen|\b_WIN32\b" || true)
  [ -n "$hits" ] && finding "only src/platform/ may name system headers, libcurl, std::filesystem or fopen:"$'\n'"$hits"
  hits=$(git ls-files 'src/*.cpp' 'src/*.hpp' | grep -v '^src/server/transport.cpp$' |
    xargs grep -n -E '^\s*#\s*include\s*<boost/' || true)
  [ -n "$hits" ] && finding "only src/server/transport.cpp may include Boost:"$'\n'"$hits"
  return 0
}

# The lock marks of base/locks.hpp are read by clang's thread-safety analysis: every file that
# takes a lock is compiled for that check alone.
check_locks() {
  local file
  for file in $(git ls-files 'src/*.cpp' | xargs grep -l '"base/locks.hpp"' || true); do
    clang++ -fsyntax-only -std=c++20 -Isrc -Wthread-safety -Werror -DKAVELIN_SITE_ROOT='""' \
      "$file" || finding "$file: a lock mark does not hold"
  done
}

check_format
check_layers
check_seams
check_locks
exit $failed
