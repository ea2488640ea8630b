#!/usr/bin/env bash
# A fuzzing campaign on every core: builds the fuzz preset, runs one
# libFuzzer job per core (jobs mode: the jobs share one working corpus,
# seeded from tests/fuzz/corpus or the target's own corpus folder) until the
# campaign has made EXECUTIONS executions, then merges what the jobs found
# into the committed corpus, minimised (only the inputs that add coverage to
# what is there, named cov-<hash>), and prints executions, time, rate,
# coverage and findings.
#
#   scripts/fuzz-campaign.sh [TARGET [EXECUTIONS]]
#     TARGET      fuzz_execute (default) or another fuzz target of tests/fuzz
#                 (fuzz_requests, fuzz_fault, fuzz_arguments, fuzz_eeprom,
#                 fuzz_spd_dump), each with its corpus folder
#     EXECUTIONS  total executions over all jobs (default 10000000)
#   FUZZ_JOBS=N   jobs (default: every core)
#   FUZZ_MERGE=0  report only, leave the committed corpus as it is
#   FUZZ_KEEP=1   keep the work folder (it is removed after a clean campaign)
#
# A finding (a breach of the harness's checks, a sanitizer report, a timeout
# or an out-of-memory) ends its job; the input is kept in the campaign's work
# folder, printed, and the script exits with status 1. Findings are not put in
# the corpus: they become corpus inputs (found-*) once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-fuzz_execute}
executions=${2:-10000000}
jobs=${FUZZ_JOBS:-$(nproc)}
options=()
case "$target" in
  fuzz_execute) corpus=tests/fuzz/corpus ;;
  fuzz_requests) corpus=tests/fuzz/requests-corpus options=(-max_len=8192) ;;
  fuzz_eeprom) corpus=tests/fuzz/eeprom-corpus options=(-max_len=2048) ;;
  fuzz_spd_dump) corpus=tests/fuzz/spd-dump-corpus options=(-max_len=8192) ;;
  *) corpus=tests/fuzz/${target#fuzz_}-corpus ;;
esac
[ -d "$corpus" ] || { echo "fuzz-campaign: no corpus folder $corpus for $target" >&2; exit 2; }

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j8 --target "$target" >/dev/null
binary=$PWD/build/fuzz/tests/fuzz/$target

work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-campaign.XXXXXX")
mkdir "$work/corpus" "$work/artifacts"
cp "$corpus"/* "$work/corpus/"
per_job=$(( (executions + jobs - 1) / jobs ))
echo "fuzz-campaign: $target, $jobs jobs of $per_job executions, work folder $work"

start=$(date +%s.%N)
status=0
(cd "$work" && "$binary" -jobs="$jobs" -workers="$jobs" -runs="$per_job" -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "${options[@]}" "$work/corpus" >"$work/jobs.log" 2>&1) || status=$?
end=$(date +%s.%N)

# Each job writes fuzz-N.log with its final statistics.
total=0
for log in "$work"/fuzz-*.log; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  total=$((total + ${runs:-0}))
done
seconds=$(python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$start" "$end")
rate=$(python3 -c "import sys; t = float(sys.argv[2]); print(f'{int(sys.argv[1]) / t:,.0f} per second, {int(sys.argv[1]) / t / int(sys.argv[3]):,.0f} per job')" \
  "$total" "$seconds" "$jobs")

findings=0
for artifact in "$work"/artifacts/*; do
  [ -e "$artifact" ] || continue
  findings=$((findings + 1))
  echo "finding: $artifact"
  od -An -tx1 -v "$artifact" | head -n 16
done
for log in "$work"/fuzz-*.log; do
  if grep -qE '^==[0-9]+==ERROR|BREACH|deadly signal' "$log"; then
    grep -m1 -E 'BREACH|ERROR' "$log" | sed "s|^|${log##*/}: |"
  fi
done

# Coverage (edges, and libFuzzer's features, which count hit-count classes
# too) of the committed corpus, of what the jobs reached, and of the committed
# corpus with the campaign's inputs merged in. The merge weighs edges only
# (-use_counters=0), so it keeps the few inputs that reach an edge nothing
# else reaches.
coverage() { "$binary" -runs=0 "$@" 2>&1 | sed -n 's/^#[0-9]*[[:space:]]*INITED[[:space:]]*\(cov: [0-9]* ft: [0-9]*\).*/\1/p' | tail -n 1; }
before=$(coverage "$corpus")
reached=$(coverage "$work/corpus")
mkdir "$work/merged"
cp "$corpus"/* "$work/merged/"
"$binary" -merge=1 -use_counters=0 -timeout=20 -rss_limit_mb=2048 "${options[@]}" "$work/merged" "$work/corpus" >"$work/merge.log" 2>&1
added=0
for input in "$work"/merged/*; do
  name=${input##*/}
  [ -e "$corpus/$name" ] && continue
  added=$((added + 1))
  [ "${FUZZ_MERGE:-1}" = 0 ] || cp "$input" "$corpus/cov-$name"
done
after=$(coverage "$work/merged")

echo "fuzz-campaign: $target: $total executions in $seconds s ($rate) on $jobs jobs"
echo "fuzz-campaign: coverage: committed corpus $before; the jobs reached $reached;" \
  "merged $after ($added inputs$([ "${FUZZ_MERGE:-1}" = 0 ] && echo ", not copied" || echo " added to $corpus"))"
echo "fuzz-campaign: findings: $findings"
if [ $status -ne 0 ] || [ $findings -ne 0 ]; then
  tail -n 20 "$work/jobs.log"
  exit 1
fi
[ "${FUZZ_KEEP:-0}" = 1 ] || rm -rf "$work"
