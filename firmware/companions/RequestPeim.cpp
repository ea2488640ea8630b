// The request module of smbusctl --platform pei: the tool's requests run
// through the SMBus PPI inside the real PEI phase of the virtual-machine
// firmware. The tool hands its request lines in through the emulator's
// firmware-configuration interface (file opt/smbusctl/requests); the module
// reads them one line at a time from that interface's data port, runs each
// through the test image's request language (firmware/image/Requests.h),
// answers on the test image's debug console (I/O 0xE9) and ends the run
// through the emulator's debug-exit port, so the tool's emulator backend
// reads the answers exactly as it reads the test image's.
//
// It runs in place before memory: no writable data; each line is read into a
// buffer on the stack.
#include "Console.h"
#include "Cpu.h"
#include "PeiServices.h"
#include "platform/PeiServicesTablePointer.h"
#include "Requests.h"
#include "SmbusGuids.h"
#include "SmbusHostPolicy.h"

namespace {

constexpr UINT16 ConfigSelectorPort = 0x510;
constexpr UINT16 ConfigDataPort = 0x511;
constexpr UINT16 ConfigSignature = 0x0000;
constexpr UINT16 ConfigFileDirectory = 0x0019;
constexpr char RequestFileName[] = "opt/smbusctl/requests";
constexpr UINT32 FileNameBytes = 56;

const EFI_GUID SmbusPpiGuid = EFI_PEI_SMBUS_PPI_GUID_VALUE;
const EFI_GUID PolicyPpiGuid = SMBUS_HOST_POLICY_PPI_GUID_VALUE;

UINT32 ReadBigEndian(UINT32 Bytes) {
  UINT32 Value = 0;
  for (UINT32 Index = 0; Index < Bytes; Index++) {
    Value = (Value << 8) | Cpu::In8(ConfigDataPort);
  }
  return Value;
}

// The selector and size of the request file; false when the interface or the
// file is not there.
bool FindRequestFile(UINT16* Selector, UINT32* Size) {
  Cpu::Out16(ConfigSelectorPort, ConfigSignature);
  if (Cpu::In8(ConfigDataPort) != 'Q' || Cpu::In8(ConfigDataPort) != 'E' || Cpu::In8(ConfigDataPort) != 'M' ||
      Cpu::In8(ConfigDataPort) != 'U') {
    return false;
  }
  Cpu::Out16(ConfigSelectorPort, ConfigFileDirectory);
  UINT32 Count = ReadBigEndian(4);
  for (UINT32 Entry = 0; Entry < Count; Entry++) {
    UINT32 FileSize = ReadBigEndian(4);
    UINT16 FileSelector = (UINT16)ReadBigEndian(2);
    ReadBigEndian(2);
    bool Same = true;
    for (UINT32 Index = 0; Index < FileNameBytes; Index++) {
      char Character = (char)Cpu::In8(ConfigDataPort);
      char Wanted = Index < sizeof(RequestFileName) ? RequestFileName[Index] : '\0';
      Same = Same && Character == Wanted;
    }
    if (Same) {
      *Selector = FileSelector;
      *Size = FileSize;
      return true;
    }
  }
  return false;
}

// Permanent memory is the foundation's to install here, not the tool's.
EFI_STATUS RefuseInstallPermanentMemory() { return EFI_UNSUPPORTED; }

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES** PeiServices) {
  (VOID) FileHandle;
  EFI_PEI_SMBUS_PPI* Smbus = nullptr;
  EFI_STATUS Status =
      (*PeiServices)->LocatePpi(PeiServices, (EFI_GUID*)&SmbusPpiGuid, 0, nullptr, (VOID**)&Smbus);
  Console::Put("# foundation: the virtual-machine firmware's PEI core, before permanent memory\n");
  Console::Put("# locate-smbus-ppi: r ");
  Console::PutHex(Status, 8);
  Console::EndLine();
  UINT16 Selector = 0;
  UINT32 Size = 0;
  if (EFI_ERROR(Status)) {
    Machine::Fatal("no SMBus PPI");
  }
  // The configuration reads go to the function the platform module named
  // in its policy, the one the SMBus module enabled.
  SMBUS_HOST_POLICY_PPI* Policy = nullptr;
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, (EFI_GUID*)&PolicyPpiGuid, 0, nullptr, (VOID**)&Policy))) {
    Machine::Fatal("no SMBus host policy PPI");
  }
  if (!FindRequestFile(&Selector, &Size)) {
    Machine::Fatal("no request file opt/smbusctl/requests in the firmware-configuration interface");
  }
  const Requests::TARGET Target = {Smbus, Policy->PciAddress, RefuseInstallPermanentMemory,
                                   GetPeiServicesTablePointer};
  Cpu::Out16(ConfigSelectorPort, Selector);
  char Line[Requests::MaximumLineLength + 1];
  UINT32 Length = 0;
  bool TooLong = false;
  for (UINT32 Index = 0; Index <= Size; Index++) {
    char Character = Index < Size ? (char)Cpu::In8(ConfigDataPort) : '\n';
    if (Character != '\n') {
      if (Length < sizeof(Line)) {
        Line[Length++] = Character;
      } else {
        TooLong = true;
      }
      continue;
    }
    if (Length > 0 || Index < Size) {
      // A line beyond the buffer is passed at the length the parser refuses.
      Requests::RunLine(Target, Line, TooLong ? Requests::MaximumLineLength + 1 : Length);
    }
    Length = 0;
    TooLong = false;
  }
  Console::Put("end\n");
  Machine::Exit(Machine::ExitCode::Finished);
}
