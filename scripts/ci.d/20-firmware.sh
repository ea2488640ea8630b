#!/usr/bin/env bash
# The IA-32 firmware build on its own preset, with its figures report and
# budget check printed in the log. (The host stage already ran the firmware
# tests, the emulator runs among them, on the same sources.)
set -euo pipefail
scripts/firmware.sh
