// Services table, pool and reset of the test image's foundation.
#include "Foundation.h"

#include "Console.h"
#include "Cpu.h"
#include "Interrupts.h"
#include "foundation/PpiDatabase.h"

namespace {

// "PEI SERV" as the table header's 64-bit signature.
constexpr UINT64 PeiServicesSignature = 0x5652455320494550ull;
// PI revision 1.70.
constexpr UINT32 PeiServicesRevision = (1u << 16) | 70u;
// The machine's reset control register: bit 2 starts the reset, bit 1 makes
// it a hard one.
constexpr UINT16 ResetControlPort = 0xCF9;
constexpr UINT8 HardReset = 0x06;
constexpr UINTN PoolAlignment = 8;
// Fresh pool memory holds this pattern, so nothing can rely on it being
// zeroed.
constexpr UINT8 FreshPoolPattern = 0xA5;

PpiDatabase Database;
alignas(PoolAlignment) UINT8 Pool[Foundation::PoolBytes];
constinit UINTN PoolUsedBytes = 0;
constinit EFI_PEI_SERVICES ServicesTable = {};
// Two pointers to the one table, as handed out before and after memory.
constinit EFI_PEI_SERVICES* PreMemoryPointer = 0;
constinit EFI_PEI_SERVICES* PostMemoryPointer = 0;
constinit UINT32 NotificationRuns = 0;

VOID Observe(VOID*, PPI_DATABASE_EVENT Event, const VOID*, const EFI_PEI_PPI_DESCRIPTOR*) {
  if (Event == PpiDatabaseNotifyRunning) {
    NotificationRuns++;
  }
}

EFI_STATUS EFIAPI InstallPpi(EFI_PEI_SERVICES**, EFI_PEI_PPI_DESCRIPTOR* List) { return Database.Install(List); }

EFI_STATUS EFIAPI ReInstallPpi(EFI_PEI_SERVICES**, EFI_PEI_PPI_DESCRIPTOR* Old, EFI_PEI_PPI_DESCRIPTOR* New) {
  return Database.Reinstall(Old, New);
}

EFI_STATUS EFIAPI LocatePpi(EFI_PEI_SERVICES**, EFI_GUID* Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** Descriptor,
                            VOID** Ppi) {
  return Database.Locate(Guid, Instance, Descriptor, Ppi);
}

EFI_STATUS EFIAPI NotifyPpi(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR* List) { return Database.Notify(List); }

EFI_STATUS EFIAPI AllocatePool(EFI_PEI_SERVICES**, UINTN Size, VOID** Buffer) {
  if (Buffer == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Rounded = (Size + PoolAlignment - 1) & ~(PoolAlignment - 1);
  if (Rounded < Size || Rounded > Foundation::PoolBytes - PoolUsedBytes) {
    *Buffer = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = &Pool[PoolUsedBytes];
  PoolUsedBytes += Rounded;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ResetSystem(EFI_PEI_SERVICES**) {
  Console::Put("# ResetSystem: resetting the machine");
  Console::EndLine();
  Cpu::Out8(ResetControlPort, HardReset);
  Cpu::HaltForever();
}

// Every service the module has no business calling ends the run.
EFI_STATUS EFIAPI UnexpectedService(EFI_PEI_SERVICES**) { Machine::Fatal("a PEI service outside the module's set"); }

}  // namespace

namespace Foundation {

VOID Initialize(EFI_PEI_PCI_CFG2_PPI* PciCfg) {
  EFI_PEI_SERVICES& Table = ServicesTable;
  Table.Hdr.Signature = PeiServicesSignature;
  Table.Hdr.Revision = PeiServicesRevision;
  Table.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  Table.InstallPpi = InstallPpi;
  Table.ReInstallPpi = ReInstallPpi;
  Table.LocatePpi = LocatePpi;
  Table.NotifyPpi = NotifyPpi;
  Table.GetBootMode = UnexpectedService;
  Table.SetBootMode = UnexpectedService;
  Table.GetHobList = UnexpectedService;
  Table.CreateHob = UnexpectedService;
  Table.FfsFindNextVolume = UnexpectedService;
  Table.FfsFindNextFile = UnexpectedService;
  Table.FfsFindSectionData = UnexpectedService;
  Table.InstallPeiMemory = UnexpectedService;
  Table.AllocatePages = UnexpectedService;
  Table.AllocatePool = AllocatePool;
  Table.CopyMem = UnexpectedService;
  Table.SetMem = UnexpectedService;
  Table.ReportStatusCode = UnexpectedService;
  Table.ResetSystem = ResetSystem;
  // The module only carries the CPU I/O PPI along; this foundation has none.
  Table.CpuIo = 0;
  Table.PciCfg = PciCfg;
  Table.FfsFindFileByName = UnexpectedService;
  Table.FfsGetFileInfo = UnexpectedService;
  Table.FfsGetVolumeInfo = UnexpectedService;
  Table.RegisterForShadow = UnexpectedService;
  Table.FindSectionData3 = UnexpectedService;
  Table.FfsGetFileInfo2 = UnexpectedService;
  Table.ResetSystem2 = UnexpectedService;
  Table.FreePages = UnexpectedService;
  for (UINT8& Byte : Pool) {
    Byte = FreshPoolPattern;
  }
  PreMemoryPointer = &ServicesTable;
  PostMemoryPointer = &ServicesTable;
  Database.Initialize(&PreMemoryPointer);
  Database.SetObserver(Observe, 0);
  Interrupts::SetServicesPointer(&PreMemoryPointer);
}

EFI_PEI_SERVICES** PreMemoryServices() { return &PreMemoryPointer; }
EFI_PEI_SERVICES** PostMemoryServices() { return &PostMemoryPointer; }

VOID SwitchToPostMemory() {
  Database.SetServices(&PostMemoryPointer);
  Interrupts::SetServicesPointer(&PostMemoryPointer);
}

bool InPool(const VOID* Address) {
  const UINT8* Byte = (const UINT8*)Address;
  return Byte >= &Pool[0] && Byte < &Pool[PoolUsedBytes];
}

UINT32 PoolUsed() { return (UINT32)PoolUsedBytes; }

UINT32 NotificationRuns() { return ::NotificationRuns; }

}  // namespace Foundation
