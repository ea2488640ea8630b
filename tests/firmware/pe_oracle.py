"""PE32, PE32+ and TE images read straight from the formats' definitions,
with struct, for the firmware tests.

The project's own reader (firmware/fv/pecoff.py) serves the post-link steps,
the size report and the volume tool; the tests of those read the images here
instead, so that a wrong field or a wrong relocation walk in the tools is not
hidden by the same mistake in the reader that checks them. Keep this module
free of imports from firmware/.
"""
import struct


def pe_fields(data):
    """The PE32 or PE32+ fields a TE header carries, read from the file. A
    PE32 optional header (magic 0x10B) has a 32-bit ImageBase at 28 and its
    data directories from 96; a PE32+ one (magic 0x20B) a 64-bit ImageBase
    at 24 and its directories from 112."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    entry, base_of_code = struct.unpack_from("<II", data, opt + 16)
    if magic == 0x20B:
        image_base = struct.unpack_from("<Q", data, opt + 24)[0]
        directories_at = 112
    else:
        image_base = struct.unpack_from("<I", data, opt + 28)[0]
        directories_at = 96
    subsystem = struct.unpack_from("<H", data, opt + 68)[0]
    directories = struct.unpack_from("<I", data, opt + directories_at - 4)[0]
    reloc = struct.unpack_from("<II", data, opt + directories_at + 8 * 5) if directories > 5 else (0, 0)
    debug = struct.unpack_from("<II", data, opt + directories_at + 8 * 6) if directories > 6 else (0, 0)
    return dict(machine=machine, magic=magic, sections=sections, subsystem=subsystem,
                section_table=opt + optional_size, entry=entry, base_of_code=base_of_code, image_base=image_base,
                reloc=reloc, debug=debug, size_of_image=struct.unpack_from("<I", data, opt + 56)[0])


def layout_fields(data):
    """The PE32 fields that place the image in the file and in memory: the
    two alignments, SizeOfHeaders, SizeOfImage, the end of the section table
    and each section's (VirtualSize, RVA, SizeOfRawData, PointerToRawData);
    and those that sum the sections up: SizeOfCode, SizeOfInitializedData,
    BaseOfCode, BaseOfData, with each section's name and characteristics."""
    f = pe_fields(data)
    opt = struct.unpack_from("<I", data, 0x3C)[0] + 24
    section_alignment, file_alignment = struct.unpack_from("<II", data, opt + 32)
    size_of_headers = struct.unpack_from("<I", data, opt + 60)[0]
    size_of_code, size_of_initialized_data = struct.unpack_from("<II", data, opt + 4)
    # A PE32+ header has no BaseOfData (the upper half of ImageBase is there).
    base_of_data = struct.unpack_from("<I", data, opt + 24)[0] if f["magic"] == 0x10B else None
    table = [f["section_table"] + 40 * index for index in range(f["sections"])]
    sections = [struct.unpack_from("<IIII", data, at + 8) for at in table]
    return dict(section_alignment=section_alignment, file_alignment=file_alignment, size_of_headers=size_of_headers,
                size_of_image=f["size_of_image"], table_end=f["section_table"] + 40 * f["sections"],
                sections=sections, reloc=f["reloc"], size_of_code=size_of_code,
                size_of_initialized_data=size_of_initialized_data, base_of_code=f["base_of_code"],
                base_of_data=base_of_data, names=[data[at:at + 8].rstrip(b"\0").decode() for at in table],
                characteristics=[struct.unpack_from("<I", data, at + 36)[0] for at in table])


def te_fields(data):
    (signature, machine, sections, subsystem, stripped, entry, base_of_code, image_base, reloc_rva, reloc_size,
     debug_rva, debug_size) = struct.unpack_from("<2sHBBHIIQIIII", data, 0)
    return dict(signature=signature, machine=machine, sections=sections, subsystem=subsystem, stripped=stripped,
                entry=entry, base_of_code=base_of_code, image_base=image_base, reloc=(reloc_rva, reloc_size),
                debug=(debug_rva, debug_size))


def load(data, table, count, size, file_offset, delta, reloc):
    """Sections placed by RVA, then every relocated word (HIGHLOW, DIR64)
    moved by delta."""
    memory = bytearray(size)
    sections = {}
    for index in range(count):
        raw = data[table + 40 * index: table + 40 * index + 40]
        vsize, va, rsize, roff = struct.unpack_from("<IIII", raw, 8)
        start = file_offset(roff)
        memory[va:va + min(vsize, rsize)] = data[start:start + min(vsize, rsize)]
        sections[raw[:8].rstrip(b"\0").decode()] = (va, vsize)
    for site, width in relocated_words(memory, *reloc):
        word = struct.unpack_from(WORDS[width], memory, site)[0]
        struct.pack_into(WORDS[width], memory, site, (word + delta) % (1 << (8 * width)))
    return memory, sections


def load_pe_at(data, base):
    """The PE32 image with RVA 0 at base."""
    f = pe_fields(data)
    return load(data, f["section_table"], f["sections"], f["size_of_image"], lambda roff: roff,
                base - f["image_base"], f["reloc"])


def load_te_in_place(data, header_address, size):
    """The TE image executing in place with its header at header_address:
    RVA 0 then lies StrippedSize - 40 bytes lower."""
    f = te_fields(data)
    linked_header = f["image_base"] + f["stripped"] - 40
    memory, sections = load(data, 40, f["sections"], size, lambda roff: roff - f["stripped"] + 40,
                            header_address - linked_header, f["reloc"])
    return memory, sections, header_address - (f["stripped"] - 40)


def rva_to_offset(data, rva):
    """The file offset of a PE32 image's RVA: in a section's raw data, or in
    the headers before the first section."""
    f = pe_fields(data)
    for index in range(f["sections"]):
        vsize, va, rsize, roff = struct.unpack_from("<IIII", data, f["section_table"] + 40 * index + 8)
        if va <= rva < va + max(vsize, rsize):
            return roff + rva - va
    return rva


# Base relocation types: 3 HIGHLOW adds the difference to a 32-bit word, 10
# DIR64 to a 64-bit word.
WIDTHS = {3: 4, 10: 8}
WORDS = {4: "<I", 8: "<Q"}


def relocated_words(buffer, rva, size, offset_of=lambda rva: rva):
    """(RVA, width in bytes) of each HIGHLOW or DIR64 base relocation in the
    relocation directory at rva, read from buffer (an image in memory, or a
    file with offset_of mapping RVAs to file offsets); padding entries (type
    0) are skipped, any other type is refused."""
    end = rva + size
    while rva < end:
        at = offset_of(rva)
        page, block = struct.unpack_from("<II", buffer, at)
        if block < 8:
            raise AssertionError(f"relocation block of {block} bytes at RVA {rva:#x}")
        for pos in range(at + 8, at + block, 2):
            entry = struct.unpack_from("<H", buffer, pos)[0]
            if entry >> 12 in WIDTHS:
                yield page + (entry & 0xFFF), WIDTHS[entry >> 12]
            elif entry >> 12 != 0:
                raise AssertionError(f"relocation type {entry >> 12} at RVA {page + (entry & 0xFFF):#x}")
        rva += block


def relocation_sites(data):
    """The RVAs of a PE32 or PE32+ file's base relocations, with each word's
    width: a dict."""
    return dict(relocated_words(data, *pe_fields(data)["reloc"], lambda rva: rva_to_offset(data, rva)))
