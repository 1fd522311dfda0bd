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

sections=(cpp_format js_syntax text_rules)
failed=()
for section in "${sections[@]}"; do
  "$section" || failed+=("$section")
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "lint: failed: ${failed[*]}" >&2
  exit 1
fi
