#!/usr/bin/env python3
"""Figures of a module's IA-32 firmware build, checked against budgets.

Reads the artefacts named in an inputs file (written by firmware/CMake:
report-inputs.txt for the SMBus module, smbus2-report-inputs.txt for the
SMBus2 adapter; optional `title`, `execute` and `indirect` lines name the
module, the member whose stack is measured and what its indirect calls
reach):
the PE32 image, the same image linked at another base, the linker map, the
module's objects linked into one relocatable object without and with the
IA-32 seam, and the per-object stack-usage call graphs (-fcallgraph-info=su).
It also reads the module's firmware file (SmbusPeim.ffs) back and checks it
as a PEI foundation would take it: type, GUID, checksums, state, sections,
dependency expression, the image's alignment. Prints one report and exits
non-zero when a structural check fails or a figure exceeds its budget.
"""
import argparse
import re
import struct
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "fv"))
import ffs  # noqa: E402

IMAGE_FILE_MACHINE_I386 = 0x014C
PE32_MAGIC = 0x010B
SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11
IMAGE_SCN_MEM_WRITE = 0x80000000
IMAGE_SCN_CNT_UNINITIALIZED_DATA = 0x00000080
REL_BASED_ABSOLUTE = 0
REL_BASED_HIGHLOW = 3
ENTRY_SYMBOL = "_ModuleEntryPoint"
EXECUTE_SYMBOL = "SmbusPpiExecute"


class Failure(Exception):
    pass


class PeImage:
    """The parts of a PE32 file the checks need."""

    def __init__(self, path):
        self.path = Path(path)
        data = self.path.read_bytes()
        self.file_size = len(data)
        if data[:2] != b"MZ":
            raise Failure(f"{path}: no DOS header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise Failure(f"{path}: no PE signature")
        (self.machine, sections, _, _, _, optional_size, self.characteristics) = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        self.entry_rva = struct.unpack_from("<I", data, opt + 16)[0]
        self.image_base = struct.unpack_from("<I", data, opt + 28)[0]
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", data, opt + 32)
        self.size_of_image, self.size_of_headers = struct.unpack_from("<II", data, opt + 56)
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        directories = struct.unpack_from("<I", data, opt + 92)[0]
        self.reloc_rva, self.reloc_size = (struct.unpack_from("<II", data, opt + 96 + 8 * 5)
                                           if directories > 5 else (0, 0))
        self.sections = {}
        table = opt + optional_size
        for index in range(sections):
            raw = data[table + 40 * index: table + 40 * (index + 1)]
            name = raw[:8].rstrip(b"\0").decode()
            vsize, va, rsize, roff = struct.unpack_from("<IIII", raw, 8)
            flags = struct.unpack_from("<I", raw, 36)[0]
            self.sections[name] = dict(vsize=vsize, va=va, rsize=rsize, roff=roff, flags=flags)
        # The image as it lies in memory.
        self.memory = bytearray(self.size_of_image)
        for sec in self.sections.values():
            size = min(sec["vsize"], sec["rsize"])
            self.memory[sec["va"]:sec["va"] + size] = data[sec["roff"]:sec["roff"] + size]

    def relocations(self):
        """RVAs of the HIGHLOW base relocations; fails on any other type."""
        sites = []
        offset, end = self.reloc_rva, self.reloc_rva + self.reloc_size
        while offset < end:
            page, size = struct.unpack_from("<II", self.memory, offset)
            if size < 8 or offset + size > end:
                raise Failure(f"{self.path.name}: malformed relocation block at {offset:#x}")
            for pos in range(offset + 8, offset + size, 2):
                entry = struct.unpack_from("<H", self.memory, pos)[0]
                kind, where = entry >> 12, entry & 0xFFF
                if kind == REL_BASED_HIGHLOW:
                    sites.append(page + where)
                elif kind != REL_BASED_ABSOLUTE:
                    raise Failure(f"{self.path.name}: relocation type {kind} at {page + where:#x}")
            offset += size
        return sites


def check_relocations(image, rebased):
    """Every word that differs between two links at different bases must
    carry a base relocation, and every relocated word must differ by the
    difference of the bases."""
    delta = (rebased.image_base - image.image_base) & 0xFFFFFFFF
    sites = set(image.relocations())
    covered = set()
    for site in sites:
        a = struct.unpack_from("<I", image.memory, site)[0]
        b = struct.unpack_from("<I", rebased.memory, site)[0]
        if (b - a) & 0xFFFFFFFF != delta:
            raise Failure(f"relocation at {site:#x} does not move with the image base")
        covered.update(range(site, site + 4))
    uncovered = []
    for name, sec in image.sections.items():
        other = rebased.sections.get(name)
        if other is None or other["va"] != sec["va"] or other["vsize"] != sec["vsize"]:
            raise Failure(f"section {name} differs between the two links")
        for pos in range(sec["va"], sec["va"] + sec["vsize"]):
            if pos not in covered and image.memory[pos] != rebased.memory[pos]:
                uncovered.append(pos)
    if uncovered:
        words = sorted({pos & ~3 for pos in uncovered})
        raise Failure(f"{len(words)} address-dependent word(s) without a base relocation, first at "
                      f"{words[0]:#x}")
    return len(sites)


def check_pe(image, rebased, map_path):
    if image.machine != IMAGE_FILE_MACHINE_I386:
        raise Failure(f"machine {image.machine:#x}, expected {IMAGE_FILE_MACHINE_I386:#x} (i386)")
    if image.magic != PE32_MAGIC:
        raise Failure(f"optional header magic {image.magic:#x}, expected PE32")
    if image.subsystem != SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER:
        raise Failure(f"subsystem {image.subsystem}, expected 11 (EFI boot-service driver)")
    # The relocation comparison comes first: it names what an image without
    # (or with too few) relocations would get wrong.
    count = check_relocations(image, rebased)
    if image.characteristics & 0x0001:
        raise Failure("relocations stripped")
    if image.reloc_size == 0:
        raise Failure("no base relocation directory")
    # ld's PE map shows C symbols without their leading underscore.
    text = Path(map_path).read_text()
    match = re.search(r"^\s+0x([0-9a-f]+)\s+_?" + re.escape(ENTRY_SYMBOL.lstrip("_")) + r"$", text, re.M)
    if not match:
        raise Failure(f"{ENTRY_SYMBOL} not in the map")
    entry = int(match.group(1), 16) - image.image_base
    if image.entry_rva != entry:
        raise Failure(f"entry point {image.entry_rva:#x}, but {ENTRY_SYMBOL} is at {entry:#x}")
    return count


def elf_writable_bytes(path):
    """Allocated, writable sections with a size, from readelf."""
    out = subprocess.run(["readelf", "-W", "-S", str(path)], check=True, capture_output=True, text=True).stdout
    total, names = 0, []
    for line in out.splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s+\S+\s+(\S*)", line)
        if m and "W" in m.group(3) and "A" in m.group(3) and int(m.group(2), 16) > 0:
            total += int(m.group(2), 16)
            names.append(m.group(1))
    return total, names


def undefined(path):
    out = subprocess.run(["nm", "-u", str(path)], check=True, capture_output=True, text=True).stdout
    return sorted(line.split()[-1] for line in out.splitlines() if line.strip())


def parse_callgraphs(objects):
    """Nodes (frames in bytes) and edges from the .ci files beside the objects.
    Local functions are keyed by their file so that two static functions of
    the same name stay apart."""
    frames, edges, labels = {}, {}, {}
    node_re = re.compile(r'^node: \{ title: "([^"]+)" label: "([^"]*)"')
    edge_re = re.compile(r'^edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
    for obj in objects:
        ci = Path(re.sub(r"\.(o|obj)$", ".ci", obj))
        if not ci.exists():
            raise Failure(f"no call graph {ci}")
        local_defined = {}
        raw_edges = []
        for line in ci.read_text().splitlines():
            if m := node_re.match(line):
                title, label = m.groups()
                size = re.search(r"\\n(\d+) bytes \(([^)]*)\)$", label)
                if size:
                    if "dynamic" in size.group(2) and "bounded" not in size.group(2):
                        raise Failure(f"unbounded dynamic stack in {title}")
                    local_defined[title] = int(size.group(1))
                    labels[(obj, title)] = label.split("\\n")[0]
            elif m := edge_re.match(line):
                raw_edges.append(m.groups())
        for title, size in local_defined.items():
            frames[(obj, title)] = size
        for src, dst in raw_edges:
            edges.setdefault((obj, src), []).append(dst)
    return frames, edges, labels


def deepest(start, frames, edges, labels):
    """Deepest stack from a function: its frame plus the deepest callee.
    Indirect calls lead into the foundation or the Stall PPI, whose frames
    are not the module's; every other callee must be one of the module's."""
    by_title = {}
    for key in frames:
        by_title.setdefault(key[1], []).append(key)

    def resolve(obj, title):
        if (obj, title) in frames:
            return (obj, title)
        found = by_title.get(title, [])
        if len(found) != 1:
            raise Failure(f"call to {title}: {'no' if not found else 'ambiguous'} definition")
        return found[0]

    memo = {}

    def depth(key, active):
        if key in memo:
            return memo[key]
        if key in active:
            raise Failure(f"recursion through {key[1]}")
        best, path = 0, []
        for callee in edges.get(key, []):
            if callee == "__indirect_call":
                continue
            got, sub = depth(resolve(key[0], callee), active | {key})
            if got > best:
                best, path = got, sub
        memo[key] = (frames[key] + best, [labels[key].split("(")[0].split()[-1]] + path)
        return memo[key]

    return depth(start, frozenset())


def find_function(frames, labels, name):
    found = [key for key in frames if labels[key].split("(")[0].split()[-1] == name]
    if len(found) != 1:
        raise Failure(f"{name}: {len(found)} definitions in the call graphs")
    return found[0]


def read_inputs(path):
    values = {}
    for line in Path(path).read_text().splitlines():
        if line.strip():
            key, _, rest = line.partition(" ")
            values[key] = rest.strip()
    return values


def read_budgets(path):
    budgets = {}
    for line in Path(path).read_text().splitlines():
        line = line.split("#")[0].strip()
        if line:
            key, value = line.split()
            budgets[key] = int(value)
    return budgets


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("inputs")
    parser.add_argument("--budgets", required=True)
    parser.add_argument("--pe", nargs=2, metavar=("IMAGE", "REBASED"),
                        help="only the structural checks, of this image and its link at another base")
    args = parser.parse_args()
    inputs = read_inputs(args.inputs)

    if args.pe:
        try:
            count = check_pe(PeImage(args.pe[0]), PeImage(args.pe[1]), args.pe[0] + ".map")
            print(f"{args.pe[0]}: ok, {count} base relocations")
            return 0
        except Failure as failure:
            print(f"{args.pe[0]}: FAIL: {failure}")
            return 1

    budgets = read_budgets(args.budgets)
    execute_symbol = inputs.get("execute", EXECUTE_SYMBOL)
    failures = []
    figures = {}
    lines = []
    try:
        image = PeImage(inputs["pe"])
        relocations = check_pe(image, PeImage(inputs["rebased"]), inputs["map"])
        figures["image"] = image.file_size
        figures["text"] = image.sections.get(".text", {}).get("vsize", 0)
        figures["rodata"] = image.sections.get(".rodata", {}).get("vsize", 0)
        pe_writable = sum(sec["vsize"] for sec in image.sections.values()
                          if sec["flags"] & (IMAGE_SCN_MEM_WRITE | IMAGE_SCN_CNT_UNINITIALIZED_DATA))
        elf_writable, elf_names = elf_writable_bytes(inputs["all"])
        figures["data"] = pe_writable + elf_writable
        seam = set(inputs["seam"].split())
        module_undefined = undefined(inputs["module"])
        stray = [name for name in module_undefined if name not in seam]
        all_undefined = undefined(inputs["all"])
        objects = inputs["objects"].split()
        frames, edges, labels = parse_callgraphs(objects)
        entry_depth, entry_path = deepest(find_function(frames, labels, ENTRY_SYMBOL), frames, edges, labels)
        exec_depth, exec_path = deepest(find_function(frames, labels, execute_symbol), frames, edges, labels)
        figures["stack_entry"] = entry_depth
        figures["stack_execute"] = exec_depth
        firmware_file = ffs.check_peim(inputs["ffs"], inputs["ffs_guid"], inputs["ffs_depex"].split(),
                                       inputs["ffs_name"])
        figures["ffs"] = firmware_file["size"]
    except (Failure, OSError, subprocess.CalledProcessError, ffs.FfsError, ffs.pecoff.ImageError) as failure:
        print(f"firmware report: FAIL: {failure}")
        return 1

    def figure(label, key, detail=""):
        budget = budgets.get(key)
        verdict = "no budget" if budget is None else ("ok" if figures[key] <= budget else "OVER BUDGET")
        if budget is None or figures[key] > budget:
            failures.append(f"{key} {figures[key]} (budget {budget})")
        lines.append(f"  {label:<26}{figures[key]:>6} bytes   budget {budget if budget is not None else '-':>6}  "
                     f"{verdict}{detail}")

    print(f"{inputs.get('title', 'SMBus PEI module')}, IA-32 firmware build (gcc -m32 -Os freestanding, ld i386pe)")
    figure("PE32 image (file)", "image", f"   {Path(inputs['pe']).name}")
    figure(".text", "text")
    figure(".rodata", "rodata")
    figure("writable data", "data", "   (must be 0: runs in place from flash)"
           + (f"; in objects: {', '.join(elf_names)}" if elf_names else ""))
    figure("stack from entry", "stack_entry", "   " + " > ".join(entry_path))
    figure("stack from Execute", "stack_execute", "   " + " > ".join(exec_path))
    print("\n".join(lines))
    print(f"  undefined symbols          module objects need: {' '.join(module_undefined) or 'nothing'}; "
          f"with the IA-32 seam: {' '.join(all_undefined) or 'none'}")
    if stray:
        failures.append(f"undefined beyond the platform seam: {' '.join(stray)}")
    if all_undefined:
        failures.append(f"undefined with the seam linked: {' '.join(all_undefined)}")
    if budgets.get("data", 0) != 0:
        failures.append("the writable-data budget must be 0")
    print(f"  PE32                       machine {image.machine:#06x} (i386), PE32, subsystem {image.subsystem} "
          f"(EFI boot-service driver), entry {image.entry_rva:#x} = {ENTRY_SYMBOL}, "
          f"SizeOfImage {image.size_of_image}, {relocations} base relocations "
          f"(every address-dependent word between links at {image.image_base:#x} and "
          f"{PeImage(inputs['rebased']).image_base:#x})")
    figure("firmware file", "ffs", f"   {Path(inputs['ffs']).name}")
    print(lines.pop())
    print("\n".join("  " + line for line in ffs.describe(firmware_file)))
    print("  stack figures: frames from -fstack-usage/-fcallgraph-info, return addresses included; "
          f"indirect calls ({inputs.get('indirect', 'PEI services, PCI configuration and Stall PPIs')}) excluded")
    if failures:
        print("FAIL: " + "; ".join(failures))
        return 1
    print("budgets: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
