#!/usr/bin/env python3
"""Tests of the TE conversion (firmware/peimage.py te) on the built images.

Arguments: the firmware build directory (build/ia32/firmware, or
build/x64/firmware for the PE32+ images), which holds SmbusPeim.efi and
SmbusPeim.te linked at 0 and SmbusPeim-rebased.efi and SmbusPeim-rebased.te
linked at 0x400000, and optionally the module to take instead of SmbusPeim
(Smbus2Peim).

The header fields and the placement of a TE image are read by pe_oracle.py,
straight from the format's definition, not through the tools' own reader, so
that a wrong field in the converter is not hidden by the same mistake in the
reader: the 40-byte header (signature "VZ", machine, section count,
subsystem, StrippedSize, entry point, BaseOfCode, 64-bit ImageBase, the base
relocation and debug directories) replaces the first StrippedSize bytes of the
PE32 file, and the image's RVA 0 lies StrippedSize - 40 bytes before the TE
header.
"""
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

FIRMWARE = Path(__file__).resolve().parents[2] / "firmware"
sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, str(FIRMWARE))
import peimage  # noqa: E402
import report  # noqa: E402
sys.path.insert(0, str(Path(__file__).resolve().parent))
from pe_oracle import layout_fields, load_pe_at, load_te_in_place, pe_fields, rva_to_offset, te_fields  # noqa: E402

BUILD = None
# The module whose images the conversion tests take (the second argument,
# default SmbusPeim): one whose image has base relocations, so that moving it
# changes its bytes. The X64 SMBus module has none (its code addresses
# everything relative to RIP); its build's tests take the SMBus2 adapter's.
MODULE = "SmbusPeim"


class TeConversionTest(unittest.TestCase):
    def setUp(self):
        self.pe = (BUILD / f"{MODULE}.efi").read_bytes()
        self.te = (BUILD / f"{MODULE}.te").read_bytes()

    def test_header_fields_follow_the_pe32_image(self):
        for pe_name, te_name in ((f"{MODULE}.efi", f"{MODULE}.te"), (f"{MODULE}-rebased.efi", f"{MODULE}-rebased.te")):
            with self.subTest(image=te_name):
                pe = (BUILD / pe_name).read_bytes()
                te = (BUILD / te_name).read_bytes()
                p, t = pe_fields(pe), te_fields(te)
                self.assertEqual(t["signature"], b"VZ")
                self.assertEqual(t["machine"], p["machine"])
                self.assertIn((p["machine"], p["magic"]), ((0x014C, 0x10B), (0x8664, 0x20B)))
                self.assertEqual(t["subsystem"], 11)
                for key in ("sections", "entry", "base_of_code", "image_base", "reloc", "debug"):
                    self.assertEqual(t[key], p[key], key)
                self.assertNotEqual(t["reloc"][1], 0, "the base relocations are kept")
                # The header replaces exactly the bytes before the section
                # table; the rest of the file is carried over unchanged.
                self.assertEqual(t["stripped"], p["section_table"])
                self.assertEqual(te[40:], pe[p["section_table"]:])
                self.assertEqual(len(te), len(pe) - t["stripped"] + 40)
        self.assertEqual(te_fields(self.te)["image_base"], 0)
        self.assertEqual(te_fields((BUILD / f"{MODULE}-rebased.te").read_bytes())["image_base"], 0x00400000)

    def test_relocated_te_equals_relocated_pe32_section_by_section(self):
        size = pe_fields(self.pe)["size_of_image"]
        # Header addresses of the kind a firmware volume gives, aligned and
        # not; the linked address itself (no relocation moves).
        linked_header = te_fields(self.te)["stripped"] - 40
        for header_address in (0x00820000 + 0x78, 0xFFFC1234, linked_header, 0x00100000):
            with self.subTest(header=hex(header_address)):
                te_memory, te_sections, base = load_te_in_place(self.te, header_address, size)
                pe_memory, pe_sections = load_pe_at(self.pe, base & 0xFFFFFFFF)
                self.assertEqual(te_sections, pe_sections)
                for name, (va, vsize) in pe_sections.items():
                    self.assertEqual(te_memory[va:va + vsize], pe_memory[va:va + vsize], name)
        # And the relocation really moves something: a different base gives
        # different section bytes.
        moved, _, _ = load_te_in_place(self.te, 0x00820078, size)
        still, _, _ = load_te_in_place(self.te, linked_header, size)
        self.assertNotEqual(moved, still)

    def test_report_accepts_the_built_images(self):
        pe = peimage.PeImage(f"{MODULE}.efi", self.pe)
        te = peimage.TeImage(f"{MODULE}.te", self.te)
        rebased = peimage.TeImage(f"{MODULE}-rebased.te", (BUILD / f"{MODULE}-rebased.te").read_bytes())
        self.assertEqual(report.check_te(te, rebased, pe), len(pe.relocations()))

    def test_corrupted_te_header_rejected(self):
        pe = peimage.PeImage(f"{MODULE}.efi", self.pe)
        rebased = peimage.TeImage(f"{MODULE}-rebased.te", (BUILD / f"{MODULE}-rebased.te").read_bytes())
        stripped = te_fields(self.te)["stripped"]
        other_machine = 0x8664 if te_fields(self.te)["machine"] == 0x014C else 0x014C
        # The last column: the TE file alone shows the fault (no comparison
        # with the PE32 image needed).
        cases = [
            ("signature", 0, struct.pack("<2s", b"MZ"), "no TE signature", True),
            ("machine", 2, struct.pack("<H", other_machine), "machine", False),
            ("one section more", 4, struct.pack("<B", len(pe.sections) + 1), "section", True),
            ("subsystem", 5, struct.pack("<B", 10), "subsystem", False),
            ("StrippedSize below the header", 6, struct.pack("<H", 8), "StrippedSize", True),
            ("StrippedSize 32 short", 6, struct.pack("<H", stripped - 32), "outside the image", True),
            ("StrippedSize 32 long", 6, struct.pack("<H", stripped + 32), "overlaps the headers", True),
            ("entry point", 8, struct.pack("<I", pe.entry_rva + 1), "entry point", False),
            ("entry point outside", 8, struct.pack("<I", 0x100000), "entry point", True),
            ("BaseOfCode", 12, struct.pack("<I", 0), "BaseOfCode", False),
            ("ImageBase", 16, struct.pack("<Q", 0x1000), "ImageBase", False),
            ("relocations outside", 24, struct.pack("<I", 0x7FFFF000), "relocation directory outside", True),
            ("relocations cut short", 28, struct.pack("<I", 8), "malformed relocation block", True),
            ("relocations dropped", 28, struct.pack("<I", 0), "relocation directory", False),
        ]
        for label, offset, value, reason, alone in cases:
            with self.subTest(label):
                data = bytearray(self.te)
                data[offset:offset + len(value)] = value
                self.assertNotEqual(bytes(data), self.te)
                with self.assertRaisesRegex(peimage.Failure, reason):
                    if alone:
                        peimage.TeImage(label, bytes(data)).relocations()
                    else:
                        report.check_te(peimage.TeImage(label, bytes(data)), rebased, pe)

    def test_converter_refuses_what_is_not_a_pe32_image_of_its_machine(self):
        pe_offset = struct.unpack_from("<I", self.pe, 0x3C)[0]
        # The other architecture's machine and optional-header magic, each
        # alone, and a machine neither build makes.
        other_machine, other_magic = (0x8664, 0x20B) if pe_fields(self.pe)["machine"] == 0x014C else (0x014C, 0x10B)
        cases = [
            ("DOS signature", 0, b"ZM", "DOS header"),
            ("PE signature", pe_offset, b"PX\0\0", "PE signature"),
            ("machine", pe_offset + 4, struct.pack("<H", other_machine), "magic"),
            ("unknown machine", pe_offset + 4, struct.pack("<H", 0xAA64), "machine"),
            ("other magic", pe_offset + 24, struct.pack("<H", other_magic), "magic"),
            ("section table past the end", pe_offset + 6, struct.pack("<H", 200), "section table"),
        ]
        for label, offset, value, reason in cases:
            with self.subTest(label):
                data = bytearray(self.pe)
                data[offset:offset + len(value)] = value
                with self.assertRaisesRegex(peimage.Failure, reason):
                    peimage.terse(bytes(data))
        with self.assertRaisesRegex(peimage.Failure, "DOS header"):
            peimage.terse(self.pe[:32])


class ObjectCheckTest(unittest.TestCase):
    """peimage.py check-objects, which runs before every image link: an
    object that takes the address of a symbol through a global offset table
    (position-independent code that does not see the symbol defined in the
    image) is refused, since the PE link makes no such table and would leave
    the code loading its pointer from the symbol's own bytes; the same code
    with the symbol declared hidden, as include/EfiTypes.h declares every
    symbol of a freestanding x86-64 build, passes."""

    def test_got_relocations_refused(self):
        cases = [("default visibility", "", True), ("hidden", '__attribute__((visibility("hidden")))', False)]
        with tempfile.TemporaryDirectory() as work:
            for label, attribute, refused in cases:
                with self.subTest(label):
                    source = Path(work) / "address.c"
                    source.write_text(f"{attribute} extern void Seam(void);\n"
                                      "void *AddressOfSeam(void) { return (void *)Seam; }\n")
                    obj = Path(work) / "address.o"
                    subprocess.run(["gcc", "-m64", "-fpie", "-Oz", "-c", str(source), "-o", str(obj)], check=True)
                    if refused:
                        with self.assertRaisesRegex(peimage.Failure, "GOTPCREL.*no global offset table"):
                            peimage.check_objects([str(obj)])
                    else:
                        peimage.check_objects([str(obj)])


class WritableDataTest(unittest.TestCase):
    """The report's writable-data figure on objects of position-independent
    code: a table of addresses (.data.rel.ro, writable in the object only
    for a dynamic loader; the image keeps it read-only and its base
    relocations move it) is not writable data; a written variable, set or
    zero, is, whatever else the object holds."""

    def test_relocated_tables_are_not_writable_data(self):
        table = "extern void Member(void);\nvoid (*const Table[2])(void) = {Member, Member};\n"
        cases = [("a table of addresses alone", table, 0, []),
                 ("and a set variable", table + "int Counter = 5;\n", 4, [".data"]),
                 ("and a zeroed variable", table + "int Counter;\n", 4, [".bss"])]
        with tempfile.TemporaryDirectory() as work:
            for label, source, size, names in cases:
                with self.subTest(label):
                    path = Path(work) / "data.c"
                    path.write_text(source)
                    obj = Path(work) / "data.o"
                    subprocess.run(["gcc", "-m64", "-fpie", "-fno-common", "-Oz", "-c", str(path), "-o", str(obj)],
                                   check=True)
                    sections = subprocess.run(["readelf", "-W", "-S", str(obj)], check=True, capture_output=True,
                                              text=True).stdout
                    self.assertIn(".data.rel.ro", sections)
                    self.assertEqual(report.elf_writable_bytes(obj), (size, names))


class ImageLayoutTest(unittest.TestCase):
    """Every module image the recipe links (the SMBus module's, the SMBus2
    adapter's, the companions'), read against the format's rules: file and
    section alignment equal (the format requires it below the page size) and
    16, the headers exactly SizeOfHeaders, a multiple of it, with no room left
    before the first section; each section at the file offset equal to its
    RVA, on the alignment, with all of its contents in the file (it executes
    in place, where nothing zero-fills a tail) and a file size that is a
    multiple of the alignment; the file ending where the last section does;
    the relocation blocks on 32-bit boundaries and each a multiple of 4
    bytes."""

    ALIGNMENT = 16

    def images(self):
        found = [path for pattern in ("*.efi", "companions/*.efi") for path in sorted(BUILD.glob(pattern))
                 if not path.name.endswith(".linked.efi")]
        names = {path.name for path in found}
        for expected in ("SmbusPeim.efi", "SmbusPeim-rebased.efi", "Smbus2Peim.efi", "PlatformPeim.efi"):
            self.assertIn(expected, names)
        return found

    def test_images_follow_the_format_at_the_16_byte_alignment(self):
        for path in self.images():
            with self.subTest(image=path.name):
                data = path.read_bytes()
                f = layout_fields(data)
                alignment = self.ALIGNMENT
                self.assertEqual((f["section_alignment"], f["file_alignment"]), (alignment, alignment))
                self.assertEqual(f["size_of_headers"] % alignment, 0)
                self.assertEqual(f["table_end"], f["size_of_headers"], "no padding after the section table")
                ends = []
                for vsize, va, rsize, roff in f["sections"]:
                    self.assertEqual(roff, va, "file offset equal to the RVA")
                    self.assertEqual(va % alignment, 0)
                    self.assertEqual(rsize % alignment, 0, "SizeOfRawData a multiple of FileAlignment")
                    self.assertLessEqual(vsize, rsize, "the whole section in the file")
                    self.assertLess(rsize - vsize, alignment, "no more than the alignment's padding")
                    ends.append((roff + rsize, va + vsize))
                self.assertEqual(f["sections"][0][1], f["size_of_headers"], "the first section right after them")
                self.assertEqual(len(data), max(end for end, _ in ends))
                self.assertEqual(f["size_of_image"], -(-max(end for _, end in ends) // alignment) * alignment)
                rva, size = f["reloc"]
                if path.name.startswith("SmbusPeim-norelocs"):
                    continue
                if size == 0:
                    # Only an image without an address-dependent word may
                    # lack relocations: its link at the other base has the
                    # same sections, byte for byte.
                    other = path.with_name(path.name.replace("-rebased", "") if "-rebased" in path.name
                                           else path.stem + "-rebased.efi")
                    self.assertTrue(other.is_file(), f"{path.name} has no relocations and no link at another base")
                    moved = other.read_bytes()
                    self.assertEqual([data[roff:roff + rsize] for _, _, rsize, roff in f["sections"]],
                                     [moved[roff:roff + rsize] for _, _, rsize, roff in layout_fields(moved)["sections"]],
                                     f"{path.name} has no relocations, but its link at another base differs")
                    continue
                end = rva + size
                while rva < end:
                    self.assertEqual(rva % 4, 0, "relocation block on a 32-bit boundary")
                    block = struct.unpack_from("<I", data, rva_to_offset(data, rva) + 4)[0]
                    self.assertEqual(block % 4, 0, "relocation block padded to 32 bits")
                    self.assertGreater(block, 8)
                    rva += block
                self.assertEqual(rva, end)

    def test_header_sums_follow_the_section_table(self):
        """SizeOfCode and SizeOfInitializedData are the file sizes of the
        sections that hold code and initialized data, BaseOfCode the RVA of
        the first that holds code and BaseOfData that of the first that holds
        data alone (0 where the data shares the code's section), as they are
        once the relocations moved into the last section. Every image has
        one section of code and read-only data, not writable."""
        code, initialized = 0x20, 0x40
        execute, read = 0x20000000, 0x40000000
        for path in self.images():
            with self.subTest(image=path.name):
                f = layout_fields(path.read_bytes())
                table = list(zip(f["sections"], f["characteristics"]))
                self.assertEqual(f["size_of_code"], sum(rsize for (_, _, rsize, _), c in table if c & code))
                self.assertEqual(f["size_of_initialized_data"],
                                 sum(rsize for (_, _, rsize, _), c in table if c & initialized))
                self.assertEqual(f["base_of_code"], min(va for (_, va, _, _), c in table if c & code))
                if f["base_of_data"] is not None:  # PE32 only
                    self.assertEqual(f["base_of_data"],
                                     min((va for (_, va, _, _), c in table if c & initialized and not c & code),
                                         default=0))
                self.assertEqual(list(zip(f["names"], f["characteristics"])),
                                 [(".text", code | initialized | execute | read)])


if __name__ == "__main__":
    BUILD = Path(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        MODULE = sys.argv.pop(1)
    unittest.main()
