#!/usr/bin/env bash
# Checks of the whole tree, one function per section; `make test` runs them before building.
# Every section runs and reports what it finds; the script fails when any section failed.
# A new check is a function here and its name in the list at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

# Layout is decided by .clang-format; this fails when a C++ file departs from it.
cpp_format() {
  local files
  files=$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp')
  [ -z "$files" ] && return 0
  clang-format --dry-run --Werror $files
}

# The tracked JavaScript: every .js file, and the bench scripts that node runs (those whose
# first line starts node).
js_files() {
  local f first
  git ls-files '*.js'
  git ls-files bench | while IFS= read -r f; do
    case "$f" in
      *.js) ;;
      *)
        first=""
        IFS= read -r first <"$f" || true
        [[ $first =~ ^#!.*[/\ ]node(\ |$) ]] && echo "$f"
        ;;
    esac
  done
}

# Every script parses. The parts of the page script are whole statements, so each parses alone.
js_syntax() {
  local f status=0
  while IFS= read -r f; do
    node --check "$f" || status=1
  done < <(js_files)
  return $status
}

# The .editorconfig rules for every tracked text file: no CR byte, no space or tab at the end of
# a line, a line feed at the end of the file. Binary files (the pictures) are left out: git grep
# -I skips them, and git grep -l '' lists only text files that have a line.
text_rules() {
  local f status=0
  if git grep -nI $'\r' -- .; then
    echo "lint: the lines above hold a CR byte" >&2
    status=1
  fi
  if git grep -nIE '^(<<<<<<<|>>>>>>>|=======)( |$)' -- .; then
    echo "lint: the lines above are marks of an unresolved merge" >&2
    status=1
  fi
  if git grep -nIE $'[ \t]+$' -- .; then
    echo "lint: the lines above end in a space or a tab" >&2
    status=1
  fi
  while IFS= read -r -d '' f; do
    if [ -n "$(tail -c 1 "$f")" ]; then
      echo "lint: $f does not end with a line feed" >&2
      status=1
    fi
  done < <(git grep -zIl '' -- .)
  return $status
}

# Each folder of src/ and the folders of ours it may include, lowest layer first. A folder
# includes only itself and folders below it, so no two folders depend on each other. The store,
# documents and site take and return plain values: only the server reads requests and writes
# replies, so http is not theirs to include.
declare -A allowed=(
  [base]="base"
  [platform]="base platform"
  [text]="base platform text"
  [http]="base platform text http"
  [shell]="base platform text shell"
  [store]="base platform text shell store"
  [docs]="base platform text shell store docs"
  [site]="base platform text shell store site"
  [server]="base platform text http shell store docs site server"
  [app]="base platform text http shell store docs site server app"
)

layers() {
  local file folder line target prefix failed=0
  while IFS= read -r file; do
    folder=${file#src/}
    folder=${folder%%/*}
    [ "$folder" = "main.cpp" ] && continue
    if [ -z "${allowed[$folder]+x}" ]; then
      echo "lint: $file: the folder src/$folder has no place in the layer table" >&2
      failed=1
      continue
    fi
    while IFS= read -r line; do
      target=${line#*\"}
      target=${target%%\"*}
      prefix=${target%%/*}
      if [ "$prefix" = "$target" ] || [[ " ${allowed[$folder]} " != *" $prefix "* ]]; then
        echo "lint: $file includes \"$target\": src/$folder may include only ${allowed[$folder]}" >&2
        failed=1
      fi
    done < <(grep -E '^\s*#\s*include\s*"' "$file" || true)
  done < <(git ls-files 'src/*.cpp' 'src/*.hpp')
  return $failed
}

# System headers of one system, libcurl, C stdio file opening and Boost stay behind their seams.
seams() {
  # std::filesystem reads a narrow path in the system's code page on Windows, so paths are
  # built and files opened only by the platform's UTF-8 functions.
  local system='^\s*#\s*include\s*<(filesystem|fstream)>|^\s*#\s*include\s*<(unistd|fcntl|dirent|spawn|poll|signal|pthread|dlfcn|netdb|termios|syslog)\.h>|^\s*#\s*include\s*<(sys|arpa|netinet|linux|curl)/|^\s*#\s*include\s*<(windows|winsock2|ws2tcpip|shlobj|shellapi|winhttp|knownfolders)\.h>'
  local hits failed=0
  hits=$(git ls-files 'src/*.cpp' 'src/*.hpp' | grep -v '^src/platform/' |
    xargs grep -n -E "$system|\bfopen\b|_wfopen|\b_WIN32\b" || true)
  if [ -n "$hits" ]; then
    echo "lint: only src/platform/ may name system headers, libcurl, std::filesystem or fopen:"$'\n'"$hits" >&2
    failed=1
  fi
  hits=$(git ls-files 'src/*.cpp' 'src/*.hpp' | grep -v '^src/server/transport.cpp$' |
    xargs grep -n -E '^\s*#\s*include\s*<boost/' || true)
  if [ -n "$hits" ]; then
    echo "lint: only src/server/transport.cpp may include Boost:"$'\n'"$hits" >&2
    failed=1
  fi
  return $failed
}

# The lock marks of base/locks.hpp are read by clang's thread-safety analysis: every file that
# takes a lock is compiled for that check alone.
locks() {
  local file failed=0
  for file in $(git ls-files 'src/*.cpp' | xargs grep -l '"base/locks.hpp"' || true); do
    clang++ -fsyntax-only -std=c++20 -Isrc -Wthread-safety -Werror -DKAVELIN_SITE_ROOT='""' \
      "$file" || failed=1
  done
  return $failed
}

sections=(cpp_format layers seams locks js_syntax text_rules)
failed=()
for section in "${sections[@]}"; do
  "$section" || failed+=("$section")
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "lint: failed: ${failed[*]}" >&2
  exit 1
fi
