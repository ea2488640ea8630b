// PE32 loader for the test image's foundation.
#include "PeImage.h"

namespace {

constexpr UINT16 MachineI386 = 0x014C;
constexpr UINT16 OptionalHeaderPe32 = 0x010B;
constexpr UINT16 SubsystemEfiBootServiceDriver = 11;
constexpr UINT32 BaseRelocationDirectory = 5;
constexpr UINT16 RelocationAbsolute = 0;
constexpr UINT16 RelocationHighLow = 3;

// Little-endian reads from the file, which need not be aligned.
UINT16 Read16(const UINT8* Bytes) { return (UINT16)(Bytes[0] | (Bytes[1] << 8)); }
UINT32 Read32(const UINT8* Bytes) {
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

// True when [Offset, Offset + Size) lies within Limit, without overflow.
bool Within(UINT32 Offset, UINT32 Size, UINT32 Limit) { return Offset <= Limit && Size <= Limit - Offset; }

}  // namespace

const char* LoadPeImage(const UINT8* File, UINT32 FileSize, UINT8* Buffer, UINT32 BufferSize,
                        LOADED_PE_IMAGE* Image) {
  if (FileSize < 0x40 || File[0] != 'M' || File[1] != 'Z') {
    return "no DOS header";
  }
  UINT32 PeOffset = Read32(File + 0x3C);
  if (!Within(PeOffset, 24, FileSize) || Read32(File + PeOffset) != 0x00004550) {
    return "no PE signature";
  }
  const UINT8* FileHeader = File + PeOffset + 4;
  if (Read16(FileHeader) != MachineI386) {
    return "not an IA-32 image";
  }
  UINT32 SectionCount = Read16(FileHeader + 2);
  UINT32 OptionalSize = Read16(FileHeader + 16);
  UINT32 OptionalOffset = PeOffset + 24;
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
  UINT32 EntryRva = Read32(Optional + 16);
  UINT32 LinkedBase = Read32(Optional + 28);
  UINT32 SizeOfImage = Read32(Optional + 56);
  UINT32 SizeOfHeaders = Read32(Optional + 60);
  UINT32 DirectoryCount = Read32(Optional + 92);
  if (SizeOfImage > BufferSize || SizeOfHeaders > SizeOfImage || SizeOfHeaders > FileSize) {
    return "image does not fit";
  }
  if (DirectoryCount <= BaseRelocationDirectory) {
    return "no relocation directory";
  }
  UINT32 RelocationRva = Read32(Optional + 96 + 8 * BaseRelocationDirectory);
  UINT32 RelocationSize = Read32(Optional + 96 + 8 * BaseRelocationDirectory + 4);

  for (UINT32 Index = 0; Index < BufferSize; Index++) {
    Buffer[Index] = 0;
  }
  for (UINT32 Index = 0; Index < SizeOfHeaders; Index++) {
    Buffer[Index] = File[Index];
  }
  UINT32 SectionTable = OptionalOffset + OptionalSize;
  if (!Within(SectionTable, SectionCount * 40, FileSize)) {
    return "section table truncated";
  }
  for (UINT32 Section = 0; Section < SectionCount; Section++) {
    const UINT8* Header = File + SectionTable + Section * 40;
    UINT32 VirtualSize = Read32(Header + 8);
    UINT32 VirtualAddress = Read32(Header + 12);
    UINT32 RawSize = Read32(Header + 16);
    UINT32 RawOffset = Read32(Header + 20);
    UINT32 CopySize = RawSize < VirtualSize ? RawSize : VirtualSize;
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
  UINT32 Delta = (UINT32)(UINTN)Buffer - LinkedBase;
  UINT32 Count = 0;
  UINT32 Block = RelocationRva;
  while (Block < RelocationRva + RelocationSize) {
    if (!Within(Block, 8, RelocationRva + RelocationSize)) {
      return "relocation block truncated";
    }
    UINT32 PageRva = Read32(Buffer + Block);
    UINT32 BlockSize = Read32(Buffer + Block + 4);
    if (BlockSize < 8 || BlockSize % 2 != 0 || !Within(Block, BlockSize, RelocationRva + RelocationSize)) {
      return "relocation block size";
    }
    for (UINT32 Entry = Block + 8; Entry < Block + BlockSize; Entry += 2) {
      UINT16 Value = Read16(Buffer + Entry);
      UINT16 Type = (UINT16)(Value >> 12);
      UINT32 Target = PageRva + (Value & 0x0FFF);
      if (Type == RelocationAbsolute) {
        continue;
      }
      if (Type != RelocationHighLow) {
        return "unsupported relocation type";
      }
      if (!Within(Target, 4, SizeOfImage)) {
        return "relocation outside the image";
      }
      UINT32 Word = Read32(Buffer + Target) + Delta;
      for (UINT32 Byte = 0; Byte < 4; Byte++) {
        Buffer[Target + Byte] = (UINT8)(Word >> (8 * Byte));
      }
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
  Image->Entry = (EFI_PEIM_ENTRY_POINT2)(UINTN)(Buffer + EntryRva);
  return 0;
}
