#!/usr/bin/env bash
# Builds the host project and prints every benchmark figure: the host cost of
# an Execute read byte on the scripted fake and on the simulated platform, the
# one-second timed-out wait against a bare loop through the seams, the
# bus-time overhead of SPD and block reads at 100 kHz (at Stall resolutions
# of 1, 10 and 100 us), and the wall time of
# the whole test suite. Extra arguments go to the benchmark binary (e.g.
# --benchmark_filter=Wait). BENCH_SKIP_SUITE=1 leaves out the suite's timing.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j6 >/dev/null
# Debian's libbenchmark is built without NDEBUG and warns "Library was built
# as DEBUG"; the line after the warning says why no figure here depends on it.
note="note: that warning is about the benchmark library's own build (Debian builds it without NDEBUG); the figures reported here, simulated bus time and overhead ratios, are measured by this project's code and do not depend on it"
build/default/bench/smbus_bench "$@" 2>&1 | awk -v note="$note" '{ print } /Library was built as DEBUG/ { print note }'
if [ "${BENCH_SKIP_SUITE:-0}" != 1 ]; then
  start=$(date +%s.%N)
  ctest --preset default >/dev/null
  end=$(date +%s.%N)
  tests=$(ctest --preset default -N | sed -n 's/^Total Tests: *//p')
  python3 -c "import sys; print(f'Whole test suite (ctest --preset default, {sys.argv[3]} tests): {float(sys.argv[2]) - float(sys.argv[1]):.2f} s wall time')" "$start" "$end" "$tests"
fi
