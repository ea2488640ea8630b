#!/usr/bin/env python3
"""Checks of the module's firmware file and of the firmware-file reader.

The built SmbusPeim.ffs is taken apart here byte by byte with an oracle of
its own (the GUIDs written out as text, the checksums summed afresh), and
each corruption a flash tool or a bad build could bring must be refused by
the reader the report and the volume tool rely on. The README's consumer
example must be the C file the consumer module compiles, and its sample of
scripts/main.sh's firmware files what the summary prints for the built ones.

    test_ffs.py SMBUS_PEIM_FFS
"""
import struct
import sys
import unittest
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "firmware" / "fv"))
import ffs  # noqa: E402
import pecoff  # noqa: E402

FFS_PATH = None

# Independent of the headers: the values as the integration documents them.
FILE_GUID = "DD66C7B9-D4B0-42EB-BC45-070A9C716214"
DEPEX_GUIDS = ["63B6E435-32BC-49C6-81BD-B7A1A0FE1A6C",   # policy PPI
               "1F4C6F90-B06B-48D8-A201-BAE5F1CD7D56",   # Stall PPI
               "057A449A-1FDC-4C06-BFC9-F53F6A99BB92"]   # PCI configuration PPI


def le(text):
    return uuid.UUID(text).bytes_le


def sections_of(data, at):
    """(type, offset, size) of each section from offset AT to the end of DATA,
    read with this file's own oracle: a 24-bit size that counts the 4-byte
    header, the next section on the next 4-byte boundary."""
    found = []
    while at < len(data):
        size = int.from_bytes(data[at:at + 3], "little")
        if size < 4:
            raise AssertionError(f"section at {at} of {size} bytes, shorter than its header")
        found.append((data[at + 3], at, size))
        at = (at + size + 3) & ~3
    return found


class BuiltFileTest(unittest.TestCase):
    def setUp(self):
        self.data = Path(FFS_PATH).read_bytes()

    def test_header_fields_and_checksums(self):
        data = self.data
        self.assertEqual(data[0:16], le(FILE_GUID))
        self.assertEqual(data[18], 0x06, "PEIM")
        self.assertEqual(int.from_bytes(data[20:23], "little"), len(data))
        self.assertEqual(data[23], 0x07, "header construction, header valid, data valid")
        header = bytearray(data[:24])
        header[17] = header[23] = 0
        self.assertEqual(sum(header) % 256, 0, "header checksum")
        self.assertTrue(data[19] & 0x40, "data checksum attribute")
        self.assertEqual((sum(data[24:]) + data[17]) % 256, 0, "data checksum")
        # The image's sections are 16-aligned: the file asks its volume for
        # 16-byte data alignment, the smallest a file can ask for above none.
        self.assertEqual(ffs.FFS_ALIGNMENTS[(data[19] >> 3) & 7], 16)

    def test_sections_in_order(self):
        found = sections_of(self.data, 24)
        # The 58-byte dependency section, padded to 60, puts the image at
        # data offset 64, on its alignment: no pad section between them.
        self.assertEqual([kind for kind, _, _ in found], [0x1B, 0x10, 0x15])
        _, at, size = found[0]
        expected = (b"\x02" + le(DEPEX_GUIDS[0]) + b"\x02" + le(DEPEX_GUIDS[1]) + b"\x03"
                    + b"\x02" + le(DEPEX_GUIDS[2]) + b"\x03\x08")
        self.assertEqual(self.data[at + 4:at + size], expected)
        _, at, size = found[1]
        self.assertEqual(self.data[at + 4:at + 6], b"MZ")
        # The file's data is 16-aligned in a volume; the image's sections
        # are 16-aligned (its PE32 SectionAlignment), so the image must
        # start 16-aligned in the data.
        pe = at + 4 + int.from_bytes(self.data[at + 4 + 0x3C:at + 4 + 0x40], "little")
        self.assertEqual(int.from_bytes(self.data[pe + 24 + 32:pe + 24 + 36], "little"), 16)
        self.assertEqual((at + 4 - 24) % 16, 0)
        _, at, size = found[2]
        self.assertEqual(self.data[at + 4:at + size], "SmbusPeim\0".encode("utf-16-le"))


def corrupt(offset_fn, value_fn):
    def apply(data):
        offset = offset_fn(data)
        data[offset] = value_fn(data[offset]) & 0xFF
    return apply


def section_at(data, kind):
    for found, at, _ in sections_of(data, 24):
        if found == kind:
            return at
    raise AssertionError(f"no section {kind:#x}")


CORRUPTIONS = [
    ("header checksum", corrupt(lambda d: 16, lambda v: v + 1), "header checksum"),
    ("a name byte", corrupt(lambda d: 3, lambda v: v ^ 0x10), "header checksum"),
    ("data checksum", corrupt(lambda d: 17, lambda v: v + 1), "data checksum"),
    ("an image byte", corrupt(lambda d: section_at(d, 0x10) + 100, lambda v: v ^ 1), "data checksum"),
    ("state: data not valid", corrupt(lambda d: 23, lambda v: 0x03), "state"),
    ("state: deleted", corrupt(lambda d: 23, lambda v: 0x17), "state"),
    ("size beyond the data", corrupt(lambda d: 22, lambda v: v + 1), "size"),
    ("file type", corrupt(lambda d: 18, lambda v: 0x07), "file type"),
    ("depex opcode", corrupt(lambda d: section_at(d, 0x1B) + 4 + 17, lambda v: 0x0F), "unknown opcode"),
    ("depex without END", corrupt(lambda d: section_at(d, 0x1B) + 4 + 53, lambda v: 0x03), "END"),
    ("a depex GUID", corrupt(lambda d: section_at(d, 0x1B) + 5, lambda v: v ^ 0xFF), "dependency expression"),
    ("UI name", corrupt(lambda d: section_at(d, 0x15) + 4, lambda v: ord("X")), "user-interface name"),
]


class CorruptionTest(unittest.TestCase):
    def test_every_corruption_is_refused(self):
        original = Path(FFS_PATH).read_bytes()
        tmp = Path(FFS_PATH).with_suffix(".corrupt")
        try:
            ffs.check_peim(FFS_PATH, FILE_GUID, DEPEX_GUIDS, "SmbusPeim")
            for name, mutate, message in CORRUPTIONS:
                with self.subTest(name):
                    data = bytearray(original)
                    mutate(data)
                    # Keep the checksums right where the case is about
                    # something else, so that its own check is what fires.
                    if message not in ("header checksum", "data checksum", "size"):
                        data[16] = data[17] = 0
                        header = bytearray(data[:24])
                        header[23] = 0
                        data[16] = ffs.checksum8(header)
                        data[17] = ffs.checksum8(data[24:])
                    tmp.write_bytes(bytes(data))
                    with self.assertRaises(ffs.FfsError) as caught:
                        ffs.check_peim(tmp, FILE_GUID, DEPEX_GUIDS, "SmbusPeim")
                    self.assertIn(message, str(caught.exception))
        finally:
            tmp.unlink(missing_ok=True)

    def test_misaligned_image_is_refused(self):
        # Rebuild the file with an empty raw section (4 bytes) just before
        # the image section: the image then starts 4 bytes past its
        # alignment.
        data = bytearray(Path(FFS_PATH).read_bytes())
        image = section_at(data, 0x10)
        body = data[24:image] + ffs.section(0x19, b"") + data[image:]
        tmp = Path(FFS_PATH).with_suffix(".misaligned")
        try:
            tmp.write_bytes(ffs.build_file(FILE_GUID, 0x06, bytes(body), 128))
            with self.assertRaises(ffs.FfsError) as caught:
                ffs.check_peim(tmp, FILE_GUID, DEPEX_GUIDS, "SmbusPeim")
            self.assertIn("section alignment", str(caught.exception))
        finally:
            tmp.unlink(missing_ok=True)


class PadSectionTest(unittest.TestCase):
    """The image section placed by the builder, for the PE32 and the TE image
    behind dependency expressions of every length the modules use: the
    image's origin (RVA 0: the PE32 file's first byte, or StrippedSize - 40
    bytes before the TE header) on 16 bytes from the start of the file's
    data, a raw pad section only where the image would not be there without
    one, and then the smallest that puts it there."""

    def test_image_on_its_alignment_with_the_smallest_pad(self):
        images = [("pe32", 0x10, Path(FFS_PATH).with_suffix(".efi").read_bytes()),
                  ("te", 0x12, Path(FFS_PATH).with_suffix(".te").read_bytes())]
        for kind, section_type, image in images:
            before = 0 if kind == "pe32" else int.from_bytes(image[6:8], "little") - 40
            for count in range(len(DEPEX_GUIDS) + 1):
                with self.subTest(image=kind, guids=count):
                    depex = ffs.depex_and(DEPEX_GUIDS[:count]) if count else None
                    # As the build makes them: a TE image with the alignment it was linked with.
                    body, alignment = ffs.peim_body(depex, image, kind, "SmbusPeim", 16 if kind == "te" else None)
                    self.assertEqual(alignment, 16)
                    found = sections_of(body, 0)
                    kinds = [section for section, _, _ in found]
                    self.assertEqual(kinds[-2:], [section_type, 0x15])
                    _, image_at, size = found[-2]
                    self.assertEqual(body[image_at + 4:image_at + size], image)
                    self.assertEqual((image_at + 4 - before) % 16, 0, "origin on 16 bytes")
                    pads = [(at, size) for section, at, size in found if section == 0x19]
                    unpadded = image_at - sum(size for _, size in pads)
                    if (unpadded + 4 - before) % 16 == 0:
                        self.assertEqual(pads, [], "no pad where the image is aligned without one")
                    else:
                        self.assertEqual(len(pads), 1)
                        self.assertEqual(pads[0][0] + pads[0][1], image_at, "the pad right before the image")
                        self.assertIn(pads[0][1], (4, 8, 12), "the smallest pad")
                    self.assertEqual(kinds[0] == 0x1B, depex is not None)


    def test_section_alignment_given_is_checked_against_the_image(self):
        """A TE header keeps no section alignment, so the builder takes the
        one given, or else the largest the sections' addresses allow; a
        given alignment that the addresses or a PE32 header contradict is
        refused."""
        te = Path(FFS_PATH).with_suffix(".te").read_bytes()
        pe32 = Path(FFS_PATH).with_suffix(".efi").read_bytes()
        bound = pecoff.TeImage("SmbusPeim.te", te).section_alignment
        self.assertGreaterEqual(bound, 16)
        _, alignment = ffs.peim_body(None, te, "te", "SmbusPeim")
        self.assertEqual(alignment, bound)
        for kind, image, given, refusal in (("te", te, bound * 2, "not on the"),
                                            ("te", te, 24, "power of two"),
                                            ("pe32", pe32, 32, "PE32 header says 16")):
            with self.subTest(image=kind, given=given):
                with self.assertRaises(ffs.FfsError) as caught:
                    ffs.peim_body(None, image, kind, "SmbusPeim", given)
                self.assertIn(refusal, str(caught.exception))

    def test_every_alignment_the_builder_takes_gives_a_file_its_reader_takes(self):
        """The TE image behind the module's dependency expression, built with
        each section alignment the builder accepts for it, and read back: the
        file asks for the data alignment that records the one given (16 for
        anything up to 16, 128 for 32 up to 128), and the reader finds the
        origin on the placement it takes from that record: the bound the
        sections' addresses give, held to the recorded alignment. Without
        one, the builder takes that bound too (the cases follow the bound,
        since a change of the code's size moves the sections after the
        first)."""
        te = Path(FFS_PATH).with_suffix(".te").read_bytes()
        bound = pecoff.TeImage("SmbusPeim.te", te).section_alignment
        self.assertIn(bound, (16, 32, 64, 128), "sections on the 16-byte alignment they were linked with")
        recorded = 16 if bound == 16 else 128
        cases = [(None, recorded, bound)] + [(given, 16, 16) for given in (1, 2, 4, 8, 16)]
        cases += [(given, 128, ffs.te_placement(bound, 128)) for given in (32, 64, 128) if given <= bound]
        tmp = Path(FFS_PATH).with_suffix(".te-built")
        try:
            for given, file_alignment, placement in cases:
                with self.subTest(given=given):
                    body, alignment = ffs.peim_body(ffs.depex_and(DEPEX_GUIDS), te, "te", "SmbusPeim", given)
                    self.assertEqual(alignment, placement)
                    tmp.write_bytes(ffs.build_file(FILE_GUID, 0x06, body, alignment))
                    facts = ffs.check_peim(tmp, FILE_GUID, DEPEX_GUIDS, "SmbusPeim")
                    self.assertEqual((facts["alignment"], facts["image_alignment"]), (file_alignment, placement))
                    _, image_at, _ = [found for found in sections_of(body, 0) if found[0] == 0x12][0]
                    stripped = int.from_bytes(body[image_at + 4 + 6:image_at + 4 + 8], "little")
                    self.assertEqual((image_at + 4 - (stripped - 40)) % placement, 0, "origin on the placement")
        finally:
            tmp.unlink(missing_ok=True)


class TePlacementTest(unittest.TestCase):
    """SmbusPeim-te.ffs, the module's TE image in a TE section, as the build
    makes it and with its image moved inside the file. A TE header keeps no
    section alignment: the reader holds the image's origin to the file's
    data alignment where that is below what the sections' addresses allow,
    and to those addresses where the file records no alignment at all."""

    def test_te_origin_held_to_the_alignment_the_file_records(self):
        path = Path(FFS_PATH).with_name("SmbusPeim-te.ffs")
        data = path.read_bytes()
        image = section_at(data, 0x12)
        te = data[image + 4:image + int.from_bytes(data[image:image + 3], "little")]
        self.assertEqual(te[:2], b"VZ")
        stripped = int.from_bytes(te[6:8], "little")
        # The origin, RVA 0, lies StrippedSize - 40 bytes before the TE
        # header; the build puts it on 16 from the start of the file's data,
        # which asks its volume for 16.
        self.assertEqual((image + 4 - (stripped - 40) - 24) % 16, 0)
        self.assertEqual(ffs.FFS_ALIGNMENTS[(data[19] >> 3) & 7], 16)
        bound = pecoff.TeImage("SmbusPeim.te", te).section_alignment
        self.assertIn(bound, (16, 32, 64, 128), "sections on the 16-byte alignment they were linked with")
        # (case, bytes of raw section put before the TE section, the file's
        # data alignment, the refusal or None). The sections' addresses may
        # allow more than 16 or only 16, as the code's size places them; a
        # move by 16 is on them only in the second case. A file that records
        # no alignment can lie anywhere on 8 bytes, so no image in it is on
        # its alignment, whatever the move.
        beyond = None if bound == 16 else f"not on the image's section alignment {bound}"
        cases = [
            ("as built", 0, 16, None),
            ("moved by 16: on the 16 recorded, whatever the addresses allow", 16, 16, None),
            ("moved by 4", 4, 16, "not on the image's section alignment 16"),
            ("moved by 8", 8, 16, "not on the image's section alignment 16"),
            ("no alignment recorded, moved by 4", 4, 1, "with file alignment 1: not on the image's section alignment"),
            ("no alignment recorded, moved by 16", 16, 1, f"with file alignment 1: not on the image's section alignment {bound}"),
            ("128 recorded, moved by 16", 16, 128, beyond),
        ]
        tmp = path.with_suffix(".moved")
        try:
            for name, shift, alignment, refusal in cases:
                with self.subTest(name):
                    pad = ffs.section(0x19, bytes(shift - 4)) if shift else b""
                    tmp.write_bytes(ffs.build_file(FILE_GUID, 0x06, data[24:image] + pad + data[image:], alignment))
                    if refusal is None:
                        facts = ffs.check_peim(tmp, FILE_GUID, DEPEX_GUIDS, "SmbusPeim")
                        self.assertEqual((facts["image_kind"], facts["image_alignment"]), ("te", 16))
                        continue
                    with self.assertRaises(ffs.FfsError) as caught:
                        ffs.check_peim(tmp, FILE_GUID, DEPEX_GUIDS, "SmbusPeim")
                    self.assertIn(refusal, str(caught.exception))
        finally:
            tmp.unlink(missing_ok=True)


class SummaryTest(unittest.TestCase):
    """What scripts/main.sh prints of each module: read from the file and
    the image, and refused for an image that is not IA-32's PE32."""

    def test_summary_of_the_built_module(self):
        image = Path(FFS_PATH).with_suffix(".efi")
        lines = ffs.summary_lines([image], [FFS_PATH])
        self.assertEqual(lines[1:], [
            "  SmbusPeim",
            f"    {image}  {image.stat().st_size} bytes  (PE32 image, i386)",
            f"    {FFS_PATH}  {Path(FFS_PATH).stat().st_size} bytes  (PEIM firmware file, PE32 image)",
            f"    file GUID {FILE_GUID}",
            "    dependency expression: runs once the SMBus host policy PPI, the Stall PPI and the PCI "
            "configuration PPI are installed"])

    def test_readme_shows_what_main_prints(self):
        # scripts/main.sh prints the summary of both modules from the IA-32
        # tree, build/ia32; firmware/README.md shows it with those paths.
        built = Path(FFS_PATH).parent
        names = ["SmbusPeim", "Smbus2Peim"]
        lines = ffs.summary_lines([built / f"{name}.efi" for name in names],
                                  [built / f"{name}.ffs" for name in names])
        shown = [line.replace(str(built), "build/ia32/firmware") for line in lines]
        readme = (ROOT / "firmware" / "README.md").read_text()
        block = readme[readme.index("```\n" + lines[0]) + 4:]
        self.assertEqual(block[:block.index("```")].rstrip("\n").splitlines(), shown)

    def test_an_image_that_is_not_a_pe32_image_of_a_firmware_build_is_refused(self):
        image = bytearray(Path(FFS_PATH).with_suffix(".efi").read_bytes())
        pe = int.from_bytes(image[0x3C:0x40], "little")
        # The summary takes IA-32 PE32 and x86-64 PE32+ images: a machine
        # neither build makes is refused, and so is the other build's
        # machine over this image's PE32 optional header.
        cases = [("the firmware file itself", bytes(Path(FFS_PATH).read_bytes()), "not a PE32 image"),
                 ("a machine neither build makes", bytes(image[:pe + 4] + b"\x64\xaa" + image[pe + 6:]),
                  "machine 0xaa64"),
                 ("another machine", bytes(image[:pe + 4] + b"\x64\x86" + image[pe + 6:]), "expected PE32+"),
                 ("no PE signature", bytes(image[:pe] + b"PX\0\0" + image[pe + 4:]), "not a PE32 image"),
                 ("cut short", bytes(image[:0x20]), "not a PE32 image")]
        tmp = Path(FFS_PATH).with_suffix(".not-ia32")
        try:
            for name, data, message in cases:
                with self.subTest(name):
                    tmp.write_bytes(data)
                    with self.assertRaises(ffs.FfsError) as caught:
                        ffs.summary_lines([tmp], [FFS_PATH])
                    self.assertIn(message, str(caught.exception))
        finally:
            tmp.unlink(missing_ok=True)


class ReadmeExampleTest(unittest.TestCase):
    def test_readme_shows_the_compiled_example(self):
        source = (ROOT / "firmware" / "companions" / "ReadmeExample.c").read_text().splitlines()
        code = source[source.index("/* The README shows what follows, as it stands. */") + 1:]
        readme = (ROOT / "README.md").read_text()
        usage = readme[readme.index("## Using the SMBus PPI"):]
        block = usage[usage.index("```c\n") + 5:]
        block = block[:block.index("```")].rstrip("\n").splitlines()
        self.assertEqual(block, code)


if __name__ == "__main__":
    FFS_PATH = sys.argv.pop(1)
    unittest.main()
