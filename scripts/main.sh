#!/usr/bin/env bash
# Builds the project, shows the firmware deliverables (for the SMBus module
# and for the SMBus2 adapter: the PE32 image and the firmware file, with the
# file GUID and the dependency expression, all read back from the files),
# then runs the main job on the default simulated platform: a scan of the
# bus and the memory modules' serial-presence-detect report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2

cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
# The host build makes the IA-32 firmware too, in its one tree (build/ia32).
firmware=build/ia32/firmware
python3 firmware/fv/ffs.py summary "$firmware/SmbusPeim.efi" "$firmware/SmbusPeim.ffs" \
  "$firmware/Smbus2Peim.efi" "$firmware/Smbus2Peim.ffs"
echo
build/default/tools/smbusctl detect
build/default/tools/smbusctl spd
