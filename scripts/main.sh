#!/usr/bin/env bash
# Builds the project, shows the firmware deliverables of both architectures
# (for the SMBus module and for the SMBus2 adapter: the PE32 image for IA-32
# or PE32+ image for X64 and the firmware file, with the file GUID and the
# dependency expression, all read back from the files),
# then runs the main job on the default simulated platform: a scan of the
# bus and the memory modules' serial-presence-detect report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2

cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
# The host build makes the firmware too, in one tree per architecture:
# build/ia32 for an IA-32 PEI phase, build/x64 for a 64-bit one.
for firmware in build/ia32/firmware build/x64/firmware; do
  python3 firmware/fv/ffs.py summary "$firmware/SmbusPeim.efi" "$firmware/SmbusPeim.ffs" \
    "$firmware/Smbus2Peim.efi" "$firmware/Smbus2Peim.ffs"
  echo
done
build/default/tools/smbusctl detect
build/default/tools/smbusctl spd
