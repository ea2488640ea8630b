#!/usr/bin/env bash
# The libFuzzer harness for Execute (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer): replays the fuzz corpus, then fuzzes for a
# bounded time (FUZZ_SECONDS, default 60) starting from a copy of it. A breach
# of the harness's checks or a sanitizer report fails the stage and prints the
# input that caused it.
set -euo pipefail
seconds=${FUZZ_SECONDS:-60}
cmake --preset fuzz
cmake --build --preset fuzz -j6
ctest --preset fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp tests/fuzz/corpus/* "$work/corpus/"
status=0
build/fuzz/tests/fuzz/fuzz_execute -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1 || status=$?
if [ $status -ne 0 ]; then
  tail -n 60 "$work/log"
  for artifact in "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-*; do
    [ -e "$artifact" ] || continue
    echo "input that failed ($artifact):"
    od -An -tx1 -v "$artifact"
  done
  exit $status
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")
grep -E '^#[0-9]+ +DONE' "$work/log" || true
echo "fuzz: $runs executions in ${seconds} s ($rate per second), no finding; corpus grew to $(ls "$work/corpus" | wc -l) inputs"
