#!/usr/bin/env bash
# check-no-allocation.sh TARGET INPUT...: runs every input twice in one
# libFuzzer process with its allocation trace (-trace_malloc=1, which prints
# each allocation made while an input runs). The first pass may grow the
# harness's and the platform's buffers to the largest size the inputs need;
# in the second pass, with one platform reset in place after every input, an
# input must allocate nothing. (For the stacks of the allocations, run the
# target by hand with -trace_malloc=2.)
set -euo pipefail
target=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$target" -trace_malloc=1 "$@" "$@" >"$log" 2>&1
awk -v inputs=$# '
  /^Running: / { runs++ }
  /^MALLOC/ { if (runs > inputs) second++; else first++ }
  END {
    printf "%d inputs run twice: %d allocations in the first pass, %d in the second\n", inputs, first, second
    if (runs != 2 * inputs) { print "expected " 2 * inputs " runs, saw " runs; exit 1 }
    if (second != 0) { print "inputs allocated after a reset of the platform in place"; exit 1 }
  }' "$log"
