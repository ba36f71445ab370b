#!/usr/bin/env bash
# Installs the test dependencies and checks the style; then builds and runs every test twice,
# on the release build and on the debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer; then runs each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-test-deps.sh
scripts/check-style.sh
for preset in release debug; do
  cmake --preset "$preset" -DBUILD_TESTING=ON -DPAGEBIN_BENCHMARKS=ON
  cmake --build --preset "$preset"
  ctest --preset "$preset" --parallel "$(nproc)"
done
scripts/fuzz.sh 60
