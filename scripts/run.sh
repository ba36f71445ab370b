#!/usr/bin/env bash
# Builds the program (release preset) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target pagebin
exec build/pagebin
