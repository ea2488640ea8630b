#!/usr/bin/env bash
# Builds the project, shows the firmware deliverable (the module's PE32 image
# and its firmware file, with the file GUID and the dependency expression),
# then runs the main job on the default simulated platform: a scan of the bus
# and the memory modules' serial-presence-detect report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2

cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
# The host build makes the IA-32 firmware too (build/default/ia32).
python3 firmware/fv/ffs.py summary build/default/ia32/firmware/SmbusPeim.efi build/default/ia32/firmware/SmbusPeim.ffs
echo
build/default/tools/smbusctl detect
build/default/tools/smbusctl spd
