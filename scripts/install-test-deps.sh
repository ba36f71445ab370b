#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, those that are missing only
# (as root, or with sudo): the build's through install-build-deps.sh, and the test extras.
set -euo pipefail
exec "$(dirname "$0")/install-build-deps.sh" googletest libgtest-dev libbenchmark-dev clang-14 libclang-rt-14-dev \
  clang-format-14 clang-tidy-14 faketime python3-pexpect python3-pyte python3-pytest man-db util-linux lintian \
  librsvg2-bin time
