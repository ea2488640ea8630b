#!/usr/bin/env bash
# Builds the IA-32 firmware artefacts (build/ia32/firmware: SmbusPeim.efi,
# SmbusPeim.te and SmbusPeim.ffs, the module's PE32 and TE images and firmware
# file; Smbus2Peim.efi and
# Smbus2Peim.ffs, the SMBus2 adapter's; image/smbus-test-image.elf, the
# multiboot test image for the emulator's q35 machine) and prints the figures
# reports; fails when a figure exceeds firmware/budgets.txt or
# firmware/smbus2-budgets.txt or a PE32, TE or firmware-file check fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# The one firmware tree, the ia32 preset's, built as the host build builds
# it: configured when it is not yet, under the tree's lock.
cmake -DPRESET=ia32 -DSOURCE_DIR="$PWD" -P cmake/BuildFirmwareTree.cmake >/dev/null
python3 firmware/report.py build/ia32/firmware/report-inputs.txt --budgets firmware/budgets.txt
echo
python3 firmware/report.py build/ia32/firmware/smbus2-report-inputs.txt --budgets firmware/smbus2-budgets.txt
echo "artefacts: build/ia32/firmware/SmbusPeim.efi build/ia32/firmware/SmbusPeim.ffs build/ia32/firmware/Smbus2Peim.efi build/ia32/firmware/Smbus2Peim.ffs build/ia32/firmware/image/smbus-test-image.elf"
