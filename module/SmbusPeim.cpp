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
// bits of ClearBits are cleared, then those of SetBits and of the record's
// IoBase under IoBaseMask set. IoBaseMask is 0 (none of it) or -1, which
// widens to all 32 bits: the row that programs the I/O base register takes
// the record's IoBase whole, as the window's accesses use it.
struct CONFIG_WRITE {
  UINT8 Register;
  UINT8 Width;
  UINT8 SetBits;
  INT8 IoBaseMask;
  UINT16 ClearBits;
};

// The enable sequence, in order (registers and bits: ControllerConfig.h).
// Each row is its own Modify cycle.
constexpr CONFIG_WRITE ControllerEnable[] = {
    {SmbusCfg::Specific64, EfiPeiPciCfgWidthUint8, SmbusCfg::Specific64Bits, 0, SmbusCfg::Specific64Bits},
    {SmbusCfg::Specific60, EfiPeiPciCfgWidthUint8, SmbusCfg::Specific60Value, 0, SmbusCfg::Specific60Field},
    {SmbusCfg::IoBase, EfiPeiPciCfgWidthUint32, 0, -1, SmbusCfg::IoBaseField},
    {SmbusCfg::Command, EfiPeiPciCfgWidthUint16, SmbusCfg::IoSpaceEnable, 0, 0},
    {SmbusCfg::HostConfiguration, EfiPeiPciCfgWidthUint8, SmbusCfg::SoftReset, 0, 0},
    {SmbusCfg::HostConfiguration, EfiPeiPciCfgWidthUint8, SmbusCfg::HostEnable, 0, SmbusCfg::HostModeBits},
};

VOID EnableController(EFI_PEI_SERVICES** PeiServices, SMBUS_HOST_INSTANCE* Instance) {
  const CONFIG_WRITE* Row = ControllerEnable;
  // The table's address is taken once (one base relocation); the loop walks
  // it by pointer.
  __asm__("" : "+r"(Row));
  for (const CONFIG_WRITE* End = Row + sizeof(ControllerEnable) / sizeof(ControllerEnable[0]); Row != End; Row++) {
    UINT32 SetBits = Row->SetBits | (Instance->IoBase & (UINT32)(INT32)Row->IoBaseMask);
    UINT32 ClearBits = Row->ClearBits;
    UINT64 Address = (UINT64)(Instance->Policy->PciAddress | Row->Register);
    // The services table's PCI configuration PPI, taken for each cycle.
    EFI_PEI_PCI_CFG2_PPI* PciCfg = (*PeiServices)->PciCfg;
    PciCfg->Modify(PeiServices, PciCfg, (EFI_PEI_PCI_CFG_PPI_WIDTH)Row->Width, Address, &SetBits, &ClearBits);
  }
}

}  // namespace

// A PPI that is not found leaves the record's pointer (and what was copied
// from the policy) as it was: the entry refuses to go on unless both were
// found (the record, never installed, is then abandoned), and a notification
// that comes while the policy or the Stall PPI is missing keeps the ones the
// record already uses, so no later transaction stalls through a NULL pointer.
BOOLEAN InitializeInstance(EFI_PEI_SERVICES** PeiServices, SMBUS_HOST_INSTANCE* Instance) {
  Instance->Signature = SMBUS_HOST_INSTANCE_SIGNATURE;
  Instance->PeiServices = PeiServices;
  SMBUS_HOST_POLICY_PPI* Policy = (SMBUS_HOST_POLICY_PPI*)PeiLocatePpi(PeiServices, &SMBUS_HOST_POLICY_PPI_GUID);
  EFI_PEI_STALL_PPI* Stall = (EFI_PEI_STALL_PPI*)PeiLocatePpi(PeiServices, &EFI_PEI_STALL_PPI_GUID);
  // What the record takes from the policy, all or nothing.
  if (Policy != 0) {
    Instance->Policy = Policy;
    Instance->IoBase = Policy->IoBase;
    Instance->PlatformByte = Policy->PlatformByte;
    Instance->PlatformWord = Policy->PlatformWord;
  }
  if (Stall != 0) {
    Instance->Stall = Stall;
  }
  Instance->CpuIo = (*PeiServices)->CpuIo;

  Instance->PpiDescriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Instance->PpiDescriptor.Guid = (EFI_GUID*)&EFI_PEI_SMBUS_PPI_GUID;
  Instance->PpiDescriptor.Ppi = &Instance->SmbusPpi;
  SmbusPpiSetMembers(&Instance->SmbusPpi);
  Instance->NotifyDescriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Instance->NotifyDescriptor.Guid = (EFI_GUID*)&EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;
  Instance->NotifyDescriptor.Notify = OnPermanentMemoryInstalled;
  Instance->ArpMapCount = 0;
  return Policy != 0 && Stall != 0;
}

EFI_STATUS SmbusPeimEntry(EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES** PeiServices) {
  (VOID) FileHandle;
  SMBUS_HOST_INSTANCE* Instance = (SMBUS_HOST_INSTANCE*)PeiAllocatePool(sizeof(SMBUS_HOST_INSTANCE));
  if (Instance == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Without its policy the module does not know where the controller is, and
  // without the Stall PPI it cannot bound a wait: start nothing.
  if (!InitializeInstance(PeiServices, Instance)) {
    return EFI_NOT_FOUND;
  }

  EnableController(PeiServices, Instance);
  WriteHostRegister(Instance, SmbusHc::HostStatus, SmbusHc::ClearAllStatus);
  PeiInstallPpi(&Instance->PpiDescriptor);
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
