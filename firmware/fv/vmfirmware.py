#!/usr/bin/env python3
"""Where the virtual-machine firmware keeps its flash image and variable store.

The real-foundation tests, the flash image of `smbusctl --platform pei` and the
tool's variable store all boot the 32-bit virtual-machine firmware that Debian
ships as the package `ovmf-ia32`. Its files are found here, and only here,
from the package's own file list: the code image built for q35 with SMM and
secure boot (4 MiB flash), and the variable store that goes with it.

As a command: `vmfirmware.py code` or `vmfirmware.py vars` prints the path and
exits 0, or prints nothing and exits 1 where the package is not installed.
"""
import subprocess
import sys
from pathlib import Path

PACKAGE = "ovmf-ia32"
# The package's file names end this way; the code image is the one whose
# flash has the secure-boot variable store the q35 machine expects with SMM.
SUFFIXES = {"code": "32_CODE_4M.secboot.fd", "vars": "32_VARS_4M.fd"}


def package_files():
    """The regular files the package installed, or an empty list."""
    try:
        listing = subprocess.run(["dpkg-query", "-L", PACKAGE], capture_output=True, text=True, check=False)
    except OSError:
        return []
    if listing.returncode != 0:
        return []
    return [Path(line) for line in listing.stdout.splitlines() if line.startswith("/") and Path(line).is_file()]


def find(kind):
    """The path of the package's file of this kind ("code" or "vars"), or None."""
    suffix = SUFFIXES[kind]
    matches = sorted(path for path in package_files() if path.name.endswith(suffix))
    return matches[0] if matches else None


def main(argv):
    if len(argv) != 2 or argv[1] not in SUFFIXES:
        print(f"usage: {Path(argv[0]).name} {{{'|'.join(SUFFIXES)}}}", file=sys.stderr)
        return 2
    path = find(argv[1])
    if path is None:
        return 1
    print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
