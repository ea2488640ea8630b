#!/usr/bin/env python3
"""Boots the firmware test image on the emulator's q35 machine and compares
its debug-console output, line by line, with an expected file.

In the expected file a line is matched exactly, except a line starting with
"~ ", whose remainder is a regular expression the whole output line must
match (for figures that change with the build, such as load addresses, or
with the emulator's BIOS, such as the configuration it left). The run must
end through the debug-exit device with value 0 (emulator status 1).

Exit status: 0 pass, 1 fail (also when the image is missing), 77 when the
emulator cannot be run here (CTest then reports the test as skipped).
"""
import argparse
import re
import shutil
import subprocess
import sys
from pathlib import Path

SKIP = 77
EMULATOR = "qemu-system-i386"
MACHINE = Path(__file__).resolve().parents[2] / "firmware" / "image" / "emulator-machine.txt"


def machine_arguments(machine=MACHINE):
    """A machine definition's arguments (by default the test image's machine,
    as every runner of the image uses it)."""
    lines = (line.strip() for line in Path(machine).read_text().splitlines())
    return [line for line in lines if line and not line.startswith("#")]


def emulator_command(image, script):
    command = [EMULATOR, *machine_arguments(), "-kernel", str(image), "-debugcon", "stdio"]
    if script:
        command += ["-initrd", str(script)]
    return command


def matches(expected, actual):
    if expected.startswith("~ "):
        return re.fullmatch(expected[2:], actual) is not None
    return expected == actual


def emulator_unavailable(emulator=EMULATOR):
    """Why the emulator cannot be run here, or None when it can."""
    if shutil.which(emulator) is None:
        return f"{emulator} is not installed"
    try:
        probe = subprocess.run([emulator, "--version"], capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"{emulator} cannot be run: {error}"
    if probe.returncode != 0:
        return f"{emulator} cannot be run: {probe.stderr.decode(errors='replace').strip()}"
    return None


def differences(expected, output):
    """One text per line where output does not match expected."""
    found = []
    for index in range(max(len(output), len(expected))):
        want = expected[index] if index < len(expected) else "<end of output>"
        got = output[index] if index < len(output) else "<end of output>"
        if index >= len(expected) or index >= len(output) or not matches(want, got):
            found.append(f"  line {index + 1}: expected {want!r}\n  {' ' * len(str(index + 1))}        got {got!r}")
    return found


def verdict(expected_path, lines, failures):
    """Prints the outcome of a comparison with an expected file; the exit status."""
    if failures:
        print(f"FAIL: {len(failures)} difference(s) from {expected_path}:")
        print("\n".join(failures[:40]))
        return 1
    print(f"ok: {len(lines)} lines as expected")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--image", required=True)
    parser.add_argument("--expected", required=True)
    parser.add_argument("--script")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()

    image = Path(args.image)
    if not image.is_file():
        print(f"FAIL: test image {image} is missing (build the ia32 firmware first)")
        return 1
    unavailable = emulator_unavailable()
    if unavailable:
        print(f"SKIP: {unavailable}")
        return SKIP

    try:
        run = subprocess.run(emulator_command(image, args.script), capture_output=True, timeout=args.timeout,
                             stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as expired:
        output = (expired.stdout or b"").decode(errors="replace")
        print(output)
        print(f"FAIL: the image did not end within {args.timeout} s")
        return 1
    output = run.stdout.decode(errors="replace").splitlines()
    expected = Path(args.expected).read_text().splitlines()

    failures = differences(expected, output)
    if run.returncode != 1:
        failures.append(f"  emulator exit status {run.returncode}, expected 1 (debug-exit value 0)"
                        + (f"; stderr: {run.stderr.decode(errors='replace').strip()}" if run.stderr else ""))
    print("\n".join(output))
    return verdict(args.expected, output, failures)


if __name__ == "__main__":
    sys.exit(main())
