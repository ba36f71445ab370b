#!/usr/bin/env bash
# Installs the test dependencies and checks the style; then builds and runs every test twice,
# on the release build and on the debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer; then runs each fuzz target for a bounded time.
# It prints one line per group of tests and the output of a failing one in full, and last the
# time it took.
set -euo pipefail
cd "$(dirname "$0")/.."
trap 'status=$?; [ "$status" -eq 0 ] && outcome=passed || outcome=FAILED
  echo "test.sh: $outcome after $((SECONDS / 60)) min $((SECONDS % 60)) s"' EXIT
scripts/install-test-deps.sh
scripts/check-style.sh
for preset in release debug; do
  echo "$preset build:"
  cmake --preset "$preset" -DBUILD_TESTING=ON -DPAGEBIN_BENCHMARKS=ON >/dev/null
  # Ninja shows what the compiler says, and each failed step, but not its progress.
  cmake --build --preset "$preset" -- --quiet
  # A test that hangs fails after the test presets' timeout of 20 minutes, so that the run ends.
  # CTest's line per started test, its header and its time are left out, and the blank lines
  # around its summary; a failing test's output stays as it is, blank lines and all.
  ctest --preset "$preset" --parallel "$(nproc)" | awk '
    /^ +Start +[0-9]+: / || /^Test project / { next }
    /^Total Test time / { blanks = 0; next }
    /^$/ { blanks++; next }
    /^[0-9]+% tests passed, / { blanks = 0 }
    { for (; blanks > 0; blanks--) print ""; print; fflush() }'
done
scripts/fuzz.sh 60
