#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset, clang 14) and runs each of them for a bounded time,
# all at once, on a scratch copy of its seed corpus from tests/fuzz/corpus, so that nothing the
# fuzzer generates lands in the repository. A crash, a sanitizer report or a broken check in
# any target fails the run; its reproducer is kept in build-fuzz/findings/.
#
#   scripts/fuzz.sh [seconds per target]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [seconds per target]" >&2
  exit 2
fi

# Longest input per target: an answer line is at most 255 bytes (a few more let the fuzzer see
# the cut), a key script some lines' worth of keys, a double a few bytes, the bytes around a
# cursor report what arrives in the start-up's tenth of a second, a study under 60 bytes.
declare -A max_len=([answer_conversion]=300 [line_editor]=2048 [number_text]=32 [cursor_report]=256 [engine]=64)
targets=(answer_conversion line_editor number_text cursor_report engine)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers -- --quiet

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
findings="$root/build-fuzz/findings"

pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp "$root/tests/fuzz/corpus/$target/"* "$work/$target/corpus/"
  (
    cd "$work/$target"
    exec "$root/build-fuzz/tests/fuzz/fuzz_$target" \
      -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" corpus
  ) >"$work/$target/log" 2>&1 &
  pids+=("$!")
done

passed=0
failed=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log")"
  if [ "$status" -eq 0 ] && [ -z "$(ls -A "$work/$target/artifacts")" ]; then
    passed=$((passed + 1))
    echo "fuzz_$target: ${runs:-?} runs in ${seconds} s, no finding"
  else
    failed=$((failed + 1))
    echo "fuzz_$target: FAILED (exit status $status)"
    tail -n 60 "$work/$target/log"
    if [ -n "$(ls -A "$work/$target/artifacts")" ]; then
      mkdir -p "$findings/$target"
      cp "$work/$target/artifacts/"* "$findings/$target/"
      echo "reproducer kept in build-fuzz/findings/$target/; rerun: build-fuzz/tests/fuzz/fuzz_$target FILE"
    fi
  fi
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
