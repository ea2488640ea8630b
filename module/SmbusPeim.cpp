// The module's start and its permanent-memory notification.
//
// The entry allocates the one record from the PEI pool, fills it, enables the
// controller's PCI function at the policy's I/O base, clears the controller's
// status, and only then publishes the SMBus PPI, so no consumer can reach a
// controller that is not yet decoding its window.
#include "SmbusPeim.h"

#include "ControllerConfig.h"
#include "HostRegisters.h"
#include "PeiServicesLib.h"
#include "RegisterWindow.h"
#include "SmbusGuids.h"
#include "SmbusTransaction.h"

namespace {

// The library initialisation a module's entry runs first; this module's
// libraries need none.
EFI_STATUS ProcessLibraryConstructorList(EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES** PeiServices) {
  (VOID) FileHandle;
  (VOID) PeiServices;
  return EFI_SUCCESS;
}

// One read-modify-write of the controller's PCI configuration space: the
// bits of ClearBits are cleared, then those of SetBits set. The row that
// programs the I/O base register is the only one whose ClearBits reach into
// bits 15..8 (the base field, 0xFFE0); that high byte, 0xFF there and 0 in
// every other row, also selects the record's IoBase into SetBits: read as a
// signed byte it widens to all 32 bits, so the row takes IoBase whole, as the
// window's accesses use it.
struct CONFIG_WRITE {
  UINT8 Register;
  UINT8 Width;
  UINT8 SetBits;
  UINT16 ClearBits;
};

// The enable sequence, in order (registers and bits: ControllerConfig.h).
// Each row is its own Modify cycle.
constexpr CONFIG_WRITE ControllerEnableRows[] = {
    {SmbusCfg::Specific64, EfiPeiPciCfgWidthUint8, SmbusCfg::Specific64Bits, SmbusCfg::Specific64Bits},
    {SmbusCfg::Specific60, EfiPeiPciCfgWidthUint8, SmbusCfg::Specific60Value, SmbusCfg::Specific60Field},
    {SmbusCfg::IoBase, EfiPeiPciCfgWidthUint32, 0, SmbusCfg::IoBaseField},
    {SmbusCfg::Command, EfiPeiPciCfgWidthUint16, SmbusCfg::IoSpaceEnable, 0},
    {SmbusCfg::HostConfiguration, EfiPeiPciCfgWidthUint8, SmbusCfg::SoftReset, 0},
    {SmbusCfg::HostConfiguration, EfiPeiPciCfgWidthUint8, SmbusCfg::HostEnable, SmbusCfg::HostModeBits},
};
constexpr UINTN ControllerEnableCount = sizeof(ControllerEnableRows) / sizeof(ControllerEnableRows[0]);

// The rows as the flash holds them: five bytes each, at these offsets
// (ClearBits low byte first), and after the last row one byte 0 where the
// next row's register would be, which ends the walk: register 0 is the
// read-only vendor identifier, which no row writes.
enum : UINT8 { ROW_REGISTER, ROW_WIDTH, ROW_SET_BITS, ROW_CLEAR_BITS_LOW, ROW_CLEAR_BITS_HIGH, ROW_SIZE };
struct CONFIG_TABLE {
  UINT8 Bytes[ControllerEnableCount * ROW_SIZE + 1];
};

constexpr CONFIG_TABLE PackControllerEnable() {
  CONFIG_TABLE Table = {};
  for (UINTN Index = 0; Index < ControllerEnableCount; Index++) {
    const CONFIG_WRITE Row = ControllerEnableRows[Index];
    UINT8* Bytes = Table.Bytes + Index * ROW_SIZE;
    Bytes[ROW_REGISTER] = Row.Register;
    Bytes[ROW_WIDTH] = Row.Width;
    Bytes[ROW_SET_BITS] = Row.SetBits;
    Bytes[ROW_CLEAR_BITS_LOW] = (UINT8)Row.ClearBits;
    Bytes[ROW_CLEAR_BITS_HIGH] = (UINT8)(Row.ClearBits >> 8);
  }
  return Table;
}

// The two encodings, checked: no row is for register 0, and a row's
// ClearBits high byte is 0xFF exactly for the I/O base register.
constexpr BOOLEAN ControllerEnableIsWellFormed() {
  for (const CONFIG_WRITE& Row : ControllerEnableRows) {
    if (Row.Register == 0 || (Row.ClearBits >> 8) != (Row.Register == SmbusCfg::IoBase ? 0xFF : 0)) {
      return FALSE;
    }
  }
  return TRUE;
}
static_assert(ControllerEnableIsWellFormed(), "the enable rows' registers and I/O base row");

// What the start reads from flash, in one object: the GUIDs of the two PPIs
// the record is filled from, the record's published structures and its
// ArpMapCount as every filling leaves them, and the enable rows. The filling
// copies the published structures whole from here, then points the PPI
// descriptor at the record's own SmbusPpi. The object's address is taken
// twice, one base relocation each: by the initialisation, once for both that
// copy and the two lookups (the second GUID lies 16 bytes past the first,
// where the named GUIDs would need an address each), and by the enable walk.
// The lookups pass this copy of the two GUIDs' values (the initializers of
// SmbusGuids.h, as the named GUIDs), which the foundation compares by value.
// The rows come last, where they need no alignment.
struct START_DATA {
  EFI_GUID PolicyGuid;
  EFI_GUID StallGuid;
  EFI_PEI_PPI_DESCRIPTOR PpiDescriptor;
  EFI_PEI_SMBUS_PPI SmbusPpi;
  EFI_PEI_NOTIFY_DESCRIPTOR NotifyDescriptor;
  UINT8 ArpMapCount;
  CONFIG_TABLE ControllerEnable;
};

constexpr START_DATA StartData = {
    SMBUS_HOST_POLICY_PPI_GUID_VALUE,
    EFI_PEI_STALL_PPI_GUID_VALUE,
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID*)&EFI_PEI_SMBUS_PPI_GUID, 0},
    SmbusPpiMembers,
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     (EFI_GUID*)&EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID, OnPermanentMemoryInstalled},
    0,
    PackControllerEnable(),
};

// The copied span, PpiDescriptor up to and including ArpMapCount, lies the
// same in the template as in the record.
constexpr UINTN PublishedStart = __builtin_offsetof(START_DATA, PpiDescriptor);
constexpr UINTN PublishedSize = __builtin_offsetof(START_DATA, ArpMapCount) + 1 - PublishedStart;
constexpr UINTN RecordPublishedStart = __builtin_offsetof(SMBUS_HOST_INSTANCE, PpiDescriptor);
static_assert(__builtin_offsetof(START_DATA, SmbusPpi) - PublishedStart ==
                      __builtin_offsetof(SMBUS_HOST_INSTANCE, SmbusPpi) - RecordPublishedStart &&
                  __builtin_offsetof(START_DATA, NotifyDescriptor) - PublishedStart ==
                      __builtin_offsetof(SMBUS_HOST_INSTANCE, NotifyDescriptor) - RecordPublishedStart &&
                  __builtin_offsetof(START_DATA, ArpMapCount) - PublishedStart ==
                      __builtin_offsetof(SMBUS_HOST_INSTANCE, ArpMapCount) - RecordPublishedStart,
              "the published structures' template lies as the record");

VOID EnableController(EFI_PEI_SERVICES** PeiServices, SMBUS_HOST_INSTANCE* Instance) {
  const UINT8* Row = StartData.ControllerEnable.Bytes;
  // The table's address is taken once (one base relocation); the loop walks
  // it by pointer up to the terminating byte.
  __asm__("" : "+r"(Row));
  do {
    UINT32 ClearBits = Row[ROW_CLEAR_BITS_LOW] | (UINT32)Row[ROW_CLEAR_BITS_HIGH] << 8;
    UINT32 IoBaseMask = (UINT32)(INT32)(INT8)Row[ROW_CLEAR_BITS_HIGH];
    UINT32 SetBits = Row[ROW_SET_BITS] | (Instance->IoBase & IoBaseMask);
    UINT64 Address = (UINT64)(Instance->Policy->PciAddress | Row[ROW_REGISTER]);
    // The services table's PCI configuration PPI, taken for each cycle.
    EFI_PEI_PCI_CFG2_PPI* PciCfg = (*PeiServices)->PciCfg;
    PciCfg->Modify(PeiServices, PciCfg, (EFI_PEI_PCI_CFG_PPI_WIDTH)Row[ROW_WIDTH], Address, &SetBits, &ClearBits);
    Row += ROW_SIZE;
  } while (Row[ROW_REGISTER] != 0);
}

}  // namespace

// A PPI that is not found leaves the record's pointer (and what was copied
// from the policy) as it was: the entry refuses to go on unless both were
// found (the record, never installed, is then abandoned), and a notification
// that comes while the policy or the Stall PPI is missing keeps the ones the
// record already uses, so no later transaction stalls through a NULL pointer.
SMBUS_HOST_POLICY_PPI* InitializeInstance(EFI_PEI_SERVICES** PeiServices, SMBUS_HOST_INSTANCE* Instance) {
  Instance->Signature = SMBUS_HOST_INSTANCE_SIGNATURE;
  // The published structures and ArpMapCount first, byte by byte from the
  // template (last byte first: the count ends the loop), then the
  // descriptor's PPI pointer, which is this record's own. The start data's
  // address is taken once, in a register, for the copy and the lookups' GUIDs.
  const START_DATA* Data = &StartData;
  __asm__("" : "+r"(Data));
  UINT8* To = (UINT8*)Instance + RecordPublishedStart;
  const UINT8* From = (const UINT8*)&Data->PpiDescriptor;
  for (UINTN Index = PublishedSize; Index != 0; Index--) {
    To[Index - 1] = From[Index - 1];
  }
  Instance->PpiDescriptor.Ppi = &Instance->SmbusPpi;
  Instance->PeiServices = PeiServices;
  Instance->CpuIo = (*PeiServices)->CpuIo;
  SMBUS_HOST_POLICY_PPI* Policy = (SMBUS_HOST_POLICY_PPI*)PeiLocatePpi(PeiServices, &Data->PolicyGuid);
  // The second lookup takes the services pointer from the record, which has
  // just been given it, so the argument need not be kept across the first.
  EFI_PEI_STALL_PPI* Stall = (EFI_PEI_STALL_PPI*)PeiLocatePpi(Instance->PeiServices, &Data->StallGuid);
  // What the record takes from the policy, all or nothing.
  if (Policy != 0) {
    Instance->Policy = Policy;
    Instance->IoBase = Policy->IoBase;
    Instance->PlatformByte = Policy->PlatformByte;
    Instance->PlatformWord = Policy->PlatformWord;
  }

  // The Stall PPI last: its test also gives the result, the policy (NULL when
  // it was not found) only when the Stall PPI was found too.
  if (Stall == 0) {
    return 0;
  }
  Instance->Stall = Stall;
  return Policy;
}

EFI_STATUS SmbusPeimEntry(EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES** PeiServices) {
  (VOID) FileHandle;
  // The services pointer below the IDT, read once for AllocatePool and
  // InstallPpi: the foundation does not move it while the entry runs.
  EFI_PEI_SERVICES** IdtServices = GetPeiServicesTablePointer();
  SMBUS_HOST_INSTANCE* Instance = (SMBUS_HOST_INSTANCE*)PeiAllocatePool(IdtServices, sizeof(SMBUS_HOST_INSTANCE));
  if (Instance == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Without its policy the module does not know where the controller is, and
  // without the Stall PPI it cannot bound a wait: start nothing.
  if (InitializeInstance(PeiServices, Instance) == 0) {
    return EFI_NOT_FOUND;
  }

  EnableController(PeiServices, Instance);
  WriteHostRegister(Instance, SmbusHc::HostStatus, SmbusHc::ClearAllStatus);
  PeiInstallPpi(IdtServices, &Instance->PpiDescriptor);
  PeiNotifyPpi(PeiServices, &Instance->NotifyDescriptor);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OnPermanentMemoryInstalled(EFI_PEI_SERVICES** PeiServices,
                                             EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, VOID* Ppi) {
  (VOID) Ppi;
  InitializeInstance(PeiServices, SmbusInstanceFromNotifyDescriptor(NotifyDescriptor));
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES** PeiServices) {
  ProcessLibraryConstructorList(FileHandle, PeiServices);
  return SmbusPeimEntry(FileHandle, PeiServices);
}
