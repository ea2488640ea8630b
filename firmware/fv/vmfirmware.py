#!/usr/bin/env python3
"""Where the virtual-machine firmware keeps its flash images and variable
stores, and which architecture each one's PEI phase runs.

The real-foundation tests, the flash images of `smbusctl --platform pei` and
the tool's variable store boot the virtual-machine firmware that Debian
ships in two packages. Their files are found here, and only here, from the
packages' own file lists:

  ovmf-ia32  package ovmf-ia32: the 32-bit firmware, its PEI phase IA-32; the
             code image built for q35 with SMM and secure boot (4 MiB
             flash) and the variable store that goes with it;
  ovmf       package ovmf, the 2 MiB image: its PEI phase runs in 64-bit
             mode (its PEI modules are PE32+ images for x86-64), and it
             skips an IA-32 module;
  ovmf-4m    package ovmf, the 4 MiB image with SMM and secure boot: 64-bit
             after PEI, but its PEI phase is IA-32, as ovmf-ia32's.

As a command: `vmfirmware.py code [FIRMWARE]` or `vmfirmware.py vars
[FIRMWARE]` (FIRMWARE one of the names above, or ia32 or x64 for the
firmware whose PEI phase runs that architecture; default ovmf-ia32) prints
the path and exits 0, or prints nothing and exits 1 where the package is not
installed.
"""
import subprocess
import sys
from pathlib import Path

# name -> package, how the names of the code image and the variable store
# end (each ending names one file of the package), the architecture of the
# PEI phase, and the emulator that runs it: the 32-bit one for the firmware
# that stays 32-bit, the 64-bit one for a firmware with 64-bit code in any
# phase.
FIRMWARES = {
    "ovmf-ia32": dict(package="ovmf-ia32", code="32_CODE_4M.secboot.fd", vars="32_VARS_4M.fd", pei="ia32",
                      emulator="qemu-system-i386"),
    "ovmf": dict(package="ovmf", code="_CODE.fd", vars="_VARS.fd", pei="x64", emulator="qemu-system-x86_64"),
    "ovmf-4m": dict(package="ovmf", code="_CODE_4M.secboot.fd", vars="_VARS_4M.fd", pei="ia32",
                    emulator="qemu-system-x86_64"),
}
# The firmware each architecture's modules are tested and run under first.
FOR_ARCHITECTURE = {"ia32": "ovmf-ia32", "x64": "ovmf"}
DEFAULT = "ovmf-ia32"
# The package of the default firmware, as the messages name it.
PACKAGE = FIRMWARES[DEFAULT]["package"]


def resolve(firmware):
    """A firmware's name, given by its name or by its PEI architecture."""
    name = FOR_ARCHITECTURE.get(firmware, firmware)
    if name not in FIRMWARES:
        raise KeyError(f"unknown firmware {firmware!r}: one of {', '.join([*FIRMWARES, *FOR_ARCHITECTURE])}")
    return name


def package(firmware=DEFAULT):
    return FIRMWARES[resolve(firmware)]["package"]


def emulator(firmware=DEFAULT):
    return FIRMWARES[resolve(firmware)]["emulator"]


def package_files(name):
    """The regular files the package installed, or an empty list."""
    try:
        listing = subprocess.run(["dpkg-query", "-L", name], capture_output=True, text=True, check=False)
    except OSError:
        return []
    if listing.returncode != 0:
        return []
    return [Path(line) for line in listing.stdout.splitlines() if line.startswith("/") and Path(line).is_file()]


def find(kind, firmware=DEFAULT):
    """The path of the firmware's file of this kind ("code" or "vars"), or
    None where its package is not installed."""
    facts = FIRMWARES[resolve(firmware)]
    matches = sorted(path for path in package_files(facts["package"]) if path.name.endswith(facts[kind]))
    return matches[0] if matches else None


def main(argv):
    if len(argv) not in (2, 3) or argv[1] not in ("code", "vars"):
        print(f"usage: {Path(argv[0]).name} {{code|vars}} [{'|'.join([*FIRMWARES, *FOR_ARCHITECTURE])}]",
              file=sys.stderr)
        return 2
    try:
        path = find(argv[1], argv[2] if len(argv) == 3 else DEFAULT)
    except KeyError as error:
        print(f"{Path(argv[0]).name}: {error.args[0]}", file=sys.stderr)
        return 2
    if path is None:
        return 1
    print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
