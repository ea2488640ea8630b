#!/usr/bin/env bash
# Builds everything and runs every test: the stages of scripts/ci.d, one
# script each. The stages are independent (each has its own build tree; the
# one firmware tree, build/ia32, is shared under its lock), so they all run at
# the same time, each with its output kept in a file of its own. A stage that
# needs another stage's tree names it in a line "# needs: STAGE" and starts
# when that stage has finished. A stage whose checks run for a fixed time (a
# line "# timed: ...": the fuzz stage) keeps the normal priority and the
# others run under nice 19, the lowest, so that they yield the CPU to it and
# its time buys as many executions as when it ran alone (under nice 10 the
# builds beside it still took a fifth of its core). Each stage's output is
# printed whole, in the order of the stages' names, as soon as it and the
# stages before it are done; at the end come each stage's wall time and the
# first failing stage.
# The exit status is that failing stage's (0 when every stage passed).
#
#   scripts/test.sh [STAGE...]   only the stages named (10-host or host, ...)
#   TEST_SERIAL=1                one stage after another, in name order
#
# One stage alone, with its output as it comes: bash scripts/ci.d/NAME.sh.
set -uo pipefail
# Job control: each stage runs in a process group of its own, which an
# interrupt of this script stops as a whole.
set -m
cd "$(dirname "$0")/.." || exit
scripts/setup.sh || exit

stages=()
for stage in scripts/ci.d/*.sh; do
  name=${stage##*/}
  name=${name%.sh}
  if [ $# -gt 0 ]; then
    wanted=false
    for arg in "$@"; do
      [ "$arg" = "$name" ] || [ "$arg" = "${name#*-}" ] && wanted=true
    done
    $wanted || continue
  fi
  stages+=("$name")
done
if [ ${#stages[@]} -eq 0 ]; then
  echo "test: no stage named $* in scripts/ci.d" >&2
  exit 2
fi

work=$(mktemp -d)
declare -A group=()
stop() {
  for name in "${!group[@]}"; do
    kill -TERM -- "-${group[$name]}" 2>/dev/null
  done
}
trap 'stop; rm -rf "$work"; exit 130' INT TERM
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

# run NAME: the stage, then "STATUS START END" in NAME.status.
run() {
  local name=$1 needed start status
  for needed in $(sed -n 's/^# needs: *//p' "scripts/ci.d/$name.sh"); do
    # A needed stage left out of this run is not waited for.
    [[ " ${stages[*]} " == *" $needed "* ]] || continue
    while [ ! -e "$work/$needed.status" ]; do
      sleep 0.2
    done
  done
  local priority=19
  grep -q '^# timed:' "scripts/ci.d/$name.sh" && priority=0
  start=$(now)
  nice -n "$priority" bash "scripts/ci.d/$name.sh" >"$work/$name.log" 2>&1 </dev/null
  status=$?
  echo "$status $start $(now)" >"$work/$name.status.part"
  mv "$work/$name.status.part" "$work/$name.status"
}

begin=$(now)
echo "test: stages ${stages[*]}, $([ "${TEST_SERIAL:-0}" = 1 ] && echo "one after another" || echo "at the same time")"
for name in "${stages[@]}"; do
  run "$name" &
  group[$name]=$!
  [ "${TEST_SERIAL:-0}" = 1 ] && wait "${group[$name]}"
done

failed=""
failedStatus=0
declare -A seconds=() result=()
for name in "${stages[@]}"; do
  wait "${group[$name]}"
  unset "group[$name]"
  read -r status start end <"$work/$name.status"
  echo "=== $name"
  cat "$work/$name.log"
  seconds[$name]=$(python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$start" "$end")
  if [ "$status" -eq 0 ]; then
    result[$name]=passed
  else
    result[$name]="FAILED (exit status $status)"
    if [ -z "$failed" ]; then
      failed=$name
      failedStatus=$status
    fi
  fi
done
total=$(python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$begin" "$(now)")

echo "=== stage wall times ($(nproc) cores)"
for name in "${stages[@]}"; do
  printf '  %-16s %7s s  %s\n' "$name" "${seconds[$name]}" "${result[$name]}"
done
printf '  %-16s %7s s\n' "all stages" "$total"
if [ -n "$failed" ]; then
  echo "test: FAILED: the first failing stage is $failed (exit status $failedStatus); its output is above under \"=== $failed\""
  exit "$failedStatus"
fi
echo "test: every stage passed"
