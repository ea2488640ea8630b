#!/usr/bin/env bash
# The libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer):
# replays every target's corpus, then fuzzes each for a bounded time from a
# copy of its corpus: the Execute harness for FUZZ_SECONDS (default 60), every
# parser target for FUZZ_PARSER_SECONDS (default 10). Each run is one libFuzzer
# process, so its rate is the rate of one core; the runs go at the same time
# (as many as there are cores), the Execute harness's from as soon as it is
# built, and their reports are printed in the order below once all have
# ended. A breach of a target's checks or a sanitizer report fails the stage
# and prints the input that caused it. For a long run on every core:
# scripts/fuzz-campaign.sh.
# timed: each run's checking power is what it does in its time, so
# scripts/test.sh runs the other stages at a lower priority beside this one.
set -euo pipefail
seconds=${FUZZ_SECONDS:-60}
parser_seconds=${FUZZ_PARSER_SECONDS:-10}
work=$(mktemp -d)
# The runs started end by their time limits; their work folder goes after.
trap 'wait; rm -rf "$work"' EXIT

# fuzz TARGET CORPUS SECONDS [LIBFUZZER OPTIONS...]
fuzz() {
  local target=$1 corpus=$2 time=$3
  shift 3
  mkdir "$work/$target"
  cp "$corpus"/* "$work/$target/"
  local status=0
  build/fuzz/tests/fuzz/"$target" -max_total_time="$time" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$target-" "$@" "$work/$target" >"$work/$target.log" 2>&1 || status=$?
  if [ $status -ne 0 ]; then
    tail -n 60 "$work/$target.log"
    for artifact in "$work/$target"-crash-* "$work/$target"-timeout-* "$work/$target"-oom-* "$work/$target"-leak-*; do
      [ -e "$artifact" ] || continue
      echo "input that failed ($artifact):"
      od -An -tx1 -v "$artifact"
    done
    return $status
  fi
  local runs rate
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$target.log")
  grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$target.log" || true
  echo "fuzz: $target: $runs executions in ${time} s ($rate per second on one core), no finding;" \
    "corpus grew from $(ls "$corpus" | wc -l) to $(ls "$work/$target" | wc -l) inputs"
}

# start TARGET CORPUS SECONDS [OPTIONS...]: fuzz in the background, the
# report in TARGET.report, the exit status in TARGET.status. At most one run
# per core, so that each rate printed is one core's: where there are fewer
# cores than targets, a run waits for one to end.
started=()
cores=$(nproc)
start() {
  local target=$1
  while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do
    wait -n || true
  done
  (
    status=0
    fuzz "$@" >"$work/$target.report" 2>&1 || status=$?
    echo $status >"$work/$target.status"
  ) &
  started+=("$target:$!")
}

cmake --preset fuzz
# The Execute harness fuzzes longest: it starts as soon as it is built, while
# the other targets build and every corpus is replayed, at a lower priority
# than the run beside them.
cmake --build --preset fuzz -j6 --target fuzz_execute
start fuzz_execute tests/fuzz/corpus "$seconds"
nice -n 10 cmake --build --preset fuzz -j6
nice -n 10 ctest --preset fuzz
# Scripts of up to 8 KiB, so lines beyond the 2048-character limit are tried.
start fuzz_requests tests/fuzz/requests-corpus "$parser_seconds" -max_len=8192
start fuzz_fault tests/fuzz/fault-corpus "$parser_seconds"
start fuzz_arguments tests/fuzz/arguments-corpus "$parser_seconds"
# EEPROM images of up to 2 KiB (the tool takes 1 to 512 bytes), SPD dumps of
# up to 8 KiB of text.
start fuzz_eeprom tests/fuzz/eeprom-corpus "$parser_seconds" -max_len=2048
start fuzz_spd_dump tests/fuzz/spd-dump-corpus "$parser_seconds" -max_len=8192
# State files of up to 16 KiB (a default bus's file is about 4 KiB), scripts
# of up to 4 KiB.
start fuzz_state_file tests/fuzz/state-corpus "$parser_seconds" -max_len=16384
start fuzz_script tests/fuzz/script-corpus "$parser_seconds" -max_len=4096

failed=0
for entry in "${started[@]}"; do
  target=${entry%%:*}
  wait "${entry#*:}" || true
  cat "$work/$target.report"
  status=$(cat "$work/$target.status")
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    failed=$status
  fi
done
exit $failed
