#!/usr/bin/env bash
# Boots the firmware test image on the emulator's q35 machine and prints its
# debug-console output on stdout.
#   scripts/run-test-image.sh [IMAGE] [SCRIPT]
# IMAGE defaults to build/ia32/firmware/image/smbus-test-image.elf (built by
# scripts/firmware.sh); SCRIPT, a file of requests, selects the script mode
# (firmware/README.md, Script mode). Exit status: 0 when the image finished (it
# ended through the debug-exit device with value 0), 1 when it ended with a
# fatal error or otherwise (reset, crash), 2 when the emulator is missing.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
image=${1:-$root/build/ia32/firmware/image/smbus-test-image.elf}
script=${2:-}
emulator=qemu-system-i386
command -v "$emulator" >/dev/null || { echo "run-test-image: $emulator not installed" >&2; exit 2; }
[ -f "$image" ] || { echo "run-test-image: no image $image" >&2; exit 1; }

# The machine: firmware/image/emulator-machine.txt, one argument a line.
mapfile -t args < <(sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' "$root/firmware/image/emulator-machine.txt" |
                    grep -v -e '^#' -e '^$')
args+=(-kernel "$image" -debugcon stdio)
[ -n "$script" ] && args+=(-initrd "$script")
timeout 60 "$emulator" "${args[@]}" </dev/null
status=$?
# The debug-exit device makes the emulator exit with value * 2 + 1.
[ $status -eq 1 ] && exit 0
exit 1
