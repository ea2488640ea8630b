#!/usr/bin/env bash
# Builds the project and shows what it makes: the firmware files of the SMBus
# module and of the SMBus2 adapter for both architectures (read back from the
# files), then the
# module at work on the default simulated platform, through smbusctl: a scan
# of the bus and the memory modules' serial-presence-detect report. Ends
# with what to run next.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2

# The host build makes the tool and the firmware, in one tree per
# architecture (the presets' trees, which every document names): build/ia32
# for an IA-32 PEI phase, build/x64 for a 64-bit one.
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
firmware=build/ia32/firmware
tool=build/default/tools/smbusctl

heading() { printf '\n== %s\n' "$1"; }

for tree in "IA-32 build/ia32/firmware" "X64 build/x64/firmware"; do
  read -r arch files <<<"$tree"
  heading "Firmware files for an $arch PEI phase in $files (read back by firmware/fv/ffs.py summary)"
  python3 firmware/fv/ffs.py summary "$files/SmbusPeim.efi" "$files/SmbusPeim.ffs" \
    "$files/Smbus2Peim.efi" "$files/Smbus2Peim.ffs"
  echo "  (also $files/SmbusPeim-te.ffs: the same module as a TE image, for volumes that keep TE images)"
done

heading "The simulated platform's bus, as '$tool detect' scans it through the module's Execute"
"$tool" detect

heading "The memory modules' SPD EEPROMs at 0x50 and 0x51, as '$tool spd' decodes them"
"$tool" spd

heading "Next"
next() { if [ -n "$2" ]; then printf '  %-60s %s\n' "$1" "$2"; else printf '  %s\n' "$1"; fi; }
next "scripts/test.sh" "every test, the stages at the same time"
next "scripts/firmware.sh" "the firmware report: sizes, stack, image checks"
next "$tool --platform qemu detect" "the module's IA-32 code on the emulator"
next "$tool --platform pei boot" "under the virtual-machine firmware's PEI core"
next "$tool --platform pei --arch x64 boot" "the X64 module under its X64 PEI core"
next "python3 firmware/fv/fvtool.py list FLASH.fd" "a flash image's volumes and files"
next "python3 firmware/fv/fvtool.py add FLASH.fd \\" ""
next "  $firmware/SmbusPeim.ffs -o OUT.fd" "the module into its PEI volume"
next "scripts/release.sh" "the release archive in dist/"
