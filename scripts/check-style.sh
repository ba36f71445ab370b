#!/usr/bin/env bash
# Fails when a C++ source is not formatted as .clang-format says, or when clang-tidy finds
# anything of .clang-tidy in the program's sources (tests and fuzz targets are formatted only).
set -euo pipefail
cd "$(dirname "$0")/.."
sources=$(git ls-files '*.cpp' '*.h')
clang-format-14 --dry-run -Werror $sources
cmake --preset release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
program_sources=$(git ls-files 'errors/*.cpp' 'host/*.cpp' 'random/*.cpp' 'numbers/*.cpp' 'sim/*.cpp' 'textio/*.cpp' 'exact/*.cpp' 'app/*.cpp' 'plot/*.cpp')
# clang-tidy counts the warnings it suppressed in system headers on standard error; only its
# findings are shown.
printf '%s\n' $program_sources | xargs -P "$(nproc)" -n 1 clang-tidy-14 -p build --quiet 2>&1 |
  { grep -v '^[0-9]* warnings\? generated\.$' || true; }
echo "style: clang-format and clang-tidy clean"
