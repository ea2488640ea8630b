#!/usr/bin/env python3
"""The module under a PEI foundation nobody here wrote: injects firmware
files into the PEI volume of the virtual-machine firmware (--firmware: by
default the package ovmf-ia32's, whose PEI phase is IA-32; ovmf for the
2 MiB image of the package ovmf, whose PEI phase is X64; ovmf-4m for that
package's 4 MiB image, whose PEI phase is IA-32) with the project's volume
tool, boots the result on the emulator's q35 machine (the emulator the
firmware needs, vmfirmware.py says which) and compares what the injected modules print on the
debug console (I/O 0x402, DEBUG_PORT of firmware/companions/DebugPort.h)
with an expected file, line by line (a line starting with "~ " is a regular
expression, as for run_emulator.py).

That firmware is a release build that prints nothing itself; the boot goes
on into its shell, so the run ends as soon as the expected number of lines
is in (or at the timeout) and the emulator is stopped.

With --negative the same image runs on a machine given --machine-options
(smbus=off: no SMBus function) and passes only when the modules ran to their
end lines and printed none of the expected lines that report a successful
transfer ("EFI_SUCCESS," followed by a length or data).

Exit status: 0 pass, 1 fail, 77 when the emulator or the firmware package
is not there to run (CTest reports the test as skipped).
"""
import argparse
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[1] / "firmware" / "fv"))
import fvtool  # noqa: E402
import vmfirmware  # noqa: E402
from run_emulator import SKIP, differences, emulator_unavailable, machine_arguments, verdict  # noqa: E402

END_MARK = "end: done"


PEI_MACHINE = HERE.parents[1] / "firmware" / "companions" / "emulator-machine.txt"
# The port the companion modules print on, as their header defines it.
DEBUG_PORT = re.search(r"^#define DEBUG_PORT (0x[0-9A-Fa-f]+)$",
                       (HERE.parents[1] / "firmware" / "companions" / "DebugPort.h").read_text(), re.M).group(1)


def emulator_command(emulator, code, variables, log, machine_options):
    """The virtual-machine firmware's machine, as smbusctl --platform pei runs
    it, with this run's own extras: the log of the debug console at the port
    the companion modules print on, and machine options (a second -machine,
    merged by the emulator into the definition's)."""
    machine = [argument.replace("{code}", str(code)).replace("{variables}", str(variables))
               for argument in machine_arguments(PEI_MACHINE)]
    command = [emulator, *machine, "-debugcon", f"file:{log}", "-global", f"isa-debugcon.iobase={DEBUG_PORT}"]
    if machine_options:
        command += ["-machine", machine_options]
    return command


def boot(emulator, image, variables, log, machine_options, lines_wanted, ends_wanted, timeout):
    """Runs the emulator until lines_wanted lines (or ends_wanted end lines)
    are in the log, or the timeout. Returns (lines, seconds, failure)."""
    command = emulator_command(emulator, image, variables, log, machine_options)
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    failure = None
    try:
        while True:
            text = log.read_text(errors="replace") if log.exists() else ""
            lines = text.splitlines()
            complete = text.endswith("\n")
            ends = sum(line.endswith(END_MARK) for line in lines)
            if complete and (len(lines) >= lines_wanted or (ends_wanted and ends >= ends_wanted)):
                break
            if process.poll() is not None:
                failure = (f"the emulator ended (status {process.returncode}) before the lines were in: "
                           f"{process.stderr.read().decode(errors='replace').strip()}")
                break
            if time.monotonic() - started > timeout:
                failure = f"the lines were not in within {timeout:.0f} s"
                break
            time.sleep(0.05)
    finally:
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    lines = log.read_text(errors="replace").splitlines() if log.exists() else []
    return lines, time.monotonic() - started, failure


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--inject", required=True, help="file listing the firmware files to add, one a line")
    parser.add_argument("--apriori", help="a-priori list for the volume tool (names or GUIDs, comma-separated)")
    parser.add_argument("--expected", required=True)
    parser.add_argument("--machine-options", default="")
    parser.add_argument("--negative", action="store_true")
    parser.add_argument("--firmware", default=vmfirmware.DEFAULT,
                        help="the virtual-machine firmware to boot: " + ", ".join(vmfirmware.FIRMWARES)
                        + f" (default {vmfirmware.DEFAULT})")
    parser.add_argument("--timeout", type=float, default=45)
    args = parser.parse_args()

    files = [Path(line.strip()) for line in Path(args.inject).read_text().splitlines() if line.strip()]
    missing = [str(path) for path in files if not path.is_file()]
    if missing:
        print(f"FAIL: firmware files missing (build the ia32 firmware first): {' '.join(missing)}")
        return 1
    try:
        emulator = vmfirmware.emulator(args.firmware)
    except KeyError as error:
        print(f"FAIL: {error.args[0]}")
        return 1
    unavailable = emulator_unavailable(emulator)
    if unavailable:
        print(f"SKIP: {unavailable}")
        return SKIP
    FIRMWARE_CODE, FIRMWARE_VARS = vmfirmware.find("code", args.firmware), vmfirmware.find("vars", args.firmware)
    if FIRMWARE_CODE is None or FIRMWARE_VARS is None:
        print(f"SKIP: the virtual-machine firmware {args.firmware} (package {vmfirmware.package(args.firmware)}) "
              "is not installed")
        return SKIP

    expected = Path(args.expected).read_text().splitlines()
    with tempfile.TemporaryDirectory(prefix="real-foundation-") as work:
        work = Path(work)
        started = time.monotonic()
        data = bytearray(FIRMWARE_CODE.read_bytes())
        try:
            report = fvtool.add_files(data, FIRMWARE_CODE.name, [(path.name, path.read_bytes()) for path in files],
                                      args.apriori.split(",") if args.apriori else None)
        except (fvtool.FvError, fvtool.ffs.FfsError, fvtool.pecoff.ImageError) as error:
            print(f"FAIL: the volume tool refused: {error}")
            return 1
        image = work / "code.fd"
        image.write_bytes(bytes(data))
        variables = work / "vars.fd"
        shutil.copyfile(FIRMWARE_VARS, variables)
        print("\n".join(report))
        print(f"image built in {time.monotonic() - started:.1f} s")
        ends = sum(line.endswith(END_MARK) for line in expected)
        lines, seconds, failure = boot(emulator, image, variables, work / "debug.log", args.machine_options,
                                       len(expected) if not args.negative else 10 ** 6, ends, args.timeout)
    print("\n".join(lines))
    print(f"booted: {len(lines)} lines in {seconds:.1f} s")

    if args.negative:
        reported = [line for line in expected if "EFI_SUCCESS," in line]
        seen = [line for line in reported if line in lines]
        ran = sum(line.endswith(END_MARK) for line in lines)
        if failure or ran < ends:
            print(f"FAIL: the modules did not run to their end ({ran} of {ends} end lines): {failure or ''}")
            return 1
        if seen:
            print(f"FAIL: the machine without the function printed {len(seen)} expected transfer line(s), first: "
                  f"{seen[0]!r}")
            return 1
        print(f"ok: none of the {len(reported)} successful-transfer lines printed; the modules ran to their end")
        return 0

    found = differences(expected, lines)
    if failure:
        found.append(f"  {failure}")
    return verdict(args.expected, lines, found)


if __name__ == "__main__":
    sys.exit(main())
