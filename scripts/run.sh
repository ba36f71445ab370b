#!/usr/bin/env bash
# Builds both programs (release preset) and starts pagebin.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target pagebin pagebin-exact
exec build/pagebin
