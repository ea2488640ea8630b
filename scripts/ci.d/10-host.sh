#!/usr/bin/env bash
# The host build: unit, simulated-platform, tool and firmware tests.
set -euo pipefail
cmake --preset default
cmake --build --preset default
# One test per core: the boots of the emulator and the real foundation, a
# few seconds each on one core, are the longest and set the pace.
ctest --preset default -j "$(nproc)"
