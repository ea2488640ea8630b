#!/usr/bin/env bash
# Builds the firmware artefacts of both architectures, IA-32 (build/ia32/firmware:
# SmbusPeim.efi, SmbusPeim.te and SmbusPeim.ffs, the module's PE32 and TE
# images and firmware file; Smbus2Peim.efi and Smbus2Peim.ffs, the SMBus2
# adapter's; image/smbus-test-image.elf, the multiboot test image for the
# emulator's q35 machine) and X64 (build/x64/firmware: the same files with
# PE32+ images, no test image), and prints the figures reports of each and
# both side by side; fails when a figure exceeds its budget
# (firmware/budgets.txt, firmware/smbus2-budgets.txt, and for X64
# firmware/x64-budgets.txt, firmware/smbus2-x64-budgets.txt) or a PE32, TE or
# firmware-file check fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# The firmware trees, one per preset, built as the host build builds them:
# configured when they are not yet, under each tree's lock.
for preset in ia32 x64; do
  cmake -DPRESET=$preset -DSOURCE_DIR="$PWD" -P cmake/BuildFirmwareTree.cmake >/dev/null
done
python3 firmware/report.py build/ia32/firmware/report-inputs.txt --budgets firmware/budgets.txt
echo
python3 firmware/report.py build/ia32/firmware/smbus2-report-inputs.txt --budgets firmware/smbus2-budgets.txt
echo
python3 firmware/report.py build/x64/firmware/report-inputs.txt --budgets firmware/x64-budgets.txt
echo
python3 firmware/report.py build/x64/firmware/smbus2-report-inputs.txt --budgets firmware/smbus2-x64-budgets.txt
echo
python3 firmware/report.py --side-by-side build/ia32/firmware/report-inputs.txt,firmware/budgets.txt \
  build/x64/firmware/report-inputs.txt,firmware/x64-budgets.txt
echo
python3 firmware/report.py --side-by-side build/ia32/firmware/smbus2-report-inputs.txt,firmware/smbus2-budgets.txt \
  build/x64/firmware/smbus2-report-inputs.txt,firmware/smbus2-x64-budgets.txt
for arch in ia32 x64; do
  echo "artefacts ($arch): build/$arch/firmware/SmbusPeim.efi build/$arch/firmware/SmbusPeim.ffs" \
    "build/$arch/firmware/Smbus2Peim.efi build/$arch/firmware/Smbus2Peim.ffs"
done
echo "test image (IA-32 only): build/ia32/firmware/image/smbus-test-image.elf"
