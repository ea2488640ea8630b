#!/usr/bin/env python3
"""The post-link steps that make the module's two image formats.

ld's i386pe emulation writes a PE32 file (and its i386pep emulation, for
x86-64, a PE32+ file) with a DOS stub, sixteen data directories and its own
header size. The module executes in place from flash,
where every byte is paid for, so two steps of the build rewrite the linker's
output:

  compact  the same image with a bare 64-byte DOS header (no stub), only the
           data directories up to the base relocations (then empty ones
           where the headers would end in padding), the base relocations at
           the end of the section before them instead of a section of their
           own, and every section placed in the file at its relative virtual
           address, so that the file still lies in flash exactly as the
           image lies in memory;
  te       the terse (TE) form that PEI firmware volumes use for
           execute-in-place modules: a 40-byte header in place of the DOS, PE
           and optional headers, followed by the PE32 file's section table
           and sections unchanged.

Both steps take PE32 and PE32+ images alike: the PE32+ optional header is 16
bytes longer (a 64-bit ImageBase and stack and heap sizes, no BaseOfData),
the rest is the same.

The images are read, here and in the firmware report, by
firmware/fv/pecoff.py, the firmware tools' reader of PE32 and TE headers,
which also says how the TE header's StrippedSize and ImageBase place a
terse image.

Usage: peimage.py compact LINKED.efi OUT.efi
       peimage.py te IMAGE.efi OUT.te
       peimage.py check-objects OBJECT...   (before the link: no relocation
                                             through a global offset table)
"""
import re
import struct
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, str(Path(__file__).resolve().parent / "fv"))
from pecoff import (BASE_RELOCATION_DIRECTORY, DEBUG_DIRECTORY, DIRECTORY_SIZE, DOS_HEADER_SIZE,  # noqa: E402,F401
                    FILE_HEADER_SIZE, IMAGE_FILE_MACHINE_I386, MACHINES, OPTIONAL_HEADER_FIXED, PE32_MAGIC,
                    PE_SIGNATURE, SECTION_HEADER_SIZE, SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER, TE_HEADER_SIZE,
                    TE_SIGNATURE, PeImage, TeImage, optional_header_layout, relocated)
from pecoff import ImageError as Failure  # noqa: E402  (one error for every image check)

IMAGE_SCN_CNT_CODE = 0x00000020
IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040
# What the compact image keeps: every directory up to the base relocations,
# and as many more (empty) as fill the headers up to the file alignment.
COMPACT_DIRECTORIES = BASE_RELOCATION_DIRECTORY + 1
MAX_DIRECTORIES = 16


def align(value, alignment):
    return -(-value // alignment) * alignment


def fold_relocations(image):
    """The section list of the compact image: the linker's sections, except
    that a last section holding exactly the base relocations is folded into
    the one before it, its blocks placed at the next 32-bit boundary past
    that section's contents (where a relocation block must start). Saves the
    section header and the padding of a section of its own. Returns
    (sections, relocation RVA); each section gets a 'data' entry, its bytes."""
    names = list(image.sections)
    sections = []
    for name in names:
        sec = dict(image.sections[name])
        sec["name"] = name
        sec["data"] = image.data[sec["roff"]:sec["roff"] + sec["rsize"]]
        sections.append(sec)
    rva = image.reloc_rva
    last = sections[-1] if sections else None
    if (len(sections) < 2 or image.reloc_size == 0 or last["va"] != image.reloc_rva
            or last["vsize"] != image.reloc_size):
        return sections, rva
    host = sections[-2]
    rva = align(host["va"] + host["vsize"], 4)
    contents = host["data"][:host["vsize"]].ljust(rva - host["va"], b"\0")
    host["data"] = contents + last["data"][:image.reloc_size]
    host["vsize"] = len(host["data"])
    host["rsize"] = align(host["vsize"], image.file_alignment)
    host["data"] = host["data"].ljust(host["rsize"], b"\0")
    return sections[:-1], rva


def compact(linked):
    """The linked PE32 image rewritten with the smallest standard headers:
    DOS header without stub, PE signature, file header, optional header with
    the data directories up to the base relocations (and empty ones up to the
    file alignment), the section table; each section at
    the file offset equal to its RVA; the base relocations at the end of the
    last section with contents (fold_relocations). The linker script places
    the first section just past those headers."""
    image = PeImage("linked image", linked)
    data = image.data
    if image.file_alignment != image.section_alignment:
        raise Failure("file and section alignment differ: the file could not lie as the image does")
    for index, (rva, size) in enumerate(image.directories):
        if index >= COMPACT_DIRECTORIES and (rva or size):
            raise Failure(f"data directory {index} is used; the compact header keeps only 0..{COMPACT_DIRECTORIES - 1}")
    sections, reloc_rva = fold_relocations(image)
    count = len(sections)
    # The padding between the headers and the first section would stay in
    # the TE image, which keeps everything from the section table on; empty
    # data directories in its place move the section table up against the
    # first section, and the TE image, which strips everything before the
    # section table, is that much smaller. The PE32 file keeps its size.
    optional_fixed, _, _, count_at = optional_header_layout(image.magic)
    fixed = DOS_HEADER_SIZE + len(PE_SIGNATURE) + FILE_HEADER_SIZE + optional_fixed + SECTION_HEADER_SIZE * count
    size_of_headers = align(fixed + DIRECTORY_SIZE * COMPACT_DIRECTORIES, image.file_alignment)
    directories = min(MAX_DIRECTORIES, (size_of_headers - fixed) // DIRECTORY_SIZE)
    optional_size = optional_fixed + DIRECTORY_SIZE * directories
    table = DOS_HEADER_SIZE + len(PE_SIGNATURE) + FILE_HEADER_SIZE + optional_size
    first = min(sec["va"] for sec in sections)
    if size_of_headers > first:
        raise Failure(f"headers need {size_of_headers:#x} bytes but the first section starts at {first:#x}")
    size_of_image = align(max(sec["va"] + sec["vsize"] for sec in sections), image.section_alignment)

    out = bytearray(size_of_image)
    out[0:2] = b"MZ"
    struct.pack_into("<I", out, 0x3C, DOS_HEADER_SIZE)
    pe = DOS_HEADER_SIZE
    out[pe:pe + 4] = PE_SIGNATURE
    file_header = bytearray(data[image.pe_offset + 4:image.pe_offset + 4 + FILE_HEADER_SIZE])
    struct.pack_into("<HIIIH", file_header, 2, count, 0, 0, 0, optional_size)  # no timestamp, no symbols
    out[pe + 4:pe + 4 + FILE_HEADER_SIZE] = file_header
    opt = pe + 4 + FILE_HEADER_SIZE
    optional = bytearray(data[image.optional_offset:image.optional_offset + optional_fixed])
    # SizeOfCode and SizeOfInitializedData: the file sizes of the sections
    # that hold code and initialized data, as they are now.
    for at, kind in ((4, IMAGE_SCN_CNT_CODE), (8, IMAGE_SCN_CNT_INITIALIZED_DATA)):
        struct.pack_into("<I", optional, at, sum(sec["rsize"] for sec in sections if sec["flags"] & kind))
    # BaseOfData (PE32 only; a PE32+ header has the upper half of ImageBase
    # there): the first section of data alone (the linker sets it from a
    # .data section only, and the modules have none); an image whose data
    # shares the code's section keeps the linker's value.
    data_only = [sec["va"] for sec in sections
                 if sec["flags"] & IMAGE_SCN_CNT_INITIALIZED_DATA and not sec["flags"] & IMAGE_SCN_CNT_CODE]
    if data_only and image.magic == PE32_MAGIC:
        struct.pack_into("<I", optional, 24, min(data_only))
    struct.pack_into("<I", optional, 56, size_of_image)
    struct.pack_into("<I", optional, 60, size_of_headers)
    struct.pack_into("<I", optional, 64, 0)  # CheckSum: not used for EFI images
    struct.pack_into("<I", optional, count_at, directories)
    out[opt:opt + optional_fixed] = optional
    for index in range(directories):
        rva, size = image.directories[index] if index < image.directory_count else (0, 0)
        if index == BASE_RELOCATION_DIRECTORY:
            rva = reloc_rva
        struct.pack_into("<II", out, opt + optional_fixed + DIRECTORY_SIZE * index, rva, size)
    end = 0
    for index, sec in enumerate(sections):
        raw = bytearray(8 + 32)
        raw[:8] = sec["name"].encode().ljust(8, b"\0")
        struct.pack_into("<IIII", raw, 8, sec["vsize"], sec["va"], sec["rsize"], sec["va"])  # PointerToRawData := RVA
        struct.pack_into("<I", raw, 36, sec["flags"])
        out[table + SECTION_HEADER_SIZE * index:table + SECTION_HEADER_SIZE * (index + 1)] = raw
        out[sec["va"]:sec["va"] + sec["rsize"]] = sec["data"]
        end = max(end, sec["va"] + sec["rsize"])
    result = bytes(out[:end])
    # The compact image must lie in memory as the linked one, up to where
    # the relocations moved, and its relocations must name the same words.
    check = PeImage("compact image", result)
    for sec in sections:
        original = image.sections[sec["name"]]
        window = slice(sec["va"], sec["va"] + original["vsize"])
        if check.memory[window] != image.memory[window]:
            raise Failure(f"section {sec['name']} of the compact image does not lie in memory as the linked one")
    if check.relocations() != image.relocations():
        raise Failure("the compact image's base relocations differ from the linked image's")
    return result


def terse(pe_bytes):
    """The TE image of a PE32 or PE32+ image: a TE header, then everything of
    the image file from its section table on."""
    image = PeImage("PE32 image", pe_bytes)
    if image.machine not in MACHINES:
        raise Failure(f"machine {image.machine:#x}, expected i386 or x86-64")
    if image.subsystem > 0xFF:
        raise Failure(f"subsystem {image.subsystem} does not fit the TE header")
    if image.section_table > 0xFFFF or len(image.sections) > 0xFF:
        raise Failure("the PE32 headers are too large for the TE header's fields")
    debug = image.directories[DEBUG_DIRECTORY] if image.directory_count > DEBUG_DIRECTORY else (0, 0)
    header = TE_SIGNATURE + struct.pack("<HBBHIIQIIII", image.machine, len(image.sections), image.subsystem,
                                        image.section_table, image.entry_rva, image.base_of_code,
                                        image.image_base, image.reloc_rva, image.reloc_size, *debug)
    assert len(header) == TE_HEADER_SIZE
    result = header + image.data[image.section_table:]
    check = TeImage("TE image", result)
    if check.memory != image.memory[:len(check.memory)]:
        raise Failure("the TE image does not lie in memory as the PE32 image")
    return result


# ELF relocations that address a global offset table: a PE link makes none,
# and ld's PE emulations resolve them as if the symbol itself were its slot,
# so the code would load its pointer from the bytes of the symbol.
GOT_RELOCATIONS = re.compile(r"\bR_X86_64_(?:REX_)?GOTPC\w*|\bR_X86_64_GOT\w*|\bR_386_GOT\w*")


def check_objects(objects):
    """Fails when an object to be linked into a PE image has a relocation
    through a global offset table (position-independent code taking the
    address of a symbol it does not know to be in the image)."""
    for path in objects:
        listing = subprocess.run(["readelf", "-rW", path], check=True, capture_output=True, text=True).stdout
        found = sorted(set(GOT_RELOCATIONS.findall(listing)))
        if found:
            raise Failure(f"{path}: {', '.join(found)} relocations: the PE image has no global offset table "
                          "(take the address of a function of the image itself)")


def main(argv):
    if len(argv) >= 3 and argv[1] == "check-objects":
        try:
            check_objects(argv[2:])
        except (Failure, OSError, subprocess.CalledProcessError) as failure:
            print(f"peimage.py check-objects: {failure}", file=sys.stderr)
            return 1
        return 0
    if len(argv) != 4 or argv[1] not in ("compact", "te"):
        print("usage: peimage.py compact LINKED.efi OUT.efi | te IMAGE.efi OUT.te | check-objects OBJECT...",
              file=sys.stderr)
        return 2
    step = compact if argv[1] == "compact" else terse
    try:
        Path(argv[3]).write_bytes(step(Path(argv[2]).read_bytes()))
    except (Failure, OSError) as failure:
        print(f"peimage.py {argv[1]}: {argv[2]}: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
