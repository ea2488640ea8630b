// The test image's platform start and its consumer. It plays the part of
// the PEI foundation and the platform modules that run before the SMBus
// module: it publishes the policy and Stall PPIs, loads the module's PE32
// image and dispatches it through its entry, then locates the SMBus PPI and
// runs the built-in scenario or the script passed as a multiboot module.
#include "Boot.h"
#include "Console.h"
#include "Cpu.h"
#include "EmbeddedModule.h"
#include "Foundation.h"
#include "foundation/PciCfgAddress.h"
#include "Interrupts.h"
#include "MachineSmbus.h"
#include "Paging.h"
#include "PciConfig.h"
#include "PeImage.h"
#include "PeiServices.h"
#include "Requests.h"
#include "Scenario.h"
#include "SmbusGuids.h"
#include "SmbusHostPolicy.h"
#include "SmbusPpi.h"
#include "TimerStall.h"

namespace {

// The SMBus function of the q35 machine and its register window
// (MachineSmbus.h), which the function's I/O BAR decodes in 64 bytes.
constexpr UINT32 SmbusIoBase = MACHINE_SMBUS_IO_BASE;
constexpr UINT32 WindowDecodeBytes = 64;
constexpr UINT32 SmbusPciAddress = MACHINE_SMBUS_PCI_ADDRESS;
static_assert(SmbusPciAddress == PciCfgAddress(0, 0x1F, 3), "the SMBus function is 00:1F.3");
static_assert(SmbusIoBase % WindowDecodeBytes == 0, "the window's base on its decode size");

constinit SMBUS_HOST_POLICY_PPI Policy = {SmbusIoBase, SmbusPciAddress, 0xA5, 0x00C0FFEE};

constinit EFI_PEI_PPI_DESCRIPTOR PlatformPpis[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID*)&SMBUS_HOST_POLICY_PPI_GUID, &Policy},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID*)&EFI_PEI_STALL_PPI_GUID, 0},
};

// The permanent-memory PPI carries no interface.
constinit EFI_PEI_PPI_DESCRIPTOR PermanentMemoryPpi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID*)&EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID, 0};

// Where the module's image is shadowed; page aligned so that it can be
// mapped read-only on its own.
constexpr UINT32 ModuleBufferBytes = 4 * Paging::PageSize;
alignas(Paging::PageSize) UINT8 ModuleBuffer[ModuleBufferBytes];

VOID Line(const char* Text) {
  Console::Put(Text);
  Console::EndLine();
}

// Reads one register of the SMBus function through the PPI, as a consumer
// would.
UINT32 ReadConfig(EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT32 Register) {
  EFI_PEI_SERVICES** PeiServices = Foundation::PreMemoryServices();
  EFI_PEI_PCI_CFG2_PPI* PciCfg = (*PeiServices)->PciCfg;
  UINT32 Value = 0;
  if (PciCfg->Read(PeiServices, PciCfg, Width, (UINT64)(SmbusPciAddress | Register), &Value) != EFI_SUCCESS) {
    Machine::Fatal("configuration read refused");
  }
  return Value;
}

VOID ReportConfig(const char* Label) {
  Console::Put("# ");
  Console::Put(Label);
  Console::Put(": command ");
  Console::PutHex(ReadConfig(EfiPeiPciCfgWidthUint16, 0x04), 4);
  Console::Put(" io-bar ");
  Console::PutHex(ReadConfig(EfiPeiPciCfgWidthUint32, 0x20), 8);
  Console::Put(" host-config ");
  Console::PutHex(ReadConfig(EfiPeiPciCfgWidthUint8, 0x40), 2);
  Console::Put(" reg-60 ");
  Console::PutHex(ReadConfig(EfiPeiPciCfgWidthUint8, 0x60), 2);
  Console::Put(" reg-64 ");
  Console::PutHex(ReadConfig(EfiPeiPciCfgWidthUint8, 0x64), 2);
  Console::EndLine();
}

// True when no device answers anywhere in the window's decode range: an
// unclaimed port reads all ones.
bool WindowUnclaimed() {
  for (UINT32 Offset = 0; Offset < WindowDecodeBytes; Offset++) {
    if (Cpu::In8((UINT16)(SmbusIoBase + Offset)) != 0xFF) {
      return false;
    }
  }
  return true;
}

VOID ReportModifyRecords() {
  const PciConfig::MODIFY_RECORD* Records = PciConfig::ModifyRecords();
  UINT32 Count = PciConfig::ModifyRecordCount();
  for (UINT32 Index = 0; Index < Count && Index < PciConfig::ModifyRecordCapacity; Index++) {
    const PciConfig::MODIFY_RECORD& Record = Records[Index];
    UINT32 Digits = 2u << Record.Width;
    Console::Put("# modify ");
    Console::PutHex(Record.Address, 8);
    Console::Put(" width ");
    Console::PutDecimal(8u << Record.Width);
    Console::Put(" set ");
    Console::PutHex(Record.SetBits, Digits);
    Console::Put(" clear ");
    Console::PutHex(Record.ClearBits, Digits);
    Console::Put(": ");
    Console::PutHex(Record.Before, Digits);
    Console::Put(" -> ");
    Console::PutHex(Record.After, Digits);
    Console::EndLine();
  }
  if (Count > PciConfig::ModifyRecordCapacity) {
    Line("# modify: more calls than recorded");
  }
}

// The configuration the entry programmed, field by field, for the compared
// output: I/O decoding on, the BAR's base, the host interface on with the
// soft reset done and bits 2..1 clear.
VOID ReportEnable() {
  Console::Put("# config-io-enable: ");
  Console::PutHex(ReadConfig(EfiPeiPciCfgWidthUint16, 0x04) & 0x0001);
  Console::EndLine();
  Console::Put("# config-io-base: ");
  Console::PutHex(ReadConfig(EfiPeiPciCfgWidthUint32, 0x20) & 0x0000FFE0, 4);
  Console::EndLine();
  Console::Put("# config-host-enable-reset-bits: ");
  Console::PutHex(ReadConfig(EfiPeiPciCfgWidthUint8, 0x40) & 0x0F, 2);
  Console::EndLine();
}

EFI_STATUS InstallPermanentMemory() {
  // A foundation that has moved into memory hands out its new services
  // pointer from now on, also below the IDT base.
  Foundation::SwitchToPostMemory();
  EFI_PEI_SERVICES** PeiServices = Foundation::PostMemoryServices();
  return (*PeiServices)->InstallPpi(PeiServices, &PermanentMemoryPpi);
}

EFI_PEI_SERVICES** CurrentServices() {
  Cpu::DescriptorTableRegister Idtr = Cpu::StoreIdt();
  return *(EFI_PEI_SERVICES***)(UINTN)(Idtr.Base - 4);
}

// The script module, if the loader was given one.
bool FindScript(const MULTIBOOT_INFO* Info, const char** Text, UINT32* Size) {
  if ((Info->Flags & MultibootInfoModules) == 0 || Info->ModuleCount == 0) {
    return false;
  }
  const MULTIBOOT_MODULE* Module = (const MULTIBOOT_MODULE*)(UINTN)Info->ModuleAddress;
  if (Module->End < Module->Start || Module->End > Paging::MappedBytes ||
      (Module->Start < (UINT32)(UINTN)__image_end && Module->End > (UINT32)(UINTN)__image_start)) {
    Machine::Fatal("script module outside the usable memory");
  }
  *Text = (const char*)(UINTN)Module->Start;
  *Size = Module->End - Module->Start;
  return true;
}

}  // namespace

extern "C" VOID ImageMain(UINT32 Magic, const MULTIBOOT_INFO* Info) {
  Interrupts::Install();
  if (Magic != MultibootLoaderMagic) {
    Machine::Fatal("not started by a multiboot loader");
  }
  const char* Script = 0;
  UINT32 ScriptSize = 0;
  bool HasScript = FindScript(Info, &Script, &ScriptSize);
  Console::Put("# test image: ");
  Console::Put(HasScript ? "script of " : "built-in scenario");
  if (HasScript) {
    Console::PutDecimal(ScriptSize);
    Console::Put(" bytes");
  }
  Console::EndLine();

  Foundation::Initialize(PciConfig::Ppi());
  TimerStall::Initialize();
  Paging::Enable();
  PlatformPpis[1].Ppi = TimerStall::Ppi();
  EFI_PEI_SERVICES** PeiServices = Foundation::PreMemoryServices();
  if ((*PeiServices)->InstallPpi(PeiServices, PlatformPpis) != EFI_SUCCESS) {
    Machine::Fatal("platform PPIs not installed");
  }
  Console::Put("# stall: interval timer at 1193182 Hz, resolution ");
  Console::PutDecimal((UINT32)TimerStall::ResolutionMicroseconds);
  Console::Put(" us = ");
  Console::PutDecimal(TimerStall::TicksFor(TimerStall::ResolutionMicroseconds));
  Console::Put(" ticks");
  Console::EndLine();
  ReportConfig("before entry");
  Console::Put("# window-unclaimed-before-entry: ");
  Console::Put(WindowUnclaimed() ? "yes" : "no");
  Console::EndLine();

  LOADED_PE_IMAGE Module;
  const char* Failure = LoadPeImage(EmbeddedModuleStart, (UINT32)(EmbeddedModuleEnd - EmbeddedModuleStart),
                                    ModuleBuffer, ModuleBufferBytes, &Module);
  if (Failure != 0) {
    Machine::Fatal(Failure);
  }
  // Like flash, the shadowed module cannot be written from here on.
  Paging::ProtectReadOnly((UINTN)ModuleBuffer, ModuleBufferBytes);
  Console::Put("# module: ");
  Console::PutDecimal((UINT32)(EmbeddedModuleEnd - EmbeddedModuleStart));
  Console::Put(" bytes, linked at ");
  Console::PutHex(Module.LinkedBase, 8);
  Console::Put(", loaded read-only at ");
  Console::PutHex((UINT32)(UINTN)Module.Base, 8);
  Console::Put(", ");
  Console::PutDecimal(Module.RelocationCount);
  Console::Put(" relocations applied");
  Console::EndLine();

  PciConfig::ClearModifyRecords();
  EFI_STATUS EntryStatus = Module.Entry((EFI_PEI_FILE_HANDLE)EmbeddedModuleStart, PeiServices);
  Console::Put("# entry: r ");
  Console::PutStatus(EntryStatus);
  Console::EndLine();
  ReportModifyRecords();
  ReportConfig("after entry");
  ReportEnable();

  EFI_PEI_SMBUS_PPI* Smbus = 0;
  EFI_STATUS Located = (*PeiServices)->LocatePpi(PeiServices, (EFI_GUID*)&EFI_PEI_SMBUS_PPI_GUID, 0, 0,
                                                 (VOID**)&Smbus);
  Console::Put("# locate-smbus-ppi: r ");
  Console::PutHex(Located, 8);
  Console::Put(Smbus != 0 && Foundation::InPool(Smbus) ? " in the pool" : " not in the pool");
  Console::EndLine();
  if (Located != EFI_SUCCESS || Smbus == 0) {
    Machine::Fatal("no SMBus PPI");
  }

  Requests::TARGET Target = {Smbus, SmbusPciAddress, InstallPermanentMemory, CurrentServices};
  if (HasScript) {
    Requests::RunScript(Target, Script, ScriptSize);
  } else {
    Scenario::Run(Target);
  }
  Line("end");
  Machine::Exit(Machine::ExitCode::Finished);
}
