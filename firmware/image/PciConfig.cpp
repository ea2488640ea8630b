// Configuration accesses through ports 0xCF8 and 0xCFC.
#include "PciConfig.h"

#include "Cpu.h"
#include "foundation/PciCfgAddress.h"

namespace {

constexpr UINT16 AddressPort = 0xCF8;
constexpr UINT16 DataPort = 0xCFC;
constexpr UINT32 EnableBit = 0x80000000u;

// Filled by Modify from index 0. RecordCount keeps counting once the array is full, so a reader
// must bound its index by the capacity as well as by the count.
constinit PciConfig::MODIFY_RECORD Records[PciConfig::ModifyRecordCapacity] = {};
constinit UINT32 RecordCount = 0;

// Decodes a PPI address (foundation/PciCfgAddress.h) into the mechanism's
// address dword. Fails for extended registers beyond the conventional 256
// bytes, devices above 31, functions above 7 (the mechanism has 5 and 3 bits
// for them), widths other than 8, 16 and 32 bits, and registers not aligned
// to the width.
bool Select(EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, UINT32* Selector, UINT16* Port) {
  PCI_CFG_LOCATION Location = {};
  if (!PciCfgDecode(Address, &Location) || Location.Device > 31 || Location.Function > 7 ||
      Width > EfiPeiPciCfgWidthUint32) {
    return false;
  }
  // The width's enum value is the base-2 logarithm of its byte count: 0, 1 and 2 give 1, 2 and 4
  // bytes. The check above keeps the shift within that range.
  UINT32 Size = 1u << Width;
  // An aligned access never crosses the dword that the address port selects. For 00:1F.3, register
  // 0x42 at 16 bits, the selector is 0x8000FB40 and the port is 0xCFE, the upper half of the data
  // dword.
  if (Location.Register % Size != 0) {
    return false;
  }
  *Selector = EnableBit | (Location.Bus << 16) | (Location.Device << 11) | (Location.Function << 8) |
              (Location.Register & 0xFC);
  *Port = (UINT16)(DataPort + (Location.Register & 3));
  return true;
}

// Expects a selector and port that Select has produced; the default case is therefore the 32-bit
// one. The address port is written before each access because it holds just one selection, which
// any other access replaces.
UINT32 ReadAt(EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT32 Selector, UINT16 Port) {
  Cpu::Out32(AddressPort, Selector);
  switch (Width) {
    case EfiPeiPciCfgWidthUint8:
      return Cpu::In8(Port);
    case EfiPeiPciCfgWidthUint16:
      return Cpu::In16(Port);
    default:
      return Cpu::In32(Port);
  }
}

// The counterpart of ReadAt. The port access has the width asked for, so an 8-bit write leaves the
// other three bytes of the dword alone.
VOID WriteAt(EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT32 Selector, UINT16 Port, UINT32 Value) {
  Cpu::Out32(AddressPort, Selector);
  switch (Width) {
    case EfiPeiPciCfgWidthUint8:
      Cpu::Out8(Port, (UINT8)Value);
      break;
    case EfiPeiPciCfgWidthUint16:
      Cpu::Out16(Port, (UINT16)Value);
      break;
    default:
      Cpu::Out32(Port, Value);
      break;
  }
}

// Values in the caller's buffers have the size the width gives.
UINT32 LoadValue(EFI_PEI_PCI_CFG_PPI_WIDTH Width, const VOID* Buffer) {
  switch (Width) {
    case EfiPeiPciCfgWidthUint8:
      return *(const UINT8*)Buffer;
    case EfiPeiPciCfgWidthUint16:
      return *(const UINT16*)Buffer;
    default:
      return *(const UINT32*)Buffer;
  }
}

// Writes no more bytes than the width gives. A caller that passes a 32-bit variable for a narrower
// read must clear it first, as ReadConfig in Main.cpp does.
VOID StoreValue(EFI_PEI_PCI_CFG_PPI_WIDTH Width, VOID* Buffer, UINT32 Value) {
  switch (Width) {
    case EfiPeiPciCfgWidthUint8:
      *(UINT8*)Buffer = (UINT8)Value;
      break;
    case EfiPeiPciCfgWidthUint16:
      *(UINT16*)Buffer = (UINT16)Value;
      break;
    default:
      *(UINT32*)Buffer = Value;
      break;
  }
}

EFI_STATUS EFIAPI Read(EFI_PEI_SERVICES**, EFI_PEI_PCI_CFG2_PPI*, EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address,
                       VOID* Buffer) {
  UINT32 Selector;
  UINT16 Port;
  // A refused request returns before any port is touched and leaves the caller's buffer as it was.
  if (Buffer == 0 || !Select(Width, Address, &Selector, &Port)) {
    return EFI_INVALID_PARAMETER;
  }
  StoreValue(Width, Buffer, ReadAt(Width, Selector, Port));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Write(EFI_PEI_SERVICES**, EFI_PEI_PCI_CFG2_PPI*, EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address,
                        VOID* Buffer) {
  UINT32 Selector;
  UINT16 Port;
  if (Buffer == 0 || !Select(Width, Address, &Selector, &Port)) {
    return EFI_INVALID_PARAMETER;
  }
  WriteAt(Width, Selector, Port, LoadValue(Width, Buffer));
  return EFI_SUCCESS;
}

// Reads, changes and writes back the register at the width asked for, then logs the step for
// ReportModifyRecords. Both masks are read from the caller's buffers at that same width.
EFI_STATUS EFIAPI Modify(EFI_PEI_SERVICES**, EFI_PEI_PCI_CFG2_PPI*, EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address,
                         VOID* SetBits, VOID* ClearBits) {
  UINT32 Selector;
  UINT16 Port;
  if (SetBits == 0 || ClearBits == 0 || !Select(Width, Address, &Selector, &Port)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Set = LoadValue(Width, SetBits);
  UINT32 Clear = LoadValue(Width, ClearBits);
  UINT32 Before = ReadAt(Width, Selector, Port);
  // Clearing comes first, so a bit named in both masks ends up set: Before 0x0C with Clear 0x0C
  // and Set 0x05 gives 0x05.
  UINT32 Value = (Before & ~Clear) | Set;
  WriteAt(Width, Selector, Port, Value);
  if (RecordCount < PciConfig::ModifyRecordCapacity) {
    // The last field is a fresh read of the register rather than Value, so the record shows what
    // the device kept of the write.
    Records[RecordCount] = {(UINT32)Address, (UINT32)Width, Set, Clear, Before, ReadAt(Width, Selector, Port)};
  }
  // Counted even when there was no room for the record, which is how a reader learns that calls
  // are missing.
  RecordCount++;
  return EFI_SUCCESS;
}

constinit EFI_PEI_PCI_CFG2_PPI PciCfgPpi = {Read, Write, Modify, 0};

}  // namespace

namespace PciConfig {

EFI_PEI_PCI_CFG2_PPI* Ppi() { return &PciCfgPpi; }
const MODIFY_RECORD* ModifyRecords() { return Records; }
UINT32 ModifyRecordCount() { return RecordCount; }
// Old entries stay in the array but lie beyond the count, and the next Modify overwrites them from
// index 0.
VOID ClearModifyRecords() { RecordCount = 0; }

}  // namespace PciConfig
