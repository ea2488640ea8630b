#!/usr/bin/env bash
# Builds the IA-32 firmware artefacts (build/ia32/firmware: SmbusPeim.efi,
# the PE32 module image, and image/smbus-test-image.elf, the multiboot test
# image for the emulator's q35 machine) and prints the figures report; fails
# when a figure exceeds firmware/budgets.txt or a PE32 check fails.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset ia32 >/dev/null
cmake --build --preset ia32 >/dev/null
python3 firmware/report.py build/ia32/firmware/report-inputs.txt --budgets firmware/budgets.txt
echo
python3 firmware/report.py build/ia32/firmware/smbus2-report-inputs.txt --budgets firmware/smbus2-budgets.txt
echo "artefacts: build/ia32/firmware/SmbusPeim.efi build/ia32/firmware/Smbus2Peim.efi build/ia32/firmware/image/smbus-test-image.elf"
