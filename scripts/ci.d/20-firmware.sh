#!/usr/bin/env bash
# The IA-32 firmware build, the one firmware tree (build/ia32) that the host
# and sanitizer stages test, with its figures report and budget check
# printed in the log. (The host stage runs the firmware tests, the emulator
# boots among them, on the same files.)
set -euo pipefail
scripts/firmware.sh
