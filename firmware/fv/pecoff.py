"""PE32, PE32+ and TE images: the one reader of their headers, for the
firmware tools (ffs.py, fvtool.py) and for the build's image steps and checks
(firmware/peimage.py, firmware/report.py).

An IA-32 module is a PE32 image (machine 0x014C) whose base relocations are
HIGHLOW, 32-bit words; an x86-64 module is a PE32+ image (machine 0x8664,
optional header magic 0x20B, a 64-bit ImageBase) whose relocations are DIR64,
64-bit words, or HIGHLOW for 32-bit absolute addresses. Everything below
reads both; "PE32" in a name means either form unless it says otherwise.

Two views share the header parsing below:

  PeImage, TeImage   a whole image file, read-only: every header field the
                     checks need, the sections, and the image as it lies in
                     memory from RVA 0 (for comparing and relocating copies);
  Image              an image held in a bytearray at an offset (a firmware
                     file's section, inside a volume), as a firmware volume
                     holds it: where its origin lies, how it must be aligned
                     to execute in place, and rebasing it where it lies
                     through its base relocations.

A PE32 image runs in place only when its file layout equals its memory layout
(every section at the file offset that equals its RVA), which the module's
link gives with equal file and section alignment. A TE image is a PE32 image
whose DOS, PE and optional headers were replaced by a 40-byte header: its
StrippedSize is the number of bytes of the PE32 file that the TE header and
the section table replace, up to the section table; the section headers keep
their PE32 file offsets, so a section's bytes lie at
PointerToRawData - StrippedSize + 40 in the TE file, and the image's origin
(RVA 0) lies StrippedSize - 40 bytes before the TE header.

Every reader refuses a header that does not describe the data it reads.
"""
import struct
from pathlib import Path

IMAGE_FILE_MACHINE_I386 = 0x014C
IMAGE_FILE_MACHINE_X64 = 0x8664
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
PE32_MAGIC = 0x010B
PE32_PLUS_MAGIC = 0x020B
# Each machine's optional-header form and the names the reports use.
MACHINES = {IMAGE_FILE_MACHINE_I386: dict(magic=PE32_MAGIC, name="i386", form="PE32"),
            IMAGE_FILE_MACHINE_X64: dict(magic=PE32_PLUS_MAGIC, name="x86-64", form="PE32+")}
TE_SIGNATURE = b"VZ"
SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11
REL_BASED_ABSOLUTE = 0
REL_BASED_HIGHLOW = 3
REL_BASED_DIR64 = 10
# The width of the word each relocation type adds the difference to, and the
# machines it belongs to.
RELOCATION_WIDTHS = {REL_BASED_HIGHLOW: 4, REL_BASED_DIR64: 8}
RELOCATION_MACHINES = {REL_BASED_HIGHLOW: (IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_X64),
                       REL_BASED_DIR64: (IMAGE_FILE_MACHINE_X64,)}
WORD_FORMATS = {4: "<I", 8: "<Q"}

DOS_HEADER_SIZE = 64
PE_SIGNATURE = b"PE\0\0"
FILE_HEADER_SIZE = 20
OPTIONAL_HEADER_FIXED = 96  # the PE32 optional header without its data directories
OPTIONAL_HEADER_FIXED_PLUS = 112  # the PE32+ one: a 64-bit ImageBase, stack and heap sizes, no BaseOfData
DIRECTORY_SIZE = 8
SECTION_HEADER_SIZE = 40
TE_HEADER_SIZE = 40
# Data directories: 5 is the base relocation table, 6 the debug directory.
BASE_RELOCATION_DIRECTORY = 5
DEBUG_DIRECTORY = 6


class ImageError(Exception):
    pass


def within(offset, size, limit):
    return 0 <= offset and 0 <= size and offset + size <= limit


def parse_sections(data, table, count, what):
    """The section table at data[table:], by name: sizes, RVA, file offset,
    characteristics."""
    if not within(table, count * SECTION_HEADER_SIZE, len(data)):
        raise ImageError(f"{what}: section table outside the file")
    sections = {}
    for index in range(count):
        raw = data[table + SECTION_HEADER_SIZE * index: table + SECTION_HEADER_SIZE * (index + 1)]
        name = bytes(raw[:8]).rstrip(b"\0").decode(errors="replace")
        vsize, va, rsize, roff = struct.unpack_from("<IIII", raw, 8)
        flags = struct.unpack_from("<I", raw, 36)[0]
        sections[name] = dict(vsize=vsize, va=va, rsize=rsize, roff=roff, flags=flags)
    return sections


def optional_header_layout(magic):
    """(size of the fixed part, offset of ImageBase, its width, offset of
    NumberOfRvaAndSizes) of a PE32 or PE32+ optional header."""
    if magic == PE32_MAGIC:
        return OPTIONAL_HEADER_FIXED, 28, 4, 92
    return OPTIONAL_HEADER_FIXED_PLUS, 24, 8, 108


class PeHeaders:
    """The headers of a PE32 or PE32+ image that starts at data[offset];
    offsets held here are from the image's first byte."""

    kind = "pe32"

    def __init__(self, data, offset, what):
        self.what = what
        view = memoryview(data)[offset:]
        if len(view) < DOS_HEADER_SIZE or bytes(view[:2]) != b"MZ":
            raise ImageError(f"{what}: no DOS header")
        self.pe_offset = pe = struct.unpack_from("<I", view, 0x3C)[0]
        if not within(pe, 4 + FILE_HEADER_SIZE, len(view)) or bytes(view[pe:pe + 4]) != PE_SIGNATURE:
            raise ImageError(f"{what}: no PE signature")
        (self.machine, count, _, _, _, optional_size, self.characteristics) = struct.unpack_from(
            "<HHIIIHH", view, pe + 4)
        self.optional_offset = opt = pe + 4 + FILE_HEADER_SIZE
        if self.machine not in MACHINES:
            raise ImageError(f"{what}: machine {self.machine:#06x}, expected i386 ({IMAGE_FILE_MACHINE_I386:#06x}) "
                             f"or x86-64 ({IMAGE_FILE_MACHINE_X64:#06x})")
        if not within(opt, 2, len(view)):
            raise ImageError(f"{what}: optional header truncated")
        self.magic = struct.unpack_from("<H", view, opt)[0]
        expected = MACHINES[self.machine]
        if self.magic != expected["magic"]:
            raise ImageError(f"{what}: optional header magic {self.magic:#x}, expected {expected['form']} "
                             f"({expected['magic']:#x}) for machine {expected['name']}")
        self.optional_fixed, base_at, base_width, count_at = optional_header_layout(self.magic)
        if optional_size < self.optional_fixed or not within(opt, optional_size, len(view)):
            raise ImageError(f"{what}: optional header truncated")
        self.entry_rva, self.base_of_code = struct.unpack_from("<II", view, opt + 16)
        self.image_base_at = opt + base_at
        self.image_base_width = base_width
        self.image_base = struct.unpack_from(WORD_FORMATS[base_width], view, opt + base_at)[0]
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", view, opt + 32)
        self.size_of_image, self.size_of_headers = struct.unpack_from("<II", view, opt + 56)
        self.subsystem = struct.unpack_from("<H", view, opt + 68)[0]
        self.directory_count = struct.unpack_from("<I", view, opt + count_at)[0]
        if self.optional_fixed + DIRECTORY_SIZE * self.directory_count > optional_size:
            raise ImageError(f"{what}: {self.directory_count} data directories do not fit the optional header")
        self.directories = [struct.unpack_from("<II", view, opt + self.optional_fixed + DIRECTORY_SIZE * i)
                            for i in range(self.directory_count)]
        self.reloc_rva, self.reloc_size = self.directory(BASE_RELOCATION_DIRECTORY)
        self.debug_rva, self.debug_size = self.directory(DEBUG_DIRECTORY)
        self.section_table = opt + optional_size
        self.sections = parse_sections(view, self.section_table, count, what)
        if self.section_table + count * SECTION_HEADER_SIZE > self.size_of_headers:
            raise ImageError(f"{what}: headers larger than SizeOfHeaders")
        # RVA r lies at file offset r: the origin is the image's first byte
        # (for the sections' contents this holds once the file lies as the
        # image does, which the in-place view checks).
        self.origin_offset = 0

    def directory(self, index):
        return self.directories[index] if self.directory_count > index else (0, 0)

    def file_offset(self, roff):
        """Where a section's PointerToRawData lies in this file."""
        return roff


class TeHeaders:
    """The headers of a TE image that starts at data[offset]."""

    kind = "te"

    def __init__(self, data, offset, what):
        self.what = what
        view = memoryview(data)[offset:]
        if len(view) < TE_HEADER_SIZE or bytes(view[:2]) != TE_SIGNATURE:
            raise ImageError(f"{what}: no TE signature")
        (self.machine, count, self.subsystem, self.stripped_size, self.entry_rva, self.base_of_code,
         self.image_base, self.reloc_rva, self.reloc_size, self.debug_rva, self.debug_size) = struct.unpack_from(
            "<HBBHIIQIIII", view, 2)
        self.image_base_at = 16
        self.image_base_width = 8
        if self.machine not in MACHINES:
            raise ImageError(f"{what}: machine {self.machine:#06x}, expected i386 ({IMAGE_FILE_MACHINE_I386:#06x}) "
                             f"or x86-64 ({IMAGE_FILE_MACHINE_X64:#06x})")
        if self.stripped_size < TE_HEADER_SIZE:
            raise ImageError(f"{what}: StrippedSize {self.stripped_size} below the TE header's size")
        self.section_table = TE_HEADER_SIZE
        self.sections = parse_sections(view, TE_HEADER_SIZE, count, what)
        # The TE header stands where the last 40 bytes of the stripped
        # headers were: RVA r lies at r - StrippedSize + 40 from it, and so
        # does a section's PE32 file offset.
        self.adjust = self.stripped_size - TE_HEADER_SIZE
        self.origin_offset = -self.adjust
        headers_end = TE_HEADER_SIZE + count * SECTION_HEADER_SIZE
        for name, sec in self.sections.items():
            if sec["rsize"] and sec["roff"] - self.adjust < headers_end:
                raise ImageError(f"{what}: section {name} overlaps the headers (StrippedSize {self.stripped_size})")
        # The image ends where its last section does; the stripped optional
        # header took SizeOfImage and the section alignment with it; the
        # sections' RVAs bound the alignment they were laid out with from
        # above (a firmware file's data alignment says the rest).
        self.size_of_image = max((s["va"] + s["vsize"] for s in self.sections.values()), default=0)
        alignment = 4096
        for sec in self.sections.values():
            while alignment > 1 and sec["va"] % alignment:
                alignment //= 2
        self.section_alignment = alignment

    def file_offset(self, roff):
        return roff - self.adjust


def build_memory(data, headers):
    """The image as it lies in memory from RVA 0."""
    memory = bytearray(headers.size_of_image)
    for name, sec in headers.sections.items():
        copy = min(sec["vsize"], sec["rsize"])
        start = headers.file_offset(sec["roff"])
        if not within(sec["va"], sec["vsize"], len(memory)) or not within(start, copy, len(data)):
            raise ImageError(f"{headers.what}: section {name} outside the image")
        memory[sec["va"]:sec["va"] + copy] = data[start:start + copy]
    return memory


def relocation_sites(buffer, origin, limit, rva, size, what, machine=IMAGE_FILE_MACHINE_I386):
    """The base relocations of an image for machine whose RVA 0 lies at
    buffer[origin] and which ends at RVA limit, as a dict from each
    relocated word's RVA to its width in bytes (4 for HIGHLOW, 8 for DIR64);
    fails on any other type, or on a type the machine does not use."""
    if not within(rva, size, limit) or not within(origin + rva, size, len(buffer)):
        raise ImageError(f"{what}: relocation directory outside the image")
    sites = {}
    offset, end = rva, rva + size
    while offset < end:
        if offset + 8 > end:
            raise ImageError(f"{what}: malformed relocation block at {offset:#x}")
        page, block = struct.unpack_from("<II", buffer, origin + offset)
        if block < 8 or block % 2 or offset + block > end:
            raise ImageError(f"{what}: malformed relocation block at {offset:#x}")
        for pos in range(offset + 8, offset + block, 2):
            entry = struct.unpack_from("<H", buffer, origin + pos)[0]
            kind, where = entry >> 12, entry & 0xFFF
            if kind in RELOCATION_WIDTHS and machine in RELOCATION_MACHINES[kind]:
                width = RELOCATION_WIDTHS[kind]
                if not within(page + where, width, limit):
                    raise ImageError(f"{what}: relocation at {page + where:#x} outside the image")
                if page + where in sites:
                    raise ImageError(f"{what}: two relocations at {page + where:#x}")
                sites[page + where] = width
            elif kind != REL_BASED_ABSOLUTE:
                raise ImageError(f"{what}: relocation type {kind} at {page + where:#x}"
                                 + (f", which machine {machine:#06x} does not use" if kind in RELOCATION_WIDTHS
                                    else ""))
        offset += block
    return sites


def add_to_word(buffer, at, width, delta):
    """Adds delta to the little-endian word of width bytes at buffer[at],
    modulo the word's size, as a loader applies a base relocation."""
    word = struct.unpack_from(WORD_FORMATS[width], buffer, at)[0]
    struct.pack_into(WORD_FORMATS[width], buffer, at, (word + delta) % (1 << (8 * width)))


def relocated(memory, sites, delta):
    """A copy of a memory image with delta added to every relocated word
    (sites as relocation_sites gives them)."""
    out = bytearray(memory)
    for site, width in sites.items():
        add_to_word(out, site, width, delta)
    return out


def load_file(image, headers_class, path, data):
    """Reads a whole image file (or takes its bytes) into image: its
    headers' fields, its size and its memory image."""
    image.path = Path(path)
    image.data = data = bytes(image.path.read_bytes() if data is None else data)
    image.file_size = len(data)
    headers_class.__init__(image, data, 0, path)
    image.memory = build_memory(data, image)


def memory_relocations(image):
    return relocation_sites(image.memory, 0, len(image.memory), image.reloc_rva, image.reloc_size, image.path.name,
                            image.machine)


class PeImage(PeHeaders):
    """A PE32 or PE32+ file: its headers, sections, and memory image from
    RVA 0."""

    def __init__(self, path, data=None):
        load_file(self, PeHeaders, path, data)

    relocations = memory_relocations


class TeImage(TeHeaders):
    """A terse image: its header, sections, and memory image from RVA 0."""

    def __init__(self, path, data=None):
        load_file(self, TeHeaders, path, data)
        if not within(self.entry_rva, 1, self.size_of_image):
            raise ImageError(f"{path}: entry point {self.entry_rva:#x} outside the image")

    relocations = memory_relocations


class Image:
    """One PE32, PE32+ or TE image held in a bytearray at a given offset."""

    def __init__(self, data, offset, kind, what="image"):
        self.data, self.offset, self.kind, self.what = data, offset, kind, what
        if kind == "pe32":
            headers = PeHeaders(data, offset, what)
            for name, sec in headers.sections.items():
                if sec["rsize"] and sec["roff"] != sec["va"]:
                    raise ImageError(f"{what}: section {name} lies at file offset {sec['roff']:#x} but RVA "
                                     f"{sec['va']:#x}: the image cannot execute in place")
            self.reloc_rva, self.reloc_size = headers.reloc_rva, headers.reloc_size
            self.stripped = bool(headers.characteristics & IMAGE_FILE_RELOCS_STRIPPED)
        elif kind == "te":
            headers = TeHeaders(data, offset, what)
            self.reloc_rva, self.reloc_size = headers.reloc_rva, headers.reloc_size
            self.stripped = False  # a TE header has no flag for it
        else:
            raise ImageError(f"{what}: unknown image kind {kind}")
        self.headers = headers
        self.image_base_at = headers.image_base_at
        self.image_base_width = headers.image_base_width
        self.image_base = headers.image_base
        self.machine = headers.machine
        self.section_alignment = headers.section_alignment
        self.size_of_image = headers.size_of_image
        self.origin_offset = headers.origin_offset

    def rva_offset(self, rva):
        """Offset in self.data of an RVA."""
        return self.offset + self.origin_offset + rva

    def relocation_sites(self):
        """The relocated words, as relocation_sites gives them. An image
        whose header marks its relocations stripped cannot be moved; one
        without relocations and without that mark has no address-dependent
        word (position-independent code whose only addresses are relative,
        as the X64 module's are) and moves as it is."""
        if self.stripped:
            raise ImageError(f"{self.what}: the image has no base relocations (its header marks them stripped), "
                             "so it cannot be moved to the address where it executes")
        if self.reloc_size == 0:
            return {}
        return relocation_sites(self.data, self.rva_offset(0), self.size_of_image, self.reloc_rva, self.reloc_size,
                                self.what, self.machine)

    def rebase(self, origin_address):
        """Moves the image so that its origin (RVA 0) is at origin_address:
        every relocated word (HIGHLOW or DIR64) gets the difference added and
        the image base is rewritten. Returns the number of sites."""
        sites = self.relocation_sites()
        if origin_address >> (8 * self.image_base_width):
            raise ImageError(f"{self.what}: address {origin_address:#x} does not fit the image base")
        if any(width == 4 for width in sites.values()) and origin_address + self.size_of_image > 1 << 32:
            raise ImageError(f"{self.what}: its 32-bit relocations cannot reach {origin_address:#x}")
        delta = origin_address - self.image_base
        for site, width in sites.items():
            add_to_word(self.data, self.rva_offset(site), width, delta)
        struct.pack_into(WORD_FORMATS[self.image_base_width], self.data, self.offset + self.image_base_at,
                         origin_address)
        self.image_base = origin_address
        return len(sites)
