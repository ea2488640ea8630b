// PE32 and TE loader for the test image's foundation.
#include "PeImage.h"

namespace {

constexpr UINT16 MachineI386 = 0x014C;
constexpr UINT16 OptionalHeaderPe32 = 0x010B;
constexpr UINT16 SubsystemEfiBootServiceDriver = 11;
constexpr UINT32 BaseRelocationDirectory = 5;
// Padding entries that fill a relocation block up; they change nothing in the image.
constexpr UINT16 RelocationAbsolute = 0;
constexpr UINT16 RelocationHighLow = 3;
constexpr UINT32 TeHeaderSize = 40;

// Little-endian reads from the file, which need not be aligned.
UINT16 Read16(const UINT8* Bytes) { return (UINT16)(Bytes[0] | (Bytes[1] << 8)); }
UINT32 Read32(const UINT8* Bytes) {
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

// True when [Offset, Offset + Size) lies within Limit, without overflow.
bool Within(UINT32 Offset, UINT32 Size, UINT32 Limit) { return Offset <= Limit && Size <= Limit - Offset; }

// What the two formats' headers say about the image.
struct IMAGE_HEADERS {
  UINT32 EntryRva;
  UINT32 LinkedBase;         // the address of RVA 0 the image was linked for
  UINT32 SizeOfImage;
  // Zero for PE32. For TE it is StrippedSize - 40, so that the section RVAs need no change.
  UINT32 HeaderRva;          // where the headers kept in memory go
  UINT32 HeaderSize;
  UINT32 SectionTable;       // file offset
  UINT32 SectionCount;
  UINT32 RawOffsetAdjust;    // subtracted from a section's PointerToRawData
  UINT32 RelocationRva;
  UINT32 RelocationSize;
};

// Checks each PE32 header against FileSize before reading it and fills Headers. Returns null on
// success, otherwise a message for the console; Headers may then be partly filled and must not be
// used.
const char* ReadPeHeaders(const UINT8* File, UINT32 FileSize, IMAGE_HEADERS* Headers) {
  // 0x40 bytes reach just past the dword at 0x3C, which holds the offset of the PE signature.
  if (FileSize < 0x40 || File[0] != 'M' || File[1] != 'Z') {
    return "no DOS header";
  }
  UINT32 PeOffset = Read32(File + 0x3C);
  // The 24 bytes are the 4-byte signature and the 20-byte file header behind it.
  if (!Within(PeOffset, 24, FileSize) || Read32(File + PeOffset) != 0x00004550) {
    return "no PE signature";
  }
  const UINT8* FileHeader = File + PeOffset + 4;
  if (Read16(FileHeader) != MachineI386) {
    return "not an IA-32 image";
  }
  UINT32 OptionalSize = Read16(FileHeader + 16);
  UINT32 OptionalOffset = PeOffset + 24;
  // The data directories start at byte 96 and take 8 bytes each. Reaching index 5 needs six of
  // them, 96 + 48 = 144 bytes.
  if (OptionalSize < 96 + 8 * (BaseRelocationDirectory + 1) || !Within(OptionalOffset, OptionalSize, FileSize)) {
    return "optional header truncated";
  }
  const UINT8* Optional = File + OptionalOffset;
  if (Read16(Optional) != OptionalHeaderPe32) {
    return "not PE32";
  }
  if (Read16(Optional + 68) != SubsystemEfiBootServiceDriver) {
    return "not an EFI boot-service driver";
  }
  // The header states its own number of directories; index 5 exists only if that number is at
  // least 6.
  if (Read32(Optional + 92) <= BaseRelocationDirectory) {
    return "no relocation directory";
  }
  Headers->EntryRva = Read32(Optional + 16);
  Headers->LinkedBase = Read32(Optional + 28);
  Headers->SizeOfImage = Read32(Optional + 56);
  Headers->HeaderRva = 0;
  Headers->HeaderSize = Read32(Optional + 60);
  Headers->SectionTable = OptionalOffset + OptionalSize;
  Headers->SectionCount = Read16(FileHeader + 2);
  Headers->RawOffsetAdjust = 0;
  Headers->RelocationRva = Read32(Optional + 96 + 8 * BaseRelocationDirectory);
  Headers->RelocationSize = Read32(Optional + 96 + 8 * BaseRelocationDirectory + 4);
  // LoadPeImage copies HeaderSize bytes from the start of the file to the start of the image, so
  // they must fit in both.
  if (Headers->HeaderSize > Headers->SizeOfImage || Headers->HeaderSize > FileSize) {
    return "image does not fit";
  }
  return 0;
}

// A terse image: its 40-byte header replaces the first StrippedSize bytes of
// the PE32 file it was made from, up to the section table. The section
// headers keep their PE32 file offsets, so a section's bytes lie
// StrippedSize - 40 bytes earlier in this file, and the header itself lies
// in memory at RVA StrippedSize - 40. ImageBase is the address of RVA 0 the
// image was linked for.
const char* ReadTeHeaders(const UINT8* File, UINT32 FileSize, IMAGE_HEADERS* Headers) {
  if (FileSize < TeHeaderSize || File[0] != 'V' || File[1] != 'Z') {
    return "no TE signature";
  }
  if (Read16(File + 2) != MachineI386) {
    return "not an IA-32 image";
  }
  if (File[5] != SubsystemEfiBootServiceDriver) {
    return "not an EFI boot-service driver";
  }
  UINT32 StrippedSize = Read16(File + 6);
  // Keeps the StrippedSize - 40 below from wrapping.
  if (StrippedSize < TeHeaderSize) {
    return "stripped size below the TE header";
  }
  // ImageBase is a 64-bit field in this format; its upper half must be zero for a 32-bit address.
  if (Read32(File + 20) != 0) {
    return "linked above 4 GiB";
  }
  Headers->EntryRva = Read32(File + 8);
  Headers->LinkedBase = Read32(File + 16);
  // With StrippedSize 0x1B8 the header goes to RVA 0x190, and a section whose header gives file
  // offset 0x400 is found at 0x270 in this file.
  Headers->HeaderRva = StrippedSize - TeHeaderSize;
  Headers->SectionTable = TeHeaderSize;
  Headers->SectionCount = File[4];
  // The section count is a single byte, so this is at most 40 + 40 * 255 = 10240 and cannot
  // overflow.
  Headers->HeaderSize = TeHeaderSize + 40 * Headers->SectionCount;
  Headers->RawOffsetAdjust = StrippedSize - TeHeaderSize;
  Headers->RelocationRva = Read32(File + 24);
  Headers->RelocationSize = Read32(File + 28);
  if (!Within(0, Headers->HeaderSize, FileSize)) {
    return "section table truncated";
  }
  // The image ends where its last section does; the headers lie below.
  UINT32 End = Headers->HeaderRva + Headers->HeaderSize;
  for (UINT32 Section = 0; Section < Headers->SectionCount; Section++) {
    const UINT8* Header = File + TeHeaderSize + Section * 40;
    UINT32 VirtualSize = Read32(Header + 8);
    UINT32 VirtualAddress = Read32(Header + 12);
    // The second test makes sure that the end computed below does not wrap.
    if (VirtualAddress < Headers->HeaderRva + Headers->HeaderSize || VirtualSize > 0xFFFFFFFFu - VirtualAddress) {
      return "section overlaps the headers";
    }
    // Taking the maximum makes the result independent of the order of the sections.
    if (VirtualAddress + VirtualSize > End) {
      End = VirtualAddress + VirtualSize;
    }
  }
  Headers->SizeOfImage = End;
  return 0;
}

}  // namespace

// Lays the image out in Buffer, relocates it to that address and fills Image. Returns null on
// success, otherwise a message; Image is then untouched, though Buffer may already hold part of
// the image. Buffer must be writable during the call, so Main.cpp protects it only afterwards.
const char* LoadPeImage(const UINT8* File, UINT32 FileSize, UINT8* Buffer, UINT32 BufferSize,
                        LOADED_PE_IMAGE* Image) {
  IMAGE_HEADERS Headers;
  const char* Failure = FileSize >= 2 && File[0] == 'V' && File[1] == 'Z' ? ReadTeHeaders(File, FileSize, &Headers)
                                                                           : ReadPeHeaders(File, FileSize, &Headers);
  if (Failure != 0) {
    return Failure;
  }
  UINT32 SizeOfImage = Headers.SizeOfImage;
  // From here on SizeOfImage is bounded by the real buffer, so a range checked against it also
  // lies inside Buffer.
  if (SizeOfImage > BufferSize || !Within(Headers.HeaderRva, Headers.HeaderSize, SizeOfImage)) {
    return "image does not fit";
  }
  UINT32 RelocationRva = Headers.RelocationRva;
  UINT32 RelocationSize = Headers.RelocationSize;

  // Gives zeros to the gaps between sections and to the part of a section that has no bytes in the
  // file.
  for (UINT32 Index = 0; Index < BufferSize; Index++) {
    Buffer[Index] = 0;
  }
  for (UINT32 Index = 0; Index < Headers.HeaderSize; Index++) {
    Buffer[Headers.HeaderRva + Index] = File[Index];
  }
  UINT32 SectionTable = Headers.SectionTable;
  if (!Within(SectionTable, Headers.SectionCount * 40, FileSize)) {
    return "section table truncated";
  }
  for (UINT32 Section = 0; Section < Headers.SectionCount; Section++) {
    const UINT8* Header = File + SectionTable + Section * 40;
    UINT32 VirtualSize = Read32(Header + 8);
    UINT32 VirtualAddress = Read32(Header + 12);
    UINT32 RawSize = Read32(Header + 16);
    UINT32 RawOffset = Read32(Header + 20);
    // Raw sizes are padded to the file alignment. VirtualSize 0x123 with RawSize 0x200 copies
    // 0x123 bytes; VirtualSize 0x300 with RawSize 0x200 copies 0x200 and leaves 0x100 zeros.
    UINT32 CopySize = RawSize < VirtualSize ? RawSize : VirtualSize;
    if (CopySize != 0 && RawOffset < Headers.RawOffsetAdjust) {
      return "section outside the file";
    }
    // A section without file bytes may carry a raw offset of 0, which the subtraction would wrap,
    // so it is left unadjusted.
    RawOffset -= CopySize != 0 ? Headers.RawOffsetAdjust : 0;
    if (!Within(VirtualAddress, VirtualSize, SizeOfImage) || !Within(RawOffset, CopySize, FileSize)) {
      return "section outside the image";
    }
    for (UINT32 Index = 0; Index < CopySize; Index++) {
      Buffer[VirtualAddress + Index] = File[RawOffset + Index];
    }
  }

  // Base relocations: blocks of (page RVA, block size, 16-bit entries).
  if (!Within(RelocationRva, RelocationSize, SizeOfImage)) {
    return "relocations outside the image";
  }
  UINT32 LinkedBase = Headers.LinkedBase;
  UINT32 EntryRva = Headers.EntryRva;
  // The arithmetic is modulo 2^32, so moving down works too. Linked at 0xFFE00000 and loaded at
  // 0x00108000, Delta is 0x00308000, and a pointer 0xFFE01234 becomes 0x00109234.
  UINT32 Delta = (UINT32)(UINTN)Buffer - LinkedBase;
  UINT32 Count = 0;
  UINT32 Block = RelocationRva;
  while (Block < RelocationRva + RelocationSize) {
    if (!Within(Block, 8, RelocationRva + RelocationSize)) {
      return "relocation block truncated";
    }
    UINT32 PageRva = Read32(Buffer + Block);
    UINT32 BlockSize = Read32(Buffer + Block + 4);
    // A size of at least 8 guarantees that the loop advances, and an even size keeps the last
    // entry whole.
    if (BlockSize < 8 || BlockSize % 2 != 0 || !Within(Block, BlockSize, RelocationRva + RelocationSize)) {
      return "relocation block size";
    }
    for (UINT32 Entry = Block + 8; Entry < Block + BlockSize; Entry += 2) {
      UINT16 Value = Read16(Buffer + Entry);
      UINT16 Type = (UINT16)(Value >> 12);
      // The top 4 bits are the type and the low 12 the offset in the page: 0x3A10 in the block for
      // page 0x1000 patches the dword at RVA 0x1A10.
      UINT32 Target = PageRva + (Value & 0x0FFF);
      if (Type == RelocationAbsolute) {
        continue;
      }
      // Skipping an unknown type would leave an address in the module pointing to its linked
      // location, so the load fails instead.
      if (Type != RelocationHighLow) {
        return "unsupported relocation type";
      }
      if (!Within(Target, 4, SizeOfImage)) {
        return "relocation outside the image";
      }
      UINT32 Word = Read32(Buffer + Target) + Delta;
      // Stored byte by byte because a relocated dword need not be aligned.
      for (UINT32 Byte = 0; Byte < 4; Byte++) {
        Buffer[Target + Byte] = (UINT8)(Word >> (8 * Byte));
      }
      // Counts patched dwords only; padding entries have already been skipped.
      Count++;
    }
    Block += BlockSize;
  }
  if (!Within(EntryRva, 1, SizeOfImage)) {
    return "entry point outside the image";
  }
  Image->Base = Buffer;
  Image->SizeOfImage = SizeOfImage;
  Image->LinkedBase = LinkedBase;
  Image->RelocationCount = Count;
  // The entry is an address inside the relocated copy, so Buffer must outlive every call into the
  // module.
  Image->Entry = (EFI_PEIM_ENTRY_POINT2)(UINTN)(Buffer + EntryRva);
  return 0;
}
