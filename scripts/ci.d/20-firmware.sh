#!/usr/bin/env bash
# The firmware builds, IA-32 and X64, each in its one tree (build/ia32 and
# build/x64) that the host and sanitizer stages test, with their figures
# reports, side by side too, and budget checks printed in the log. (The host
# stage runs the firmware tests, the emulator boots among them, on the same
# files.)
set -euo pipefail
scripts/firmware.sh
