#!/usr/bin/env bash
# Builds the project and runs the main job on the default simulated platform:
# a scan of the bus and the memory modules' serial-presence-detect report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2

cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
build/default/tools/smbusctl detect
build/default/tools/smbusctl spd
