#!/usr/bin/env python3
"""The firmware-volume tool: lists the volumes and files of a flash image and
adds firmware files to its PEI volume.

    fvtool.py list IMAGE.fd
    fvtool.py add IMAGE.fd FILE.ffs... -o OUT.fd [--apriori NAMES] [--pei-base ADDRESS]

The PEI volume is the one that holds the PEI core. It may sit in the image as
it is, or inside a firmware-volume-image file whose LZMA GUID-defined section
holds it (with the DXE volume); then the tool decompresses that section, adds
the files, recompresses it and rewrites the outer file and volume.

Each file goes into the volume's free space, behind a pad file where its data
alignment needs one, with the state bits of the volume's erase polarity. Its
PE32 or TE image is rebased through its base relocations to the address where
it executes in place: the PEI volume's address, which every image already in
the volume gives (image base less its place in the volume), or --pei-base.
With --apriori the volume's a-priori file (the files the PEI core dispatches
first, in order) is replaced: the old one is marked deleted and a new one
lists NAMES, comma-separated file GUIDs or names of the added files; the word
"existing" stands for the entries of the old file.

Refused, with a message: an input that is not a flash image with a PEI
volume, a firmware file that does not check, an image without base
relocations, a file already in the volume, a volume without room.
"""
import argparse
import lzma
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import ffs  # noqa: E402
import pecoff  # noqa: E402

FV_SIGNATURE = b"_FVH"
EFI_FVB2_ERASE_POLARITY = 0x00000800
EFI_FV_FILETYPE_PEI_CORE = 0x04
EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B
LZMA_SECTION_GUID = "EE4E5898-3914-4259-9D6E-DC7BD79403CF"
PEI_APRIORI_FILE_GUID = "1B45CC0A-156A-428A-AF62-49864DA0E6E6"
PAD_FILE_GUID = "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"
LZMA_HEADER_SIZE = 13
GUID_SECTION_HEADER_SIZE = 24


class FvError(Exception):
    pass


class Volume:
    """A firmware volume in data at offset. Files are read lazily, so the
    volume reflects every change made to data."""

    def __init__(self, data, offset, what):
        self.data, self.offset, self.what = data, offset, what
        if offset + 0x48 > len(data) or bytes(data[offset + 40:offset + 44]) != FV_SIGNATURE:
            raise FvError(f"{what}: no firmware volume header (signature _FVH) at {offset:#x}")
        (self.length, _, self.attributes, self.header_length, _, self.ext_offset) = struct.unpack_from(
            "<Q4sIHHH", data, offset + 32)
        if self.length < self.header_length or offset + self.length > len(data):
            raise FvError(f"{what}: volume length {self.length:#x} does not fit the image")
        header = bytes(data[offset:offset + self.header_length])
        if sum(struct.unpack(f"<{self.header_length // 2}H", header)) & 0xFFFF:
            raise FvError(f"{what}: volume header checksum is wrong")
        self.polarity = 1 if self.attributes & EFI_FVB2_ERASE_POLARITY else 0
        self.erased = 0xFF if self.polarity else 0x00
        first = self.header_length
        if self.ext_offset:
            first = self.ext_offset + struct.unpack_from("<I", data, offset + self.ext_offset + 16)[0]
        self.first_file = ffs.align(first, 8)
        self.end = offset + self.length

    def files(self):
        """(offset in data, FfsFile) of every file, the free space's start."""
        found, at = [], self.offset + self.first_file
        while at + ffs.FFS_HEADER_SIZE <= self.end:
            if all(byte == self.erased for byte in self.data[at:at + ffs.FFS_HEADER_SIZE]):
                break
            entry = ffs.FfsFile(self.data, at, self.polarity, f"{self.what} file at {at - self.offset:#x}")
            found.append((at, entry))
            at = self.offset + ffs.align(at - self.offset + entry.size, 8)
        return found, min(at, self.end)

    def free_space(self):
        files, start = self.files()
        if any(byte != self.erased for byte in self.data[start:self.end]):
            raise FvError(f"{self.what}: the space after the last file is not erased")
        return start

    def has_pei_core(self):
        return any(entry.type == EFI_FV_FILETYPE_PEI_CORE for _, entry in self.files()[0])

    def derived_base(self):
        """The volume's address as its images give it: image base minus the
        origin's place in the volume. None when it holds no image."""
        bases = set()
        for _, entry in self.files()[0]:
            if entry.highest_state() != ffs.EFI_FILE_DATA_VALID:
                continue
            image = entry.image()
            if image is not None:
                bases.add((image.image_base - (image.offset + image.origin_offset - self.offset)) & 0xFFFFFFFF)
        if len(bases) > 1:
            raise FvError(f"{self.what}: its images disagree on the volume's address "
                          f"({', '.join(hex(base) for base in sorted(bases))}); give --pei-base")
        return bases.pop() if bases else None

    def write_state(self, at, state):
        self.data[at + 23] = state ^ 0xFF if self.polarity else state


class Container:
    """The compressed section that holds a nested volume: the outer volume,
    the firmware-volume-image file in it and its LZMA section."""

    def __init__(self, outer, file_at, entry, section_at, section_size, properties, dictionary):
        self.outer, self.file_at, self.entry = outer, file_at, entry
        self.section_at, self.section_size = section_at, section_size
        self.properties, self.dictionary = properties, dictionary


def nested_volumes(volume):
    """Volumes held in the LZMA sections of a volume's firmware-volume-image
    files, each with its Container and the decompressed bytearray."""
    found = []
    for at, entry in volume.files()[0]:
        if entry.type != EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE:
            continue
        for kind, sec_at, header, size in entry.sections():
            if kind != ffs.EFI_SECTION_GUID_DEFINED:
                continue
            guid = ffs.guid_text(volume.data[sec_at + header:sec_at + header + 16])
            data_offset = struct.unpack_from("<H", volume.data, sec_at + header + 16)[0]
            if guid != LZMA_SECTION_GUID:
                continue
            stream = bytes(volume.data[sec_at + data_offset:sec_at + size])
            try:
                raw = bytearray(lzma.decompress(stream, format=lzma.FORMAT_ALONE))
            except lzma.LZMAError as error:
                raise FvError(f"{volume.what}: LZMA section of file {entry.name} does not decompress: {error}")
            properties = stream[0]
            dictionary = struct.unpack_from("<I", stream, 1)[0]
            container = Container(volume, at, entry, sec_at, size, properties, dictionary)
            for inner_kind, inner_at, inner_header, _ in ffs.parse_sections(raw, 0, len(raw), "compressed"):
                if inner_kind == ffs.EFI_SECTION_FIRMWARE_VOLUME_IMAGE:
                    inner = Volume(raw, inner_at + inner_header,
                                   f"volume at {inner_at + inner_header:#x} of the compressed section")
                    found.append((inner, container, raw))
    return found


def top_volumes(data, what):
    found, at = [], 0
    while at + 0x48 <= len(data) and bytes(data[at + 40:at + 44]) == FV_SIGNATURE:
        volume = Volume(data, at, f"{what}: volume at {at:#x}")
        found.append(volume)
        at += volume.length
    if not found:
        raise FvError(f"{what}: not a flash image (no firmware volume at offset 0)")
    return found


def find_pei_volume(data, what):
    for volume in top_volumes(data, what):
        if volume.has_pei_core():
            return volume, None, None
        for inner, container, raw in nested_volumes(volume):
            if inner.has_pei_core():
                return inner, container, raw
    raise FvError(f"{what}: no PEI volume (no volume holds a PEI core file)")


def pad_file(size, polarity):
    header = bytearray(ffs.guid_bytes(PAD_FILE_GUID) + bytes([0, ffs.FFS_FIXED_CHECKSUM,
                                                               ffs.EFI_FV_FILETYPE_FFS_PAD, 0])
                       + struct.pack("<I", size)[:3] + bytes([0]))
    header[16] = ffs.checksum8(header[:17] + header[18:23])
    header[23] = ffs.FILE_STATE_VALID ^ (0xFF if polarity else 0)
    return bytes(header) + bytes([0xFF if polarity else 0]) * (size - ffs.FFS_HEADER_SIZE)


def place(volume, at, image, base):
    """Writes a firmware file (bytes, erase polarity 0) at offset at of the
    volume's data, with a pad file before it where its alignment needs one.
    Returns (where the file went, where the free space now starts)."""
    entry = ffs.FfsFile(bytearray(image), 0, 0, "firmware file").check()
    if base % entry.alignment:
        raise FvError(f"{entry.name}: the volume's address {base:#x} is not aligned to the file's "
                      f"{entry.alignment} bytes")
    where = at
    if (where - volume.offset + entry.header_size) % entry.alignment:
        pad = ffs.FFS_HEADER_SIZE
        while (where + pad - volume.offset + entry.header_size) % entry.alignment:
            pad += 8
        if where + pad > volume.end:
            raise FvError(f"{volume.what}: no room for a pad file")
        volume.data[where:where + pad] = pad_file(pad, volume.polarity)
        where += pad
    end = where + len(image)
    if end > volume.end:
        raise FvError(f"{volume.what}: no room for {entry.name} ({len(image)} bytes): "
                      f"{volume.end - at} bytes free")
    volume.data[where:end] = image
    volume.write_state(where, ffs.FILE_STATE_VALID)
    return where, volume.offset + ffs.align(end - volume.offset, 8)


def apriori_file(guids):
    body = ffs.section(ffs.EFI_SECTION_RAW, b"".join(ffs.guid_bytes(guid) for guid in guids))
    return ffs.build_file(PEI_APRIORI_FILE_GUID, ffs.EFI_FV_FILETYPE_FREEFORM, body)


def add_files(data, what, files, apriori=None, pei_base=None):
    """Adds the firmware files (name, bytes) to the PEI volume of a flash
    image (a bytearray, changed in place, the outer volume included).
    Returns a report, one line a file."""
    volume, container, raw = find_pei_volume(data, what)
    base = pei_base if pei_base is not None else volume.derived_base()
    if base is None:
        raise FvError(f"{volume.what}: holds no image to take its address from; give --pei-base")
    present = {entry.name: entry for _, entry in volume.files()[0]
               if entry.highest_state() == ffs.EFI_FILE_DATA_VALID}
    at = volume.free_space()
    report, added = [f"PEI volume: {volume.length:#x} bytes at {base:#x}, {volume.end - at:#x} bytes free"], {}
    for name, image in files:
        try:
            entry = ffs.FfsFile(bytearray(image), 0, 0, name).check()
        except ffs.FfsError as error:
            raise FvError(f"{name}: {error}") from None
        if entry.name in present or entry.name in added.values():
            raise FvError(f"{name}: a file {entry.name} is already in the volume")
        where, at = place(volume, at, image, base)
        placed = ffs.FfsFile(volume.data, where, volume.polarity, name)
        relocated, address = 0, None
        image_view = placed.image()
        if image_view is not None:
            address = base + image_view.offset + image_view.origin_offset - volume.offset
            try:
                relocated = image_view.rebase(address)
            except pecoff.ImageError as error:
                raise FvError(str(error)) from None
            placed.update_data_checksum()
        placed.check()
        added[placed.ui_name() or name] = entry.name
        report.append(f"  {name}: file {entry.name} at volume offset {where - volume.offset:#x}"
                      + (f", image at {address:#x} ({relocated} relocations applied)" if address is not None else ""))
    if apriori is not None:
        at = replace_apriori(volume, at, apriori, added, report)
    if container is not None:
        rewrite_container(container, raw, report)
    return report


def replace_apriori(volume, at, names, added, report):
    old = [(where, entry) for where, entry in volume.files()[0]
           if entry.name == PEI_APRIORI_FILE_GUID and entry.highest_state() == ffs.EFI_FILE_DATA_VALID]
    existing = []
    for where, entry in old:
        found = entry.section_payload(ffs.EFI_SECTION_RAW)
        if found:
            payload = bytes(volume.data[found[0]:found[0] + found[1]])
            existing += [ffs.guid_text(payload[i:i + 16]) for i in range(0, len(payload) - 15, 16)]
    guids = []
    for name in names:
        if name == "existing":
            guids += existing
        else:
            guids.append(added.get(name) or ffs.guid_text(ffs.guid_bytes(name)))
    for where, entry in old:
        volume.write_state(where, entry.state | ffs.EFI_FILE_DELETED)
    where, at = place(volume, at, apriori_file(guids), 0)
    report.append(f"  a-priori file replaced (old one marked deleted): {', '.join(guids)}")
    return at


def rewrite_container(container, raw, report):
    """Recompresses the changed volumes and rewrites the LZMA section, the
    firmware-volume-image file around it and the outer volume's free space."""
    outer, entry = container.outer, container.entry
    lc, rest = container.properties % 9, container.properties // 9
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": container.dictionary, "lc": lc, "lp": rest % 5,
                "pb": rest // 5, "preset": 6}]
    stream = bytearray(lzma.compress(bytes(raw), format=lzma.FORMAT_ALONE, filters=filters))
    # Writers of this format leave -1 in the size field; the decompressor in
    # the firmware sizes its buffer from it, so it gets the real size.
    struct.pack_into("<Q", stream, 5, len(raw))
    sec = outer.data
    old_header = bytes(sec[container.section_at:container.section_at + GUID_SECTION_HEADER_SIZE])
    new_section = ffs.section(ffs.EFI_SECTION_GUID_DEFINED, old_header[4:] + bytes(stream))
    file_start = container.file_at
    body_start = file_start + entry.header_size
    before = bytes(sec[body_start:container.section_at])
    after = bytes(sec[container.section_at + container.section_size:file_start + entry.size])
    body = before + new_section
    if after:
        body += bytes(ffs.align(len(body), 4) - len(body)) + after
    old_end = outer.offset + ffs.align(file_start - outer.offset + entry.size, 8)
    _, free = outer.files()
    following = [where for where, _ in outer.files()[0] if where > file_start]
    limit = following[0] if following else outer.end
    new_size = entry.header_size + len(body)
    if file_start + new_size > limit:
        raise FvError(f"{outer.what}: no room for the recompressed section ({new_size:#x} bytes, "
                      f"{limit - file_start:#x} available)")
    if entry.header_size != ffs.FFS_HEADER_SIZE:
        raise FvError(f"{outer.what}: large firmware-volume-image files are not supported")
    header = bytearray(sec[file_start:file_start + ffs.FFS_HEADER_SIZE])
    header[20:23] = struct.pack("<I", new_size)[:3]
    header[16] = header[17] = 0
    state = header[23]
    header[23] = 0
    header[16] = ffs.checksum8(header)
    header[17] = ffs.checksum8(body) if entry.attributes & ffs.FFS_ATTRIB_CHECKSUM else ffs.FFS_FIXED_CHECKSUM
    header[23] = state
    sec[file_start:file_start + new_size] = bytes(header) + body
    clear_to = max(old_end, file_start + new_size) if not following else limit
    sec[file_start + new_size:clear_to] = bytes([outer.erased]) * (clear_to - file_start - new_size)
    ffs.FfsFile(sec, file_start, outer.polarity, "recompressed file").check()
    report.append(f"  recompressed: {len(raw):#x} bytes into {len(stream):#x} (was {container.section_size - 24:#x}); "
                  f"{outer.what}: {outer.end - (file_start + new_size):#x} bytes free")


def list_image(data, what):
    lines = []

    def show(volume, indent, base=None):
        files, free = volume.files()
        try:
            base = volume.derived_base()
        except FvError as error:
            lines.append(f"{indent}  ({error})")
        lines.append(f"{indent}volume at {volume.offset:#x}: {volume.length:#x} bytes, erase polarity "
                     f"{volume.polarity}, {len(files)} files, {volume.end - free:#x} bytes free"
                     + (f", runs at {base:#x}" if base is not None else ""))
        for at, entry in files:
            state = {ffs.EFI_FILE_DATA_VALID: "", ffs.EFI_FILE_DELETED: " (deleted)"}.get(
                entry.highest_state(), f" (state {entry.state:#04x})")
            name = entry.ui_name() if entry.type != ffs.EFI_FV_FILETYPE_FFS_PAD else None
            lines.append(f"{indent}  {at - volume.offset:#08x} {entry.name} "
                         f"{ffs.FILE_TYPES.get(entry.type, hex(entry.type))}, {entry.size:#x} bytes"
                         + (f", {name}" if name else "") + state)
    for volume in top_volumes(data, what):
        show(volume, "")
        for inner, container, _ in nested_volumes(volume):
            lines.append(f"  in the LZMA section of file {container.entry.name}:")
            show(inner, "    ")
    return lines


def parse_number(text):
    return int(text, 0)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    show = sub.add_parser("list", help="the volumes and files of a flash image")
    show.add_argument("image")
    add = sub.add_parser("add", help="add firmware files to the PEI volume")
    add.add_argument("image")
    add.add_argument("files", nargs="+")
    add.add_argument("-o", "--output", required=True)
    add.add_argument("--apriori", help="comma-separated GUIDs or names of added files, 'existing' for the old list")
    add.add_argument("--pei-base", type=parse_number)
    args = parser.parse_args(argv)
    try:
        data = bytearray(Path(args.image).read_bytes())
        if args.command == "list":
            print("\n".join(list_image(data, args.image)))
            return 0
        files = [(Path(path).name, Path(path).read_bytes()) for path in args.files]
        apriori = args.apriori.split(",") if args.apriori else None
        report = add_files(data, args.image, files, apriori, args.pei_base)
        Path(args.output).write_bytes(bytes(data))
        print("\n".join(report))
        print(f"written: {args.output}")
    except (FvError, ffs.FfsError, pecoff.ImageError, OSError) as error:
        print(f"fvtool: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
