#!/usr/bin/env python3
"""Firmware files (FFS) and their sections: building a PEIM file from an
image, reading one back with every check, and describing it in words.

A firmware file is a 24-byte header (name GUID, header and data checksums,
type, attributes, 24-bit size, state) followed by sections, each 4-byte
aligned with a 4-byte header (24-bit size, type). A PEIM file here holds, in
this order: the PEI dependency expression, a raw pad section where one is
needed to put the image on its section alignment, the PE32 or TE image, and
the user-interface name. A file is written with the state bits of a volume
whose erased flash reads 0 (header construction, header valid, data valid:
0x07); the volume tool inverts them for a volume that erases to 1.

    ffs.py build --name SmbusPeim --guid GUID --depex GUID... (--pe32 F | --te F [--section-alignment N])
                 -o OUT.ffs
    ffs.py show FILE.ffs     the file and its sections in words, after every check
    ffs.py summary IMAGE FILE.ffs [IMAGE FILE.ffs ...]
                             for each module, the image's and the file's
                             sizes, the file GUID and the expression
"""
import argparse
import re
import struct
import sys
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import pecoff  # noqa: E402

FILE_TYPES = {0x01: "raw", 0x02: "freeform", 0x03: "security core", 0x04: "PEI core", 0x05: "DXE core",
              0x06: "PEIM", 0x07: "driver", 0x0B: "firmware volume image", 0xF0: "pad"}
EFI_FV_FILETYPE_RAW = 0x01
EFI_FV_FILETYPE_PEIM = 0x06
EFI_FV_FILETYPE_FREEFORM = 0x02
EFI_FV_FILETYPE_FFS_PAD = 0xF0

SECTION_TYPES = {0x01: "compression", 0x02: "GUID-defined", 0x10: "PE32", 0x11: "PIC", 0x12: "TE",
                 0x13: "DXE dependency", 0x14: "version", 0x15: "user interface", 0x17: "firmware volume image",
                 0x19: "raw", 0x1B: "PEI dependency"}
EFI_SECTION_GUID_DEFINED = 0x02
EFI_SECTION_PE32 = 0x10
EFI_SECTION_TE = 0x12
EFI_SECTION_USER_INTERFACE = 0x15
EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17
EFI_SECTION_RAW = 0x19
EFI_SECTION_PEI_DEPEX = 0x1B
IMAGE_SECTIONS = {EFI_SECTION_PE32: "pe32", EFI_SECTION_TE: "te"}

FFS_ATTRIB_LARGE_FILE = 0x01
FFS_ATTRIB_CHECKSUM = 0x40
FFS_FIXED_CHECKSUM = 0xAA
# Data alignment, attribute bits 5..3.
FFS_ALIGNMENTS = [1, 16, 128, 512, 1024, 4096, 32768, 65536]
FFS_HEADER_SIZE = 24
FFS_LARGE_HEADER_SIZE = 32

EFI_FILE_HEADER_CONSTRUCTION = 0x01
EFI_FILE_HEADER_VALID = 0x02
EFI_FILE_DATA_VALID = 0x04
EFI_FILE_DELETED = 0x10
FILE_STATE_VALID = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID

DEPEX_OPCODES = {0x00: "BEFORE", 0x01: "AFTER", 0x02: "PUSH", 0x03: "AND", 0x04: "OR", 0x05: "NOT",
                 0x06: "TRUE", 0x07: "FALSE", 0x08: "END", 0x09: "SOR"}
DEPEX_PUSH, DEPEX_AND, DEPEX_END = 0x02, 0x03, 0x08

# How the descriptions name the PPIs a PEI module commonly waits for, by the
# name of their GUID in the public headers (include/).
GUID_WORDS = {
    "SMBUS_HOST_POLICY_PPI_GUID": "the SMBus host policy PPI",
    "EFI_PEI_STALL_PPI_GUID": "the Stall PPI",
    "EFI_PEI_PCI_CFG2_PPI_GUID": "the PCI configuration PPI",
    "EFI_PEI_SMBUS_PPI_GUID": "the SMBus PPI",
    "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID": "the permanent-memory PPI",
}
GUID_HEADERS = Path(__file__).resolve().parents[2] / "include"


class FfsError(Exception):
    pass


def header_guids(folder=GUID_HEADERS):
    """NAME -> GUID text for every NAME_VALUE initializer of the public C
    headers, so that a GUID is written down once, where the modules compile
    it from."""
    text = " ".join(path.read_text() for path in sorted(Path(folder).glob("*.h"))).replace("\\\n", " ")
    found = {}
    number = r"\s*0x([0-9A-Fa-f]+)\s*"
    pattern = (r"#define\s+(\w+)_VALUE\s*\{" + number + "," + number + "," + number + r",\s*\{"
               + ",".join([number] * 8) + r"\}\s*\}")
    for match in re.finditer(pattern, text):
        fields = [int(value, 16) for value in match.groups()[1:]]
        raw = struct.pack("<IHH8B", *fields)
        found[match.group(1)] = str(uuid.UUID(bytes_le=raw)).upper()
    return found


def guid_bytes(text):
    """A GUID given as text or as the name of one of the header's GUIDs."""
    named = header_guids().get(text)
    try:
        return uuid.UUID(named or text).bytes_le
    except ValueError:
        raise FfsError(f"not a GUID nor the name of a GUID of the headers in {GUID_HEADERS}: {text!r}") from None


def guid_text(raw):
    return str(uuid.UUID(bytes_le=bytes(raw))).upper()


def guid_words(text):
    names = {value: name for name, value in header_guids().items()}
    return GUID_WORDS.get(names.get(text), text)


def checksum8(data):
    """The byte that makes data sum to 0 modulo 256."""
    return (-sum(data)) & 0xFF


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


# Sections.

def section(kind, payload):
    size = 4 + len(payload)
    if size >= 0xFFFFFF:
        return struct.pack("<I", 0xFFFFFF)[:3] + bytes([kind]) + struct.pack("<I", size + 4) + payload
    return struct.pack("<I", size)[:3] + bytes([kind]) + payload


def parse_sections(data, start, end, what):
    """(type, offset of the header, header size, total size) of each section
    in data[start:end]."""
    found, at = [], start
    while at < end:
        at = start + align(at - start, 4)
        if at + 4 > end:
            break
        size, kind = int.from_bytes(data[at:at + 3], "little"), data[at + 3]
        header = 4
        if size == 0xFFFFFF:
            size, header = struct.unpack_from("<I", data, at + 4)[0], 8
        if size < header or at + size > end:
            raise FfsError(f"{what}: section at {at - start:#x} has a size of {size:#x} that does not fit")
        found.append((kind, at, header, size))
        at += size
    return found


def depex_and(guids):
    """PUSH g1 PUSH g2 AND ... PUSH gN AND END: true once every GUID's PPI is
    installed."""
    if not guids:
        raise FfsError("a dependency expression needs at least one GUID")
    code = bytes([DEPEX_PUSH]) + guid_bytes(guids[0])
    for guid in guids[1:]:
        code += bytes([DEPEX_PUSH]) + guid_bytes(guid) + bytes([DEPEX_AND])
    return code + bytes([DEPEX_END])


def decode_depex(code):
    """The expression as a list of (opcode name, GUID text or None), checked:
    every GUID operand complete, END last, the stack left with one value."""
    ops, at, depth = [], 0, 0
    while at < len(code):
        name = DEPEX_OPCODES.get(code[at])
        if name is None:
            raise FfsError(f"dependency expression: unknown opcode {code[at]:#04x} at {at}")
        if name in ("PUSH", "BEFORE", "AFTER"):
            if at + 17 > len(code):
                raise FfsError(f"dependency expression: {name} at {at} lacks its GUID")
            ops.append((name, guid_text(code[at + 1:at + 17])))
            at += 17
            depth += 1 if name == "PUSH" else 0
        else:
            ops.append((name, None))
            at += 1
            depth += {"AND": -1, "OR": -1, "TRUE": 1, "FALSE": 1}.get(name, 0)
        if name == "END":
            break
    if not ops or ops[-1][0] != "END" or at != len(code):
        raise FfsError("dependency expression does not end with END")
    if depth != 1 and ops[0][0] not in ("BEFORE", "AFTER"):
        raise FfsError("dependency expression does not leave exactly one value")
    return ops


def depex_words(ops):
    """An AND of PUSHes in words, the only shape the modules here use."""
    pushed = [guid for name, guid in ops if name == "PUSH"]
    if [name for name, _ in ops] != ["PUSH"] + ["PUSH", "AND"] * (len(pushed) - 1) + ["END"]:
        return " ".join(name if guid is None else f"{name} {guid}" for name, guid in ops)
    words = [guid_words(guid) for guid in pushed]
    listed = words[0] if len(words) == 1 else ", ".join(words[:-1]) + " and " + words[-1]
    return "runs once " + listed + (" are installed" if len(words) > 1 else " is installed")


def ui_section(name):
    return section(EFI_SECTION_USER_INTERFACE, (name + "\0").encode("utf-16-le"))


# Files.

def file_alignment_attribute(alignment):
    for value, size in enumerate(FFS_ALIGNMENTS):
        if size >= alignment:
            return value << 3
    raise FfsError(f"no file alignment of at least {alignment} bytes")


def build_file(name_guid, kind, body, alignment=1):
    """A firmware file with the given sections' bytes as its data, header and
    data checksums set, state for a volume that erases to 0."""
    attributes = FFS_ATTRIB_CHECKSUM | file_alignment_attribute(alignment)
    size = FFS_HEADER_SIZE + len(body)
    if size >= 0xFFFFFF:
        raise FfsError("file too large for a 24-bit size")
    header = bytearray(guid_bytes(name_guid) + bytes([0, 0, kind, attributes]) + struct.pack("<I", size)[:3]
                       + bytes([0]))
    header[16] = checksum8(header)
    header[17] = checksum8(body)
    header[23] = FILE_STATE_VALID
    return bytes(header) + body


def te_placement(inferred, file_alignment):
    """The alignment a TE image's origin needs in a file whose data lies on
    file_alignment. A TE header records no section alignment: the largest
    power of two that divides every section's address (inferred) is only an
    upper bound of the one the image was linked with. The file's data
    alignment, which the builder sets from the linked alignment (16 at the
    least), says the rest. A file that asks for no alignment (1) records
    none, so its image is held to the whole bound, as a PE32 image is held
    to its header's alignment."""
    return inferred if file_alignment == 1 else min(inferred, file_alignment)


def peim_body(depex, image, image_kind, name, section_alignment=None):
    """Sections of a PEIM: dependency expression, a pad where one is needed so
    that the image's origin falls on its section alignment (from the start of
    the file's data, which the file's alignment attribute aligns in the
    volume), the image, the name. Returns the body and the alignment the
    file's data needs. A PE32 image's alignment is its header's; a TE
    image's is section_alignment, the one it was linked with, where given
    (as the file's data alignment records it: 16 for anything up to 16),
    and otherwise the largest its sections' addresses allow."""
    what = f"{name} image"
    probe = pecoff.Image(bytearray(image), 0, image_kind, what)
    image_alignment = max(probe.section_alignment, 4)
    if section_alignment is not None:
        if section_alignment < 1 or section_alignment & (section_alignment - 1):
            raise FfsError(f"{what}: section alignment {section_alignment} is not a power of two")
        if image_kind != "te":
            if section_alignment != probe.section_alignment:
                raise FfsError(f"{what}: section alignment {section_alignment} given, "
                               f"but the PE32 header says {probe.section_alignment}")
        elif probe.section_alignment % section_alignment:
            raise FfsError(f"{what}: a section's address is not on the {section_alignment}-byte section alignment "
                           "given")
        else:
            # The origin goes where the reader will look for it: on what
            # te_placement takes from the data alignment this file will ask
            # for (that of 4 bytes, the least an image is placed on, where
            # the image was linked with less).
            file_alignment = FFS_ALIGNMENTS[file_alignment_attribute(max(section_alignment, 4)) >> 3]
            image_alignment = max(te_placement(probe.section_alignment, file_alignment), 4)
    body = bytearray()
    if depex is not None:
        body += section(EFI_SECTION_PEI_DEPEX, depex)
        body += bytes(align(len(body), 4) - len(body))
    # The image starts after its section's 4-byte header; its origin is
    # origin_offset bytes from there. Where that does not fall on the
    # alignment by itself, a raw section (its 4-byte header, then zeros in
    # steps of 4) moves the image section up to the next place where it does.
    start = len(body)
    if (start + 4 + probe.origin_offset) % image_alignment:
        start += 4  # the smallest raw section
        while (start + 4 + probe.origin_offset) % image_alignment:
            start += 4
        body += section(EFI_SECTION_RAW, bytes(start - len(body) - 4))
    body += section({"pe32": EFI_SECTION_PE32, "te": EFI_SECTION_TE}[image_kind], bytes(image))
    body += bytes(align(len(body), 4) - len(body))
    body += ui_section(name)
    return bytes(body), image_alignment


class FfsFile:
    """A firmware file read from data at offset, every check applied.
    erase_polarity is the value of erased bits in the volume (state bits are
    stored inverted when it is 1)."""

    def __init__(self, data, offset=0, erase_polarity=0, what=None):
        self.data, self.offset = data, offset
        if offset + FFS_HEADER_SIZE > len(data):
            raise FfsError(f"{what or 'file'}: truncated header")
        self.name = guid_text(data[offset:offset + 16])
        self.what = what or self.name
        self.header_checksum, self.data_checksum, self.type, self.attributes = data[offset + 16:offset + 20]
        self.size = int.from_bytes(data[offset + 20:offset + 23], "little")
        self.header_size = FFS_HEADER_SIZE
        if self.attributes & FFS_ATTRIB_LARGE_FILE:
            self.size, self.header_size = struct.unpack_from("<Q", data, offset + 24)[0], FFS_LARGE_HEADER_SIZE
        raw_state = data[offset + 23]
        self.state = raw_state ^ 0xFF if erase_polarity else raw_state
        self.alignment = FFS_ALIGNMENTS[(self.attributes >> 3) & 7]
        if self.size < self.header_size or offset + self.size > len(data):
            raise FfsError(f"{self.what}: size {self.size:#x} does not fit")

    def check(self):
        header = bytearray(self.data[self.offset:self.offset + self.header_size])
        header[17], header[23] = 0, 0
        if sum(header) & 0xFF:
            raise FfsError(f"{self.what}: header checksum {self.header_checksum:#04x} is wrong")
        if self.attributes & FFS_ATTRIB_CHECKSUM:
            if checksum8(self.body()) != self.data_checksum:
                raise FfsError(f"{self.what}: data checksum {self.data_checksum:#04x} is wrong "
                               f"(expected {checksum8(self.body()):#04x})")
        elif self.data_checksum != FFS_FIXED_CHECKSUM:
            raise FfsError(f"{self.what}: data checksum {self.data_checksum:#04x} without the checksum "
                           f"attribute (expected {FFS_FIXED_CHECKSUM:#04x})")
        if self.highest_state() != EFI_FILE_DATA_VALID:
            raise FfsError(f"{self.what}: state {self.state:#04x} is not a valid file's "
                           f"(header construction, header valid, data valid)")
        return self

    def highest_state(self):
        bit = 0x80
        while bit and not self.state & bit:
            bit >>= 1
        return bit

    def body(self):
        return bytes(self.data[self.offset + self.header_size:self.offset + self.size])

    def sections(self):
        # Pad and raw files hold bytes, not sections.
        if self.type in (EFI_FV_FILETYPE_FFS_PAD, EFI_FV_FILETYPE_RAW):
            return []
        return parse_sections(self.data, self.offset + self.header_size, self.offset + self.size, self.what)

    def section_payload(self, kind):
        for found, at, header, size in self.sections():
            if found == kind:
                return at + header, size - header
        return None

    def image(self):
        """The file's PE32 or TE image as a pecoff.Image over self.data."""
        for kind, at, header, _ in self.sections():
            if kind in IMAGE_SECTIONS:
                return pecoff.Image(self.data, at + header, IMAGE_SECTIONS[kind], f"{self.what} image")
        return None

    def ui_name(self):
        found = self.section_payload(EFI_SECTION_USER_INTERFACE)
        if found is None:
            return None
        at, size = found
        return bytes(self.data[at:at + size]).decode("utf-16-le").rstrip("\0")

    def depex(self):
        found = self.section_payload(EFI_SECTION_PEI_DEPEX)
        return None if found is None else decode_depex(bytes(self.data[found[0]:found[0] + found[1]]))

    def update_data_checksum(self):
        if self.attributes & FFS_ATTRIB_CHECKSUM:
            self.data[self.offset + 17] = checksum8(self.body())
            self.data_checksum = self.data[self.offset + 17]


def check_peim(path, expect_guid=None, expect_depex=None, expect_name=None):
    """Reads a PEIM file and checks everything a foundation relies on; returns
    the facts as a dict. Raises FfsError on the first thing wrong."""
    data = bytearray(Path(path).read_bytes())
    ffs = FfsFile(data, 0, 0, Path(path).name).check()
    if ffs.size != len(data):
        raise FfsError(f"{ffs.what}: header size {ffs.size} but the file has {len(data)} bytes")
    if ffs.type != EFI_FV_FILETYPE_PEIM:
        raise FfsError(f"{ffs.what}: file type {ffs.type:#04x}, expected {EFI_FV_FILETYPE_PEIM:#04x} (PEIM)")
    if expect_guid and ffs.name != guid_text(guid_bytes(expect_guid)):
        raise FfsError(f"{ffs.what}: file GUID {ffs.name}, expected {guid_text(guid_bytes(expect_guid))}")
    kinds = [kind for kind, _, _, _ in ffs.sections()]
    images = [kind for kind in kinds if kind in IMAGE_SECTIONS]
    if len(images) != 1:
        raise FfsError(f"{ffs.what}: {len(images)} image sections, expected one PE32 or TE section")
    if kinds.count(EFI_SECTION_PEI_DEPEX) > 1 or (EFI_SECTION_PEI_DEPEX in kinds and kinds[0] != EFI_SECTION_PEI_DEPEX):
        raise FfsError(f"{ffs.what}: the dependency expression must be the first section, once")
    ops = ffs.depex()
    if expect_depex is not None:
        want = decode_depex(depex_and(expect_depex))
        if ops != want:
            raise FfsError(f"{ffs.what}: dependency expression {ops}, expected {want}")
    name = ffs.ui_name()
    if expect_name is not None and name != expect_name:
        raise FfsError(f"{ffs.what}: user-interface name {name!r}, expected {expect_name!r}")
    image = ffs.image()
    origin = image.offset + image.origin_offset - ffs.header_size
    needed = image.section_alignment
    if image.kind == "te":
        needed = te_placement(needed, ffs.alignment)
    if origin % needed or ffs.alignment < needed:
        raise FfsError(f"{ffs.what}: image origin at data offset {origin:#x} with file alignment {ffs.alignment}: "
                       f"not on the image's section alignment {needed}")
    image.relocation_sites()
    # A PE32 section holds a PE32 image or, for x86-64, a PE32+ one.
    form = "TE" if image.kind == "te" else pecoff.MACHINES[image.machine]["form"]
    return dict(path=str(path), size=ffs.size, guid=ffs.name, type=ffs.type, state=ffs.state,
                header_checksum=ffs.header_checksum, data_checksum=ffs.data_checksum, alignment=ffs.alignment,
                sections=[(SECTION_TYPES.get(kind, hex(kind)), size) for kind, _, _, size in ffs.sections()],
                depex=ops, name=name, image_kind=image.kind, image_form=form, image_alignment=needed,
                machine=pecoff.MACHINES[image.machine]["name"], relocations=len(image.relocation_sites()))


def pe_image_facts(path):
    """(size, form, machine name) of a PE32 image for IA-32 or a PE32+ image
    for x86-64; FfsError for anything else."""
    try:
        image = pecoff.PeImage(path)
    except pecoff.ImageError as error:
        raise FfsError(f"{path}: not a PE32 image ({error})") from None
    machine = pecoff.MACHINES[image.machine]
    return image.file_size, machine["form"], machine["name"]


def summary_lines(images, files):
    """Each module's deliverables under its user-interface name: the PE32
    image and the firmware file with their sizes, the file GUID and the
    dependency expression in words, after every check of the file."""
    lines = ["The firmware files for a PEI firmware volume:"]
    for image, path in zip(images, files):
        facts = check_peim(path)
        size, form, machine = pe_image_facts(image)
        if facts["machine"] != machine:
            raise FfsError(f"{path}: the firmware file's image is for {facts['machine']}, {image} for {machine}")
        lines += [f"  {facts['name']}",
                  f"    {image}  {size} bytes  ({form} image, {machine})",
                  f"    {path}  {facts['size']} bytes  (PEIM firmware file, {facts['image_form']} image)",
                  f"    file GUID {facts['guid']}",
                  f"    dependency expression: {depex_words(facts['depex'])}"]
    return lines


def describe(facts):
    depex = depex_words(facts["depex"]) if facts["depex"] else "none (dispatched whenever the foundation gets to it)"
    return [
        f"file {facts['path']}: {facts['size']} bytes, {FILE_TYPES.get(facts['type'], hex(facts['type']))} "
        f"(type {facts['type']:#04x}), GUID {facts['guid']}, name {facts['name']!r}",
        f"  header checksum {facts['header_checksum']:#04x}, data checksum {facts['data_checksum']:#04x}, "
        f"state {facts['state']:#04x}, data aligned to {facts['alignment']} bytes: ok",
        "  sections: " + ", ".join(f"{name} ({size} bytes)" for name, size in facts["sections"]),
        f"  image: {facts['image_form']}, origin on its {facts['image_alignment']}-byte section alignment, "
        f"{facts['relocations']} base relocations",
        f"  dependency expression: {depex}",
    ] + (["    " + " ".join(name if guid is None else f"{name} {guid}" for name, guid in facts["depex"])]
         if facts["depex"] else [])


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    build = sub.add_parser("build", help="build a PEIM file")
    build.add_argument("--name", required=True, help="user-interface name")
    build.add_argument("--guid", required=True, help="the file's GUID")
    build.add_argument("--depex", nargs="*", default=[], metavar="GUID",
                       help="PPIs the module waits for (none: no dependency section)")
    image = build.add_mutually_exclusive_group(required=True)
    image.add_argument("--pe32", help="PE32 image")
    image.add_argument("--te", help="TE image")
    build.add_argument("--section-alignment", type=int, metavar="N",
                       help="the section alignment the image was linked with (a TE header does not record it; "
                            "without it, the largest that the sections' addresses allow)")
    build.add_argument("-o", "--output", required=True)
    show = sub.add_parser("show", help="check a PEIM file and describe it")
    show.add_argument("file")
    show.add_argument("--guid")
    show.add_argument("--depex", nargs="*", metavar="GUID")
    show.add_argument("--name")
    summary = sub.add_parser("summary", help="what a firmware engineer takes away: image, file, GUID, expression")
    summary.add_argument("pairs", nargs="+", metavar="IMAGE FILE.ffs", help="a module's image and its file, in turn")
    args = parser.parse_args(argv)
    if args.command == "summary" and len(args.pairs) % 2:
        parser.error("summary takes an image and its firmware file for each module")
    try:
        if args.command == "build":
            kind, path = ("pe32", args.pe32) if args.pe32 else ("te", args.te)
            depex = depex_and(args.depex) if args.depex else None
            body, alignment = peim_body(depex, Path(path).read_bytes(), kind, args.name, args.section_alignment)
            Path(args.output).write_bytes(build_file(args.guid, EFI_FV_FILETYPE_PEIM, body, alignment))
            check_peim(args.output, args.guid, args.depex or None, args.name)
        elif args.command == "summary":
            print("\n".join(summary_lines(args.pairs[0::2], args.pairs[1::2])))
        else:
            print("\n".join(describe(check_peim(args.file, args.guid, args.depex, args.name))))
    except (FfsError, pecoff.ImageError, OSError) as error:
        print(f"ffs: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
