#!/usr/bin/env bash
# Installs the test dependencies, builds the release preset and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-test-deps.sh
cmake --preset release
cmake --build --preset release
ctest --preset release --parallel "$(nproc)"
