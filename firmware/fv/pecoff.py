"""PE32 and TE images as a firmware volume holds them: where an image's
sections lie, how it must be aligned to execute in place, and its rebasing
through its base relocations.

A PE32 image runs in place only when its file layout equals its memory layout
(every section at the file offset that equals its RVA), which the module's
link gives with equal file and section alignment. A TE image is a PE32 image
whose DOS and PE headers were replaced by a 40-byte header; its RVAs are
offsets from where those stripped headers would start, so the image's origin
lies StrippedSize - 40 bytes before the TE header.
"""
import struct

IMAGE_FILE_RELOCS_STRIPPED = 0x0001
REL_BASED_ABSOLUTE = 0
REL_BASED_HIGHLOW = 3
TE_HEADER_SIZE = 40


class ImageError(Exception):
    pass


class Image:
    """One PE32 or TE image held in a bytearray at a given offset."""

    def __init__(self, data, offset, kind, what="image"):
        self.data, self.offset, self.kind, self.what = data, offset, kind, what
        if kind == "pe32":
            self._parse_pe32()
        elif kind == "te":
            self._parse_te()
        else:
            raise ImageError(f"{what}: unknown image kind {kind}")

    def _u16(self, at):
        return struct.unpack_from("<H", self.data, self.offset + at)[0]

    def _u32(self, at):
        return struct.unpack_from("<I", self.data, self.offset + at)[0]

    def _parse_pe32(self):
        if bytes(self.data[self.offset:self.offset + 2]) != b"MZ":
            raise ImageError(f"{self.what}: no DOS header (not a PE32 image)")
        pe = self._u32(0x3C)
        if bytes(self.data[self.offset + pe:self.offset + pe + 4]) != b"PE\0\0":
            raise ImageError(f"{self.what}: no PE signature")
        sections, optional_size, characteristics = self._u16(pe + 6), self._u16(pe + 20), self._u16(pe + 22)
        opt = pe + 24
        if self._u16(opt) != 0x010B:
            raise ImageError(f"{self.what}: not a 32-bit PE image")
        self.image_base_at = opt + 28
        self.image_base = self._u32(self.image_base_at)
        self.section_alignment = self._u32(opt + 32)
        directories = self._u32(opt + 92)
        self.reloc_rva, self.reloc_size = (self._u32(opt + 96 + 40), self._u32(opt + 100 + 40)) \
            if directories > 5 else (0, 0)
        if characteristics & IMAGE_FILE_RELOCS_STRIPPED:
            self.reloc_size = 0
        # RVA 0 is the image's first byte: the origin is the image's start.
        self.origin_offset = 0
        table = opt + optional_size
        for index in range(sections):
            vsize, va, rsize, roff = struct.unpack_from("<IIII", self.data, self.offset + table + 40 * index + 8)
            if rsize and roff != va:
                name = bytes(self.data[self.offset + table + 40 * index:][:8]).rstrip(b"\0").decode()
                raise ImageError(f"{self.what}: section {name} lies at file offset {roff:#x} but RVA {va:#x}: "
                                 "the image cannot execute in place")

    def _parse_te(self):
        if bytes(self.data[self.offset:self.offset + 2]) != b"VZ":
            raise ImageError(f"{self.what}: no TE signature")
        self.stripped = self._u16(6)
        self.image_base_at = 16
        self.image_base = struct.unpack_from("<Q", self.data, self.offset + 16)[0]
        self.reloc_rva, self.reloc_size = self._u32(24), self._u32(28)
        # The TE header stands where the last 40 bytes of the stripped
        # headers were; RVA r lies at r - StrippedSize + 40 from it.
        self.origin_offset = TE_HEADER_SIZE - self.stripped
        # The stripped optional header took the section alignment with it; the
        # sections' RVAs show the alignment they were laid out with.
        sections = self.data[self.offset + 4]
        alignment = 4096
        for index in range(sections):
            va = self._u32(TE_HEADER_SIZE + 40 * index + 12)
            while alignment > 1 and va % alignment:
                alignment //= 2
        self.section_alignment = alignment

    def rva_offset(self, rva):
        """Offset in self.data of an RVA."""
        return self.offset + self.origin_offset + rva

    def relocation_sites(self):
        if self.reloc_size == 0:
            raise ImageError(f"{self.what}: the image has no base relocations, so it cannot be moved to the "
                             "address where it executes")
        sites, at, end = [], self.reloc_rva, self.reloc_rva + self.reloc_size
        while at < end:
            page, size = struct.unpack_from("<II", self.data, self.rva_offset(at))
            if size < 8 or at + size > end:
                raise ImageError(f"{self.what}: malformed base relocation block at RVA {at:#x}")
            for pos in range(at + 8, at + size, 2):
                entry = struct.unpack_from("<H", self.data, self.rva_offset(pos))[0]
                kind, where = entry >> 12, entry & 0xFFF
                if kind == REL_BASED_HIGHLOW:
                    sites.append(page + where)
                elif kind != REL_BASED_ABSOLUTE:
                    raise ImageError(f"{self.what}: base relocation type {kind} is not supported")
            at += size
        return sites

    def rebase(self, origin_address):
        """Moves the image so that its origin (RVA 0) is at origin_address:
        every HIGHLOW site gets the difference added and the image base is
        rewritten. Returns the number of sites."""
        sites = self.relocation_sites()
        delta = (origin_address - self.image_base) & 0xFFFFFFFF
        for site in sites:
            at = self.rva_offset(site)
            value = struct.unpack_from("<I", self.data, at)[0]
            struct.pack_into("<I", self.data, at, (value + delta) & 0xFFFFFFFF)
        if self.kind == "pe32":
            struct.pack_into("<I", self.data, self.offset + self.image_base_at, origin_address)
        else:
            struct.pack_into("<Q", self.data, self.offset + self.image_base_at, origin_address)
        self.image_base = origin_address
        return len(sites)
