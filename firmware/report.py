#!/usr/bin/env python3
"""Figures of a module's firmware build, IA-32 or x86-64, checked against
budgets.

Reads the artefacts named in an inputs file (written by firmware/CMake:
report-inputs.txt for the SMBus module, smbus2-report-inputs.txt for the
SMBus2 adapter; the `arch` line, ia32 or x64, says which build it is, and
optional `title`, `execute` and `indirect` lines name the module, the member
whose stack is measured and what its indirect calls reach):
the PE32 (IA-32) or PE32+ (x86-64) image, the same image linked at another
base, the linker map, the module's objects linked into one relocatable object
without and with the platform seam, and the per-object stack-usage call
graphs (-fcallgraph-info=su).
It also reads the module's firmware file (SmbusPeim.ffs) back and checks it
as a PEI foundation would take it: type, GUID, checksums, state, sections,
dependency expression, the image's alignment. Prints one report and exits
non-zero when a structural check fails or a figure exceeds its budget.

    report.py INPUTS --budgets BUDGETS        one build's report
    report.py --side-by-side IA32 X64         both builds' figures in two
                                              columns (each a pair INPUTS
                                              BUDGETS, joined by a comma)
"""
import argparse
import re
import struct
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, str(Path(__file__).resolve().parent / "fv"))
import ffs  # noqa: E402
from pecoff import (IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_X64, MACHINES,  # noqa: E402
                    SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER, TE_HEADER_SIZE, WORD_FORMATS, PeImage, TeImage, relocated)
from pecoff import ImageError as Failure  # noqa: E402  (the image reader's error, and the report's own)

IMAGE_SCN_MEM_WRITE = 0x80000000
IMAGE_SCN_CNT_UNINITIALIZED_DATA = 0x00000080
ENTRY_SYMBOL = "_ModuleEntryPoint"
EXECUTE_SYMBOL = "SmbusPpiExecute"
# Where the TE and PE32 images are both relocated to be compared: an address
# of the kind a PEI firmware volume executes in place from.
COMPARE_BASE = 0x00820000
# Each build's machine, and the words of its report's heading.
ARCHITECTURES = {
    "ia32": dict(machine=IMAGE_FILE_MACHINE_I386, title="IA-32", tools="gcc -m32 -Oz freestanding, ld i386pe"),
    "x64": dict(machine=IMAGE_FILE_MACHINE_X64, title="X64", tools="gcc -m64 -fpie -Oz freestanding, ld i386pep"),
}
# Sections of an ELF object that are allocated and writable but hold no
# writable data here: position-independent code keeps its read-only data
# that holds addresses (the templates' function pointers, the GUIDs'
# addresses) in .data.rel.ro, writable only so that a dynamic loader can
# relocate it. The linker script places it in the image's read-only .text,
# the image's base relocations name its words, and nothing writes it at run
# time; whether the image's own sections are writable is checked apart.
RELOCATED_READ_ONLY = re.compile(r"^\.data\.rel\.ro(\..*)?$")


def check_relocations(image, rebased):
    """Every word that differs between two links at different bases must
    carry a base relocation, and every relocated word must differ by the
    difference of the bases."""
    sites = image.relocations()
    covered = set()
    for site, width in sites.items():
        word = WORD_FORMATS[width]
        a = struct.unpack_from(word, image.memory, site)[0]
        b = struct.unpack_from(word, rebased.memory, site)[0]
        if (b - a) % (1 << (8 * width)) != (rebased.image_base - image.image_base) % (1 << (8 * width)):
            raise Failure(f"relocation at {site:#x} does not move with the image base")
        covered.update(range(site, site + width))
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


def check_pe(image, rebased, map_path, arch="ia32"):
    machine = ARCHITECTURES[arch]["machine"]
    if image.machine != machine:
        raise Failure(f"machine {image.machine:#x}, expected {machine:#x} ({MACHINES[machine]['name']})")
    if image.magic != MACHINES[machine]["magic"]:
        raise Failure(f"optional header magic {image.magic:#x}, expected {MACHINES[machine]['form']}")
    if image.subsystem != SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER:
        raise Failure(f"subsystem {image.subsystem}, expected 11 (EFI boot-service driver)")
    # The relocation comparison comes first: it names what an image without
    # (or with too few) relocations would get wrong.
    count = check_relocations(image, rebased)
    if image.characteristics & 0x0001:
        raise Failure("relocations stripped")
    # No relocation directory is right only for an image in which the two
    # links found no address-dependent word (position-independent code).
    if image.reloc_size == 0 and count:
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


def check_te(te, te_rebased, pe):
    """The TE image against the PE32 image it was made from: the same machine,
    subsystem, entry point, code base, link address and relocation directory,
    a StrippedSize that puts the section table right after the TE header, its
    own relocations moving exactly the address-dependent words, and, both
    relocated so that RVA 0 lies at COMPARE_BASE, the same bytes in every
    section."""
    if te.machine != pe.machine or te.subsystem != pe.subsystem:
        raise Failure(f"TE machine {te.machine:#x} subsystem {te.subsystem}, the PE32 image has "
                      f"{pe.machine:#x} and {pe.subsystem}")
    if te.stripped_size != pe.section_table:
        raise Failure(f"TE StrippedSize {te.stripped_size}, but the PE32 section table starts at {pe.section_table}")
    for label, got, want in (("entry point", te.entry_rva, pe.entry_rva), ("BaseOfCode", te.base_of_code,
                             pe.base_of_code), ("ImageBase", te.image_base, pe.image_base),
                             ("relocation directory", (te.reloc_rva, te.reloc_size), (pe.reloc_rva, pe.reloc_size))):
        if got != want:
            raise Failure(f"TE {label} {got}, the PE32 image has {want}")
    if te.sections.keys() != pe.sections.keys():
        raise Failure(f"TE sections {' '.join(te.sections)}, the PE32 image has {' '.join(pe.sections)}")
    count = check_relocations(te, te_rebased)
    te_memory = relocated(te.memory, te.relocations(), COMPARE_BASE - te.image_base)
    pe_memory = relocated(pe.memory, pe.relocations(), COMPARE_BASE - pe.image_base)
    for name, sec in pe.sections.items():
        window = slice(sec["va"], sec["va"] + sec["vsize"])
        if te_memory[window] != pe_memory[window]:
            raise Failure(f"section {name} of the relocated TE image differs from the relocated PE32 image")
    return count


def map_input_bytes(map_path, section):
    """Bytes that the input sections named section (.rodata and its kin)
    contribute, from the linker map."""
    total = 0
    for match in re.finditer(r"^ " + re.escape(section) + r"(?:\.\S*)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s",
                             Path(map_path).read_text(), re.M):
        total += int(match.group(1), 16)
    return total


def elf_writable_bytes(path):
    """Allocated, writable sections with a size, from readelf."""
    out = subprocess.run(["readelf", "-W", "-S", str(path)], check=True, capture_output=True, text=True).stdout
    total, names = 0, []
    for line in out.splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s+\S+\s+(\S*)", line)
        if (m and "W" in m.group(3) and "A" in m.group(3) and int(m.group(2), 16) > 0
                and not RELOCATED_READ_ONLY.match(m.group(1))):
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


def measure(inputs):
    """Every check and figure of one build, from its inputs file's values:
    (figures, facts) where facts holds what the report's lines describe.
    Raises Failure (or the reader's and tools' errors) on a failed check."""
    arch = inputs.get("arch", "ia32")
    if arch not in ARCHITECTURES:
        raise Failure(f"arch {arch}: expected one of {', '.join(ARCHITECTURES)}")
    execute_symbol = inputs.get("execute", EXECUTE_SYMBOL)
    figures, facts = {}, dict(arch=arch)
    image = PeImage(inputs["pe"])
    rebased = PeImage(inputs["rebased"])
    facts.update(image=image, rebased=rebased, relocations=check_pe(image, rebased, inputs["map"], arch))
    figures["image"] = image.file_size
    # .text up to the base relocations where the compact step put them
    # at its end (their 32-bit alignment included), or all of it when the
    # image has none. It holds the code and the read-only data.
    text = image.sections.get(".text", {"va": 0, "vsize": 0})
    facts["relocations_at"] = next((name for name, sec in image.sections.items()
                                    if sec["va"] <= image.reloc_rva < sec["va"] + sec["vsize"]), None)
    figures["text"] = image.reloc_rva - text["va"] if facts["relocations_at"] == ".text" else text["vsize"]
    # The read-only data: .rodata and, in position-independent code, the
    # read-only data that holds addresses.
    facts["rodata"] = map_input_bytes(inputs["map"], ".rodata") + map_input_bytes(inputs["map"], ".data.rel.ro")
    # The instructions alone: what the compiler's .text input sections
    # bring into the image's .text.
    figures["code"] = map_input_bytes(inputs["map"], ".text")
    te = TeImage(inputs["te"])
    facts.update(te=te, te_relocations=check_te(te, TeImage(inputs["te_rebased"]), image))
    figures["te"] = te.file_size
    pe_writable = sum(sec["vsize"] for sec in image.sections.values()
                      if sec["flags"] & (IMAGE_SCN_MEM_WRITE | IMAGE_SCN_CNT_UNINITIALIZED_DATA))
    elf_writable, elf_names = elf_writable_bytes(inputs["all"])
    image_writable, image_names = elf_writable_bytes(inputs["image_object"])
    figures["data"] = pe_writable + elf_writable + image_writable
    facts["writable_names"] = elf_names + image_names
    seam = set(inputs["seam"].split())
    facts["module_undefined"] = undefined(inputs["module"])
    facts["stray"] = [name for name in facts["module_undefined"] if name not in seam]
    facts["all_undefined"] = undefined(inputs["all"])
    frames, edges, labels = parse_callgraphs(inputs["objects"].split())
    figures["stack_entry"], facts["entry_path"] = deepest(find_function(frames, labels, ENTRY_SYMBOL), frames, edges,
                                                          labels)
    figures["stack_execute"], facts["exec_path"] = deepest(find_function(frames, labels, execute_symbol), frames,
                                                           edges, labels)
    facts["firmware_file"] = ffs.check_peim(inputs["ffs"], inputs["ffs_guid"], inputs["ffs_depex"].split(),
                                            inputs["ffs_name"])
    figures["ffs"] = facts["firmware_file"]["size"]
    return figures, facts


# The figures in the order the reports print them, with their labels.
FIGURES = [("image", "PE32(+) image (file)"), ("te", "TE image (file)"), (".text", ".text"), ("code", "code"),
           ("data", "writable data"), ("stack_entry", "stack from entry"), ("stack_execute", "stack from Execute"),
           ("ffs", "firmware file")]


def verdict(value, budget):
    return "no budget" if budget is None else ("ok" if value <= budget else "OVER BUDGET")


def report(inputs, budgets):
    """One build's report, printed; its exit status."""
    try:
        figures, facts = measure(inputs)
    except (Failure, OSError, subprocess.CalledProcessError, ffs.FfsError) as failure:
        print(f"firmware report: FAIL: {failure}")
        return 1
    arch = ARCHITECTURES[facts["arch"]]
    image, te = facts["image"], facts["te"]
    form = MACHINES[image.machine]["form"]
    failures, lines = [], []

    def figure(label, key, detail=""):
        budget = budgets.get(key)
        if budget is None or figures[key] > budget:
            failures.append(f"{key} {figures[key]} (budget {budget})")
        lines.append(f"  {label:<26}{figures[key]:>6} bytes   budget {budget if budget is not None else '-':>6}  "
                     f"{verdict(figures[key], budget)}{detail}")

    sections = ", ".join(image.sections)
    rodata, relocations_at = facts["rodata"], facts["relocations_at"]
    print(f"{inputs.get('title', 'SMBus PEI module')}, {arch['title']} firmware build ({arch['tools']}, "
          "peimage.py)")
    figure(f"{form} image (file)", "image", f"   {Path(inputs['pe']).name}")
    figure("TE image (file)", "te", f"   {Path(inputs['te']).name}")
    text_detail = (f"   code and read-only data ({rodata} bytes of it read-only data)"
                   + (f", then the {image.reloc_size} bytes of base relocations" if relocations_at == ".text" else "")
                   + f"; sections: {sections}")
    figure(".text", "text", text_detail)
    figure("code", "code", "   the instructions alone, the compiler's .text input sections")
    figure("writable data", "data", "   (must be 0: runs in place from flash)"
           + (f"; in objects: {', '.join(facts['writable_names'])}" if facts["writable_names"] else ""))
    figure("stack from entry", "stack_entry", "   " + " > ".join(facts["entry_path"]))
    figure("stack from Execute", "stack_execute", "   " + " > ".join(facts["exec_path"]))
    print("\n".join(lines))
    print(f"  undefined symbols          module objects need: {' '.join(facts['module_undefined']) or 'nothing'}; "
          f"with the {arch['title']} seam: {' '.join(facts['all_undefined']) or 'none'}")
    if facts["stray"]:
        failures.append(f"undefined beyond the platform seam: {' '.join(facts['stray'])}")
    if facts["all_undefined"]:
        failures.append(f"undefined with the seam linked: {' '.join(facts['all_undefined'])}")
    if budgets.get("data", 0) != 0:
        failures.append("the writable-data budget must be 0")
    kinds = sorted({{4: "HIGHLOW", 8: "DIR64"}[width] for width in image.relocations().values()})
    links = f"between links at {image.image_base:#x} and {facts['rebased'].image_base:#x}"
    relocations = (f"{', '.join(kinds)}; every address-dependent word {links}" if kinds
                   else f"none needed: no word differs {links}")
    print(f"  {form:<27}machine {image.machine:#06x} ({MACHINES[image.machine]['name']}), {form}, subsystem "
          f"{image.subsystem} (EFI boot-service driver), entry {image.entry_rva:#x} = {ENTRY_SYMBOL}, "
          f"SizeOfImage {image.size_of_image}, {facts['relocations']} base relocations ({relocations})")
    print("  layout                     one section, .text: code, read-only data and base relocations together; "
          "the image keeps no writable data and runs in place, so a section of its own for the read-only data would "
          "only add a section header and the padding to its alignment")
    print(f"  TE                         StrippedSize {te.stripped_size} (header {TE_HEADER_SIZE}), "
          f"entry {te.entry_rva:#x}, ImageBase {te.image_base:#x}, {facts['te_relocations']} base relocations; "
          f"relocated to {COMPARE_BASE:#x} it equals the relocated {form} image section by section")
    figure("firmware file", "ffs", f"   {Path(inputs['ffs']).name}")
    print(lines.pop())
    print("\n".join("  " + line for line in ffs.describe(facts["firmware_file"])))
    print("  stack figures: frames from -fstack-usage/-fcallgraph-info, return addresses included; "
          f"indirect calls ({inputs.get('indirect', 'PEI services, PCI configuration and Stall PPIs')}) excluded")
    if failures:
        print("FAIL: " + "; ".join(failures))
        return 1
    print("budgets: ok")
    return 0


def side_by_side(builds):
    """The figures of several builds of one module in columns, each against
    its own budget; builds is a list of (inputs, budgets). Its exit status:
    non-zero when a build fails a check or a budget."""
    columns, status = [], 0
    for inputs, budgets in builds:
        try:
            figures, facts = measure(inputs)
        except (Failure, OSError, subprocess.CalledProcessError, ffs.FfsError) as failure:
            print(f"firmware report: FAIL: {failure}")
            return 1
        if facts["stray"] or facts["all_undefined"]:
            print(f"firmware report: FAIL: {ARCHITECTURES[facts['arch']]['title']}: undefined beyond the platform "
                  f"seam: {' '.join(facts['stray'] + facts['all_undefined'])}")
            status = 1
        columns.append((ARCHITECTURES[facts["arch"]]["title"], figures, budgets))
    title = builds[0][0].get("title", "SMBus PEI module")
    print(f"{title}: " + " and ".join(name for name, _, _ in columns) + " side by side (bytes, budget, verdict)")
    print(f"  {'':<22}" + "".join(f"{name:>19}{'':9}" for name, _, _ in columns).rstrip())
    for key, label in FIGURES:
        key = key.lstrip(".")
        cells = []
        for _, figures, budgets in columns:
            budget = budgets.get(key)
            if budget is None or figures[key] > budget:
                status = 1
            cells.append(f"{figures[key]:>6} / {budget if budget is not None else '-':>6}  {verdict(figures[key], budget):<11}")
        print((f"  {label:<22}" + "".join(f"{cell:>28}" for cell in cells)).rstrip())
    print("budgets: ok" if status == 0 else "FAIL: a check failed or a figure is over its budget")
    return status


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("inputs", nargs="?")
    parser.add_argument("--budgets")
    parser.add_argument("--pe", nargs=2, metavar=("IMAGE", "REBASED"),
                        help="only the structural checks, of this image and its link at another base")
    parser.add_argument("--side-by-side", nargs="+", metavar="INPUTS,BUDGETS",
                        help="the figures of each build (its inputs file and budgets, joined by a comma) in columns")
    args = parser.parse_args()
    if args.side_by_side:
        try:
            builds = [(read_inputs(inputs), read_budgets(budgets))
                      for inputs, budgets in (pair.split(",", 1) for pair in args.side_by_side)]
        except (ValueError, OSError) as error:
            parser.error(f"--side-by-side: {error}")
        return side_by_side(builds)
    if args.inputs is None or args.budgets is None:
        parser.error("an inputs file and --budgets are needed")
    inputs = read_inputs(args.inputs)

    if args.pe:
        try:
            count = check_pe(PeImage(args.pe[0]), PeImage(args.pe[1]), args.pe[0] + ".map", inputs.get("arch", "ia32"))
            print(f"{args.pe[0]}: ok, {count} base relocations")
            return 0
        except Failure as failure:
            print(f"{args.pe[0]}: FAIL: {failure}")
            return 1

    return report(inputs, read_budgets(args.budgets))


if __name__ == "__main__":
    sys.exit(main())
