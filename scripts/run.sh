#!/usr/bin/env bash
# Installs what the build needs when it is missing, builds both programs (release preset),
# creates the results folder ~/vorel/data when it is missing (the program never creates it)
# and starts pagebin.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-build-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target pagebin pagebin-exact
if [ ! -d "$HOME/vorel/data" ]; then
  mkdir -p "$HOME/vorel/data"
  echo "created $HOME/vorel/data, where pagebin writes its results file"
fi
exec build/pagebin
