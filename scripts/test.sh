#!/usr/bin/env bash
# Builds everything and runs every test: the host build with the unit, simulated
# platform, tool and firmware tests. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake --preset default
cmake --build --preset default
ctest --preset default
