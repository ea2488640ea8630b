#!/usr/bin/env python3
"""The module's two image formats: reading, checking, and the post-link steps.

ld's i386pe emulation writes a PE32 file with a DOS stub, sixteen data
directories and its own header size. The module executes in place from flash,
where every byte is paid for, so two steps of the build rewrite the linker's
output:

  compact  the same image with a bare 64-byte DOS header (no stub), only the
           data directories up to the base relocations, and the sections
           placed in the file at their relative virtual addresses, so that
           the file still lies in flash exactly as the image lies in memory;
  te       the terse (TE) form that PEI firmware volumes use for
           execute-in-place modules: a 40-byte header in place of the DOS, PE
           and optional headers, followed by the PE32 file's section table
           and sections unchanged.

The TE header's StrippedSize is the number of bytes of the PE32 file that the
TE header and the section table replace, up to the section table: the section
headers keep their PE32 file offsets, and a loader finds a section's bytes at
PointerToRawData - StrippedSize + 40 in the TE file. ImageBase stays the PE32
link address, which is where the image's RVA 0 lies; the TE header itself then
lies at ImageBase + StrippedSize - 40, and a loader that places it elsewhere
adds the difference to every base-relocated word.

The readers below (PeImage, TeImage) are what the firmware report checks the
artefacts with; they refuse any header that does not describe the file.

Usage: peimage.py compact LINKED.efi OUT.efi
       peimage.py te IMAGE.efi OUT.te
"""
import struct
import sys
from pathlib import Path

IMAGE_FILE_MACHINE_I386 = 0x014C
PE32_MAGIC = 0x010B
TE_SIGNATURE = b"VZ"
SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11
REL_BASED_ABSOLUTE = 0
REL_BASED_HIGHLOW = 3
IMAGE_SCN_CNT_CODE = 0x00000020
IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040

DOS_HEADER_SIZE = 64
PE_SIGNATURE = b"PE\0\0"
FILE_HEADER_SIZE = 20
OPTIONAL_HEADER_FIXED = 96  # the PE32 optional header without its data directories
DIRECTORY_SIZE = 8
SECTION_HEADER_SIZE = 40
TE_HEADER_SIZE = 40
# Data directories: 5 is the base relocation table, 6 the debug directory.
BASE_RELOCATION_DIRECTORY = 5
DEBUG_DIRECTORY = 6
# What the compact image keeps: every directory up to the base relocations.
COMPACT_DIRECTORIES = BASE_RELOCATION_DIRECTORY + 1


class Failure(Exception):
    pass


def within(offset, size, limit):
    return 0 <= offset and 0 <= size and offset + size <= limit


def parse_sections(data, table, count, path):
    if not within(table, count * SECTION_HEADER_SIZE, len(data)):
        raise Failure(f"{path}: section table outside the file")
    sections = {}
    for index in range(count):
        raw = data[table + SECTION_HEADER_SIZE * index: table + SECTION_HEADER_SIZE * (index + 1)]
        name = raw[:8].rstrip(b"\0").decode(errors="replace")
        vsize, va, rsize, roff = struct.unpack_from("<IIII", raw, 8)
        flags = struct.unpack_from("<I", raw, 36)[0]
        sections[name] = dict(vsize=vsize, va=va, rsize=rsize, roff=roff, flags=flags)
    return sections


def build_memory(data, sections, size, file_offset, path):
    """The image as it lies in memory from RVA 0; file_offset maps a
    section's PointerToRawData to where its bytes are in this file."""
    memory = bytearray(size)
    for name, sec in sections.items():
        copy = min(sec["vsize"], sec["rsize"])
        start = file_offset(sec["roff"])
        if not within(sec["va"], sec["vsize"], size) or not within(start, copy, len(data)):
            raise Failure(f"{path}: section {name} outside the image")
        memory[sec["va"]:sec["va"] + copy] = data[start:start + copy]
    return memory


def relocation_sites(memory, rva, size, name):
    """RVAs of the HIGHLOW base relocations; fails on any other type."""
    if not within(rva, size, len(memory)):
        raise Failure(f"{name}: relocation directory outside the image")
    sites = []
    offset, end = rva, rva + size
    while offset < end:
        if offset + 8 > end:
            raise Failure(f"{name}: malformed relocation block at {offset:#x}")
        page, block = struct.unpack_from("<II", memory, offset)
        if block < 8 or block % 2 or offset + block > end:
            raise Failure(f"{name}: malformed relocation block at {offset:#x}")
        for pos in range(offset + 8, offset + block, 2):
            entry = struct.unpack_from("<H", memory, pos)[0]
            kind, where = entry >> 12, entry & 0xFFF
            if kind == REL_BASED_HIGHLOW:
                if not within(page + where, 4, len(memory)):
                    raise Failure(f"{name}: relocation at {page + where:#x} outside the image")
                sites.append(page + where)
            elif kind != REL_BASED_ABSOLUTE:
                raise Failure(f"{name}: relocation type {kind} at {page + where:#x}")
        offset += block
    return sites


def relocated(memory, sites, delta):
    """A copy of the memory image with delta added to every relocated word."""
    out = bytearray(memory)
    for site in sites:
        word = struct.unpack_from("<I", out, site)[0]
        struct.pack_into("<I", out, site, (word + delta) & 0xFFFFFFFF)
    return out


class PeImage:
    """The parts of a PE32 file the build and the checks need."""

    def __init__(self, path, data=None):
        self.path = Path(path)
        self.data = data = bytes(self.path.read_bytes() if data is None else data)
        self.file_size = len(data)
        if len(data) < DOS_HEADER_SIZE or data[:2] != b"MZ":
            raise Failure(f"{path}: no DOS header")
        self.pe_offset = pe = struct.unpack_from("<I", data, 0x3C)[0]
        if not within(pe, 4 + FILE_HEADER_SIZE, len(data)) or data[pe:pe + 4] != PE_SIGNATURE:
            raise Failure(f"{path}: no PE signature")
        (self.machine, count, _, _, _, optional_size, self.characteristics) = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        self.optional_offset = opt = pe + 4 + FILE_HEADER_SIZE
        if optional_size < OPTIONAL_HEADER_FIXED or not within(opt, optional_size, len(data)):
            raise Failure(f"{path}: optional header truncated")
        self.magic = struct.unpack_from("<H", data, opt)[0]
        if self.magic != PE32_MAGIC:
            raise Failure(f"{path}: optional header magic {self.magic:#x}, expected PE32")
        self.entry_rva, self.base_of_code = struct.unpack_from("<II", data, opt + 16)
        self.image_base = struct.unpack_from("<I", data, opt + 28)[0]
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", data, opt + 32)
        self.size_of_image, self.size_of_headers = struct.unpack_from("<II", data, opt + 56)
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        self.directory_count = struct.unpack_from("<I", data, opt + 92)[0]
        if OPTIONAL_HEADER_FIXED + DIRECTORY_SIZE * self.directory_count > optional_size:
            raise Failure(f"{path}: {self.directory_count} data directories do not fit the optional header")
        self.directories = [struct.unpack_from("<II", data, opt + OPTIONAL_HEADER_FIXED + DIRECTORY_SIZE * i)
                            for i in range(self.directory_count)]
        self.reloc_rva, self.reloc_size = (self.directories[BASE_RELOCATION_DIRECTORY]
                                           if self.directory_count > BASE_RELOCATION_DIRECTORY else (0, 0))
        self.section_table = opt + optional_size
        self.sections = parse_sections(data, self.section_table, count, path)
        if self.section_table + count * SECTION_HEADER_SIZE > self.size_of_headers:
            raise Failure(f"{path}: headers larger than SizeOfHeaders")
        self.memory = build_memory(data, self.sections, self.size_of_image, lambda roff: roff, path)

    def relocations(self):
        return relocation_sites(self.memory, self.reloc_rva, self.reloc_size, self.path.name)


class TeImage:
    """A terse image: its header, sections, and memory image from RVA 0."""

    def __init__(self, path, data=None):
        self.path = Path(path)
        self.data = data = bytes(self.path.read_bytes() if data is None else data)
        self.file_size = len(data)
        if len(data) < TE_HEADER_SIZE or data[:2] != TE_SIGNATURE:
            raise Failure(f"{path}: no TE signature")
        (self.machine, count, self.subsystem, self.stripped_size, self.entry_rva, self.base_of_code,
         self.image_base, self.reloc_rva, self.reloc_size, self.debug_rva, self.debug_size) = struct.unpack_from(
            "<HBBHIIQIIII", data, 2)
        if self.stripped_size < TE_HEADER_SIZE:
            raise Failure(f"{path}: StrippedSize {self.stripped_size} below the TE header's size")
        self.sections = parse_sections(data, TE_HEADER_SIZE, count, path)
        # Where the sections' PE32 file offsets now lie.
        self.adjust = self.stripped_size - TE_HEADER_SIZE
        headers_end = TE_HEADER_SIZE + count * SECTION_HEADER_SIZE
        for name, sec in self.sections.items():
            if sec["rsize"] and sec["roff"] - self.adjust < headers_end:
                raise Failure(f"{path}: section {name} overlaps the headers (StrippedSize {self.stripped_size})")
        self.size_of_image = max((s["va"] + s["vsize"] for s in self.sections.values()), default=0)
        self.memory = build_memory(data, self.sections, self.size_of_image, lambda roff: roff - self.adjust, path)
        if not within(self.entry_rva, 1, self.size_of_image):
            raise Failure(f"{path}: entry point {self.entry_rva:#x} outside the image")

    def relocations(self):
        return relocation_sites(self.memory, self.reloc_rva, self.reloc_size, self.path.name)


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
    COMPACT_DIRECTORIES data directories, the section table; each section at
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
    optional_size = OPTIONAL_HEADER_FIXED + DIRECTORY_SIZE * COMPACT_DIRECTORIES
    table = DOS_HEADER_SIZE + len(PE_SIGNATURE) + FILE_HEADER_SIZE + optional_size
    headers = table + SECTION_HEADER_SIZE * count
    size_of_headers = align(headers, image.file_alignment)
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
    optional = bytearray(data[image.optional_offset:image.optional_offset + OPTIONAL_HEADER_FIXED])
    # SizeOfCode and SizeOfInitializedData: the file sizes of the sections
    # that hold code and initialized data, as they are now.
    for at, kind in ((4, IMAGE_SCN_CNT_CODE), (8, IMAGE_SCN_CNT_INITIALIZED_DATA)):
        struct.pack_into("<I", optional, at, sum(sec["rsize"] for sec in sections if sec["flags"] & kind))
    struct.pack_into("<I", optional, 56, size_of_image)
    struct.pack_into("<I", optional, 60, size_of_headers)
    struct.pack_into("<I", optional, 64, 0)  # CheckSum: not used for EFI images
    struct.pack_into("<I", optional, 92, COMPACT_DIRECTORIES)
    out[opt:opt + OPTIONAL_HEADER_FIXED] = optional
    for index in range(COMPACT_DIRECTORIES):
        rva, size = image.directories[index] if index < image.directory_count else (0, 0)
        if index == BASE_RELOCATION_DIRECTORY:
            rva = reloc_rva
        struct.pack_into("<II", out, opt + OPTIONAL_HEADER_FIXED + DIRECTORY_SIZE * index, rva, size)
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
    if sorted(check.relocations()) != sorted(image.relocations()):
        raise Failure("the compact image's base relocations differ from the linked image's")
    return result


def terse(pe_bytes):
    """The TE image of a PE32 image: a TE header, then everything of the PE32
    file from its section table on."""
    image = PeImage("PE32 image", pe_bytes)
    if image.machine != IMAGE_FILE_MACHINE_I386:
        raise Failure(f"machine {image.machine:#x}, expected i386")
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


def main(argv):
    if len(argv) != 4 or argv[1] not in ("compact", "te"):
        print("usage: peimage.py compact LINKED.efi OUT.efi | te IMAGE.efi OUT.te", file=sys.stderr)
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
