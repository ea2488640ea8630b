#!/usr/bin/env bash
# The host build: unit, simulated-platform, tool and firmware tests.
set -euo pipefail
cmake --preset default
cmake --build --preset default
ctest --preset default
