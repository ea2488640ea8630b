// The module's start and its permanent-memory notification.
//
// The entry allocates the one record from the PEI pool, fills it, enables the
// controller's PCI function at the policy's I/O base, clears the controller's
// status, and only then publishes the SMBus PPI, so no consumer can reach a
// controller that is not yet decoding its window.
#include "module/SmbusPeim.h"

#include "SmbusGuids.h"
#include "controller/HostRegisters.h"
#include "controller/RegisterWindow.h"
#include "controller/SmbusTransaction.h"
#include "module/ControllerConfig.h"
#include "platform/PeiServicesLib.h"

namespace {

// The library initialisation a module's entry runs first; this module's
// libraries need none.
EFI_STATUS ProcessLibraryConstructorList(EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES** PeiServices) {
  (VOID) FileHandle;
  (VOID) PeiServices;
  return EFI_SUCCESS;
}

// One read-modify-write of the controller's PCI configuration space: the
// bits of ClearBits are cleared, then those of SetBits set. The I/O base
// register's row takes its SetBits from the record's IoBase, which the
// policy gave; every other row's bits fit the field widths below.
struct CONFIG_WRITE {
  UINT8 Register;
  UINT8 Width;  // an EFI_PEI_PCI_CFG_PPI_WIDTH
  UINT8 SetBits;
  BOOLEAN SetsIoBase;
  UINT16 ClearBits;
};

// The enable sequence, in order (registers and bits: ControllerConfig.h).
// Each row is its own Modify cycle; the two rows of register 0x40 stay two
// cycles, the soft reset first.
constexpr CONFIG_WRITE ControllerEnable[] = {
    {SmbusCfg::Specific64, EfiPeiPciCfgWidthUint8, SmbusCfg::Specific64Bits, FALSE, SmbusCfg::Specific64Bits},
    {SmbusCfg::Specific60, EfiPeiPciCfgWidthUint8, SmbusCfg::Specific60Value, FALSE, SmbusCfg::Specific60Field},
    {SmbusCfg::IoBase, EfiPeiPciCfgWidthUint32, 0, TRUE, SmbusCfg::IoBaseField},
    {SmbusCfg::Command, EfiPeiPciCfgWidthUint16, SmbusCfg::IoSpaceEnable, FALSE, 0},
    {SmbusCfg::HostConfiguration, EfiPeiPciCfgWidthUint8, SmbusCfg::SoftReset, FALSE, 0},
    {SmbusCfg::HostConfiguration, EfiPeiPciCfgWidthUint8, SmbusCfg::HostEnable, FALSE, SmbusCfg::HostModeBits},
};
constexpr UINTN ControllerEnableCount = sizeof(ControllerEnable) / sizeof(ControllerEnable[0]);

// Programs the controller's PCI function through the services table's PCI
// configuration PPI, at the policy's function address with the register
// number in its low byte.
VOID EnableController(EFI_PEI_SERVICES** PeiServices, const SMBUS_HOST_INSTANCE* Instance) {
  for (UINTN Index = 0; Index < ControllerEnableCount; Index++) {
    const CONFIG_WRITE* Row = &ControllerEnable[Index];
    UINT32 SetBits = Row->SetsIoBase ? Instance->IoBase : Row->SetBits;
    UINT32 ClearBits = Row->ClearBits;
    UINT64 Address = Instance->Policy->PciAddress | Row->Register;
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
SMBUS_HOST_POLICY_PPI* InitializeInstance(EFI_PEI_SERVICES** PeiServices, SMBUS_HOST_INSTANCE* Instance) {
  Instance->Signature = SMBUS_HOST_INSTANCE_SIGNATURE;
  Instance->PeiServices = PeiServices;
  SMBUS_HOST_POLICY_PPI* Policy = (SMBUS_HOST_POLICY_PPI*)PeiLocatePpi(PeiServices, &SMBUS_HOST_POLICY_PPI_GUID);
  Instance->CpuIo = (*PeiServices)->CpuIo;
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

  // The structures handed to the foundation, each pointing back into this
  // record.
  Instance->PpiDescriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Instance->PpiDescriptor.Guid = (EFI_GUID*)&EFI_PEI_SMBUS_PPI_GUID;
  Instance->PpiDescriptor.Ppi = &Instance->SmbusPpi;
  SmbusPpiSetMembers(&Instance->SmbusPpi);
  Instance->NotifyDescriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Instance->NotifyDescriptor.Guid = (EFI_GUID*)&EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;
  Instance->NotifyDescriptor.Notify = OnPermanentMemoryInstalled;
  Instance->ArpMapCount = 0;

  // The entry goes on only with both PPIs found this time.
  if (Stall == 0) {
    return 0;
  }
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
