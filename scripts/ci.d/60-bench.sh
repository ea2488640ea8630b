#!/usr/bin/env bash
# Checks that every benchmark runs (briefly) and reports no error. The figures
# are for scripts/bench.sh; nothing here judges a time. It builds in the host
# stage's tree, so scripts/test.sh starts it once that stage has finished.
# needs: 10-host
set -euo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! BENCH_SKIP_SUITE=1 scripts/bench.sh --benchmark_min_time=0.01 >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
cat "$log"
if grep -q 'ERROR OCCURRED' "$log"; then
  echo "a benchmark reported an error"
  exit 1
fi
