#!/usr/bin/env python3
"""Checks a release archive as a user receives it.

Unpacks dist/smbus-peim-VERSION.tar.gz into a temporary folder and checks:
one top folder named for the archive and the project's version; every member
owned by 0:0, stamped with one time, with mode 0644, or 0755 for folders and
the tool; the listing (for each architecture's firmware folder the five
firmware files, the public headers as in include/, the installed tool, its
manual page and completion, README.md and CHANGELOG.md as in the tree);
SHA256SUMS naming every other file once, each sum right; every firmware file
read back with the project's reader (firmware/fv/ffs.py, firmware/fv/pecoff.py)
with the module's file GUID and name, and each .efi the image inside its
.ffs; the headers compiled as C99, C11 and C++ (tests/firmware/check-c-headers.sh). Then it corrupts a copy (one byte of a firmware file) and requires the
check to find it.

    check_release.py ARCHIVE
"""
import hashlib
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "firmware" / "fv"))
import ffs  # noqa: E402
import pecoff  # noqa: E402

FIRMWARE_FILES = ["Smbus2Peim.efi", "Smbus2Peim.ffs", "SmbusPeim-te.ffs", "SmbusPeim.efi", "SmbusPeim.ffs"]
MACHINES = {"ia32": 0x014C, "x64": 0x8664}
SMBUS_PEIM_FILE_GUID = "DD66C7B9-D4B0-42EB-BC45-070A9C716214"
SMBUS2_PEIM_FILE_GUID = "F3E0BC0E-24AC-4B2E-8C3D-5B23EA97D841"
INSTALLED = ["bin/smbusctl", "share/bash-completion/completions/smbusctl", "share/man/man1/smbusctl.1"]


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(smbus_peim VERSION ([0-9.]+)", text).group(1)


def check_members(archive, name):
    problems = []
    with tarfile.open(archive, "r:gz") as tar:
        members = tar.getmembers()
    times = {member.mtime for member in members}
    if len(times) != 1:
        problems.append(f"{len(times)} different time stamps")
    for member in members:
        if member.name != name and not member.name.startswith(name + "/"):
            problems.append(f"{member.name} outside {name}/")
        if (member.uid, member.gid) != (0, 0):
            problems.append(f"{member.name} owned by {member.uid}:{member.gid}")
        executable = member.isdir() or member.name == f"{name}/bin/smbusctl"
        if member.mode != (0o755 if executable else 0o644):
            problems.append(f"{member.name} has mode {member.mode:o}")
        if not (member.isdir() or member.isfile()):
            problems.append(f"{member.name} is neither a file nor a folder")
    return problems


def check_tree(top):
    """Everything a user relies on in the unpacked folder; the problems found."""
    problems = []
    files = sorted(str(path.relative_to(top)) for path in top.rglob("*") if path.is_file())
    arches = sorted(path.name for path in (top / "firmware").iterdir()) if (top / "firmware").is_dir() else []
    if "ia32" not in arches:
        problems.append("no firmware/ia32")
    expected = sorted([f"firmware/{arch}/{file}" for arch in arches for file in FIRMWARE_FILES] +
                      [f"include/{path.name}" for path in (ROOT / "include").glob("*.h")] +
                      INSTALLED + ["README.md", "CHANGELOG.md", "SHA256SUMS"])
    if files != expected:
        problems.append(f"listing: extra {sorted(set(files) - set(expected))}, missing {sorted(set(expected) - set(files))}")
    for source in ["README.md", "CHANGELOG.md"] + [f"include/{path.name}" for path in (ROOT / "include").glob("*.h")]:
        if (top / source).is_file() and (top / source).read_bytes() != (ROOT / source).read_bytes():
            problems.append(f"{source} differs from the tree's")

    sums = {}
    for line in (top / "SHA256SUMS").read_text().splitlines() if (top / "SHA256SUMS").is_file() else []:
        digest, _, path = line.partition("  ")
        if path in sums:
            problems.append(f"SHA256SUMS names {path} twice")
        sums[path] = digest
    if sorted(sums) != [file for file in files if file != "SHA256SUMS"]:
        problems.append("SHA256SUMS does not name exactly the other files")
    for path, digest in sums.items():
        if (top / path).is_file() and hashlib.sha256((top / path).read_bytes()).hexdigest() != digest:
            problems.append(f"{path}: SHA-256 does not match SHA256SUMS")
    # The sums as a user checks them.
    result = subprocess.run(["sha256sum", "--check", "--quiet", "SHA256SUMS"], cwd=top, capture_output=True, text=True,
                            check=False)
    if result.returncode != 0:
        problems.append(f"sha256sum --check: {result.stdout.strip()} {result.stderr.strip()}")

    for arch in arches:
        folder = top / "firmware" / arch
        for stem, guid, kinds in [("SmbusPeim", SMBUS_PEIM_FILE_GUID, {"SmbusPeim.ffs": "pe32", "SmbusPeim-te.ffs": "te"}),
                                  ("Smbus2Peim", SMBUS2_PEIM_FILE_GUID, {"Smbus2Peim.ffs": "pe32"})]:
            efi = folder / f"{stem}.efi"
            try:
                image = pecoff.PeImage(efi)
                if image.machine != MACHINES.get(arch):
                    problems.append(f"{efi.relative_to(top)}: machine {image.machine:#06x}")
                image.relocations()
            except (pecoff.ImageError, OSError) as error:
                problems.append(f"{efi.relative_to(top)}: {error}")
            for file, kind in kinds.items():
                try:
                    facts = ffs.check_peim(folder / file, expect_guid=guid, expect_name=stem)
                    if facts["image_kind"] != kind:
                        problems.append(f"firmware/{arch}/{file}: a {facts['image_kind']} image, expected {kind}")
                    if kind == "pe32" and efi.is_file() and efi.read_bytes() not in (folder / file).read_bytes():
                        problems.append(f"firmware/{arch}/{file} does not hold {stem}.efi")
                except (ffs.FfsError, pecoff.ImageError, OSError) as error:
                    problems.append(f"firmware/{arch}/{file}: {error}")

    # The headers as a C module includes them, from the archive.
    result = subprocess.run(["bash", str(ROOT / "tests" / "firmware" / "check-c-headers.sh"), str(top / "include")],
                            capture_output=True, text=True, check=False)
    if result.returncode != 0:
        problems.append(f"include/ does not compile as the public headers must: {result.stdout.strip()}")

    tool = top / "bin" / "smbusctl"
    result = subprocess.run([str(tool), "-V"], capture_output=True, text=True, check=False)
    if result.stdout != f"smbusctl {project_version()}\n":
        problems.append(f"bin/smbusctl -V printed {result.stdout!r}")
    return problems


def main():
    archive = Path(sys.argv[1])
    name = f"smbus-peim-{project_version()}"
    problems = []
    if archive.name != f"{name}.tar.gz":
        problems.append(f"the archive is {archive.name}, expected {name}.tar.gz")
    problems += check_members(archive, name)
    with tempfile.TemporaryDirectory() as work:
        with tarfile.open(archive, "r:gz") as tar:
            if hasattr(tarfile, "data_filter"):
                tar.extractall(work, filter="data")
            else:
                tar.extractall(work)
        top = Path(work) / name
        problems += check_tree(top)
        # The check must find a corrupted firmware file.
        corrupt = Path(work) / "corrupt"
        shutil.copytree(top, corrupt)
        victim = corrupt / "firmware" / "ia32" / "SmbusPeim.ffs"
        data = bytearray(victim.read_bytes())
        data[len(data) // 2] ^= 0x01
        victim.write_bytes(data)
        found = check_tree(corrupt)
        if not any("SmbusPeim.ffs" in problem for problem in found):
            problems.append("a corrupted SmbusPeim.ffs went unnoticed")
    for problem in problems:
        print(f"FAIL: {problem}")
    if not problems:
        with tarfile.open(archive, "r:gz") as tar:
            count = sum(1 for member in tar.getmembers() if member.isfile())
        print(f"release {archive}: {count} files, sums, listing and firmware files: ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
