#!/usr/bin/env bash
# Layout is decided by .clang-format; this fails when a C++ file departs from it.
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp')
[ -z "$files" ] && exit 0
clang-format --dry-run --Werror $files
