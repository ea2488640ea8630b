#!/usr/bin/env python3
"""The volume tool on small flash images built here: placement, alignment,
state bits, rebasing against an independent relocation reader, the a-priori
file, the LZMA container, and each refusal with its message.

    test_fvtool.py FIRMWARE_BUILD_DIR   (build/ia32/firmware or build/x64/firmware)

The same tests take the IA-32 build's PE32 images, whose relocations are
HIGHLOW, and the X64 build's PE32+ images, whose relocations are DIR64.
"""
import lzma
import struct
import sys
import tempfile
import unittest
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "firmware" / "fv"))
sys.path.insert(0, str(ROOT / "firmware"))
import ffs  # noqa: E402
import fvtool  # noqa: E402
sys.path.insert(0, str(Path(__file__).resolve().parent))
import pe_oracle  # noqa: E402  (the independent reader of the relocations the tool applies)

BUILD = None
# The module whose images are placed and rebased (the second argument,
# default SmbusPeim): one with base relocations, so that rebasing has words to
# move. The X64 SMBus module has none; its build's test takes the SMBus2
# adapter's images.
MODULE = "SmbusPeim"
BASE = 0x820000
CORE_GUID = "52C05B14-0B98-496C-BC3B-04B50211D680"
PEIM_GUID = "DD66C7B9-D4B0-42EB-BC45-070A9C716214"
OTHER_GUID = "9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50"


def volume(files, size, polarity=1):
    """A volume: 72-byte header (one block map entry), files at 8-byte steps."""
    erased = 0xFF if polarity else 0
    header = bytearray(16) + uuid.UUID("8C8CE578-8A3D-4F1C-9935-896185C32DD3").bytes_le
    header += struct.pack("<Q4sIHHHBB", size, b"_FVH", 0x0004FEFF | (0x800 if polarity else 0), 72, 0, 0, 0, 2)
    header += struct.pack("<IIII", size // 0x1000 or 1, 0x1000, 0, 0)
    struct.pack_into("<H", header, 50, (-sum(struct.unpack("<36H", header))) & 0xFFFF)
    data = bytearray(header) + bytearray([erased]) * (size - 72)
    at = 72
    for image in files:
        image = bytearray(image)
        if polarity:
            image[23] ^= 0xFF
        data[at:at + len(image)] = image
        at = ffs.align(at + len(image), 8)
    return data


def core_file():
    # 37 bytes: the next file starts at 112, so its data (past the 24-byte
    # header) would start off the 16-byte alignment.
    return ffs.build_file(CORE_GUID, 0x04, ffs.section(0x19, b"core-file"))


def apriori(guids):
    return fvtool.apriori_file(guids)


def peim(efi=None, guid=PEIM_GUID, name="SmbusPeim"):
    body, alignment = ffs.peim_body(ffs.depex_and(["EFI_PEI_STALL_PPI_GUID"]),
                                    (Path(BUILD) / (efi or f"{MODULE}.efi")).read_bytes(), "pe32", name)
    return ffs.build_file(guid, 0x06, body, alignment)


def terse(pe):
    """A TE image made from a PE32 or PE32+ image: the DOS, PE and optional
    headers are replaced by the 40-byte TE header, the section table and
    everything after it are kept, so every RVA r lies at r - StrippedSize +
    40. The header's fields are read by the tests' own reader."""
    f = pe_oracle.pe_fields(pe)
    stripped = f["section_table"]
    header = struct.pack("<2sHBBHIIQIIII", b"VZ", f["machine"], f["sections"], f["subsystem"], stripped, f["entry"],
                         f["base_of_code"], f["image_base"], f["reloc"][0], f["reloc"][1], 0, 0)
    return header + pe[stripped:], stripped


def compressed(inner, size):
    """An outer volume whose firmware-volume-image file holds inner in an
    LZMA GUID-defined section, as the virtual-machine firmware keeps its PEI
    and DXE volumes."""
    raw = ffs.section(0x19, bytes(4)) + ffs.section(0x17, bytes(inner))
    stream = bytearray(lzma.compress(raw, format=lzma.FORMAT_ALONE))
    guided = ffs.section(0x02, uuid.UUID(fvtool.LZMA_SECTION_GUID).bytes_le + struct.pack("<HH", 24, 1)
                         + bytes(stream))
    return volume([ffs.build_file("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792", 0x0B, guided)], size)


def files_of(data):
    vol = fvtool.Volume(data, 0, "test")
    return {entry.name: (at, entry) for at, entry in vol.files()[0]}


class AddTest(unittest.TestCase):
    def test_file_placed_aligned_with_state_checksums_and_rebased_image(self):
        data = volume([core_file()], 0x4000)
        report_lines = fvtool.add_files(data, "test", [("SmbusPeim.ffs", peim())], pei_base=BASE)
        at, entry = files_of(data)[PEIM_GUID]
        self.assertEqual(entry.alignment, 16)
        self.assertEqual((at + 24) % 16, 0, "file data on the file's 16-byte alignment")
        self.assertEqual(data[at + 23], 0x07 ^ 0xFF, "state bits inverted for erase polarity 1")
        header = bytearray(data[at:at + 24])
        header[17] = header[23] = 0
        self.assertEqual(sum(header) % 256, 0)
        self.assertEqual((sum(data[at + 24:at + entry.size]) + data[at + 17]) % 256, 0)
        # A pad file fills the gap before the file.
        pads = [e for e in fvtool.Volume(data, 0, "t").files()[0] if e[1].type == 0xF0]
        self.assertEqual(len(pads), 1)
        # The image, read by the tests' own PE reader: every relocated word
        # moved by the address, nothing else changed. The image executes in
        # place, so its file offsets are its RVAs.
        image_at = next(sec_at + header for kind, sec_at, header, _ in entry.sections() if kind == 0x10)
        address = BASE + image_at
        self.assertIn(f"image at {address:#x}", "\n".join(report_lines))
        original = (Path(BUILD) / f"{MODULE}.efi").read_bytes()
        placed = bytes(data[image_at:image_at + len(original)])
        self.assertEqual(pe_oracle.pe_fields(placed)["image_base"], address)
        sites = pe_oracle.relocation_sites(original)
        self.assertGreater(len(sites), 0)
        delta = address - pe_oracle.pe_fields(original)["image_base"]
        for site, width in sites.items():
            self.assertEqual(pe_oracle.rva_to_offset(original, site), site, "image laid out in place")
            a = struct.unpack_from(pe_oracle.WORDS[width], original, site)[0]
            b = struct.unpack_from(pe_oracle.WORDS[width], placed, site)[0]
            self.assertEqual((b - a) % (1 << (8 * width)), delta)
        covered = {site + k for site, width in sites.items() for k in range(width)}
        changed = [i for i in range(len(original)) if original[i] != placed[i] and i not in covered]
        pe = struct.unpack_from("<I", original, 0x3C)[0]
        # Only the ImageBase field besides the relocated words: 32 bits at 28
        # of a PE32 optional header, 64 bits at 24 of a PE32+ one.
        base_at, base_width = (28, 4) if pe_oracle.pe_fields(original)["magic"] == 0x10B else (24, 8)
        self.assertEqual([i for i in changed if not pe + 24 + base_at <= i < pe + 24 + base_at + base_width], [])

    def test_apriori_replaced_and_old_one_deleted(self):
        data = volume([apriori([OTHER_GUID]), core_file()], 0x4000)
        fvtool.add_files(data, "test", [("SmbusPeim.ffs", peim())], ["SmbusPeim", "existing"], pei_base=BASE)
        vol = fvtool.Volume(data, 0, "t")
        aprioris = [(at, e) for at, e in vol.files()[0] if e.name == fvtool.PEI_APRIORI_FILE_GUID]
        self.assertEqual([e.highest_state() for _, e in aprioris], [ffs.EFI_FILE_DELETED, ffs.EFI_FILE_DATA_VALID])
        at, size = aprioris[1][1].section_payload(0x19)
        self.assertEqual(bytes(data[at:at + size]), uuid.UUID(PEIM_GUID).bytes_le + uuid.UUID(OTHER_GUID).bytes_le)

    def test_compressed_volume_rewritten_with_real_size(self):
        inner = volume([core_file(), peim(f"{MODULE}-rebased.efi", OTHER_GUID, "Other")], 0x8000)
        data = compressed(inner, 0x10000)
        fvtool.add_files(data, "test", [("SmbusPeim.ffs", peim())], pei_base=BASE)
        outer = fvtool.Volume(data, 0, "outer")
        (at, entry), = outer.files()[0]
        entry.check()
        kind, sec_at, header, size = entry.sections()[0]
        stream = bytes(data[sec_at + 24:sec_at + size])
        raw = lzma.decompress(stream, format=lzma.FORMAT_ALONE)
        self.assertEqual(struct.unpack_from("<Q", stream, 5)[0], len(raw), "real size in the LZMA header")
        self.assertEqual(len(raw), 8 + 4 + len(inner))
        names = [e.name for _, e in fvtool.Volume(bytearray(raw), 12, "inner").files()[0]]
        self.assertIn(PEIM_GUID, names)


class TerseImageTest(unittest.TestCase):
    def test_te_file_aligned_and_rebased(self):
        pe = (Path(BUILD) / f"{MODULE}.efi").read_bytes()
        te, stripped = terse(pe)
        body, alignment = ffs.peim_body(None, te, "te", "SmbusPeimTe")
        image = ffs.build_file(PEIM_GUID, 0x06, body, alignment)
        with tempfile.TemporaryDirectory() as work:
            path = Path(work) / "te.ffs"
            path.write_bytes(image)
            facts = ffs.check_peim(path, PEIM_GUID, None, "SmbusPeimTe")
        self.assertEqual(facts["image_kind"], "te")
        data = volume([core_file()], 0x4000)
        fvtool.add_files(data, "test", [("te.ffs", image)], pei_base=BASE)
        at, entry = files_of(data)[PEIM_GUID]
        te_at = next(sec_at + header for kind, sec_at, header, _ in entry.sections() if kind == 0x12)
        origin = te_at + 40 - stripped
        self.assertEqual(origin % 16, 0, "the image's RVA 0 on its section alignment")
        self.assertEqual(struct.unpack_from("<Q", data, te_at + 16)[0], BASE + origin)
        sites = pe_oracle.relocation_sites(pe)
        self.assertGreater(len(sites), 0)
        for site, width in sites.items():
            old = struct.unpack_from(pe_oracle.WORDS[width], pe, site)[0]
            new = struct.unpack_from(pe_oracle.WORDS[width], data, origin + site)[0]
            self.assertEqual((new - old) % (1 << (8 * width)), BASE + origin)


class RefusalTest(unittest.TestCase):
    def test_refusals(self):
        norelocs = peim("SmbusPeim-norelocs.efi", OTHER_GUID, "NoRelocs")
        bad_checksum = bytearray(peim())
        bad_checksum[17] ^= 1
        # A volume whose free space after the core file (from 112) is one
        # 8-byte step short of the file itself, pad file or not: the limit
        # moves with the module's size instead of a fixed volume size.
        short = 112 + ffs.align(len(peim()), 8) - 8
        cases = [
            ("unrecognised input", bytearray(b"\x12" * 4096), [("x.ffs", peim())], "not a flash image"),
            ("no PEI volume", volume([], 0x4000), [("x.ffs", peim())], "no PEI volume"),
            ("image without relocations", volume([core_file()], 0x4000), [("n.ffs", norelocs)],
             "no base relocations"),
            ("volume without room", volume([core_file()], short), [("x.ffs", peim())], "no room"),
            ("file already there", volume([core_file()], 0x4000), [("a.ffs", peim()), ("b.ffs", peim())],
             "already in the volume"),
            ("firmware file that does not check", volume([core_file()], 0x4000), [("x.ffs", bytes(bad_checksum))],
             "data checksum"),
        ]
        for name, data, files, message in cases:
            with self.subTest(name):
                with self.assertRaises((fvtool.FvError, ffs.FfsError)) as caught:
                    fvtool.add_files(data, "test", files, pei_base=BASE)
                self.assertIn(message, str(caught.exception))

    def test_base_taken_from_the_images_and_disagreement_refused(self):
        # An image linked at 0x400000 placed at volume offset X says the
        # volume runs at 0x400000 - X; a second one that disagrees is refused.
        inner = volume([core_file(), peim(f"{MODULE}-rebased.efi", OTHER_GUID, "Other")], 0x8000)
        vol = fvtool.Volume(inner, 0, "t")
        at, entry = files_of(inner)[OTHER_GUID]
        image = entry.image()
        self.assertEqual(vol.derived_base(), 0x400000 - image.offset)
        inner = volume([core_file(), peim(f"{MODULE}-rebased.efi", OTHER_GUID, "Other"),
                        peim(f"{MODULE}-rebased.efi", PEIM_GUID, "Again")], 0x8000)
        with self.assertRaises(fvtool.FvError) as caught:
            fvtool.Volume(inner, 0, "t").derived_base()
        self.assertIn("disagree", str(caught.exception))


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        MODULE = sys.argv.pop(1)
    unittest.main()
