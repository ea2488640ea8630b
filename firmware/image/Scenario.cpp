// The scenario's steps. The emulator's machine has eight 256-byte EEPROMs at
// 0x50 to 0x57, all zero at boot: a write byte stores at the command offset,
// reads return bytes from the device's pointer and advance it, a block write
// stores its count at the command offset followed by the data, and a block
// read returns the byte at the command offset as its count. No device
// answers at 0x30 to 0x32. The controller implements neither the process
// call nor PEC (it ignores the append bit).
#include "Scenario.h"

#include "Console.h"
#include "Foundation.h"
#include "TimerStall.h"

namespace {

struct STEP {
  const char* Label;
  const char* Request;
};

constexpr STEP BusSteps[] = {
    {"quick-write-50", "x 1 50 0 0 -"},
    {"quick-read-57", "x 0 57 0 0 -"},
    {"quick-read-absent-30", "x 0 30 0 0 -"},
    {"write-byte-50-10", "x 5 50 10 0 1 5a"},
    {"read-byte-50-10", "x 4 50 10 0 1"},
    {"write-byte-53-80", "x 5 53 80 0 1 c3"},
    {"read-byte-53-80", "x 4 53 80 0 1"},
    {"read-byte-53-10-untouched", "x 4 53 10 0 1"},
    {"write-byte-51-20", "x 5 51 20 0 1 11"},
    {"write-byte-51-21", "x 5 51 21 0 1 22"},
    {"send-byte-51-pointer-20", "x 3 51 ff 0 1 20"},
    {"receive-byte-51", "x 2 51 0 0 1"},
    {"receive-byte-51-next", "x 2 51 0 0 1"},
    {"write-word-52-40", "x 7 52 40 0 2 34 12"},
    {"read-word-52-40", "x 6 52 40 0 2"},
    {"read-byte-52-41", "x 4 52 41 0 1"},
    {"write-word-57-fe", "x 7 57 fe 0 2 cd ab"},
    {"read-word-57-fe", "x 6 57 fe 0 2"},
    {"write-byte-pec-55-00", "x 5 55 0 1 1 77"},
    {"read-byte-pec-55-00", "x 4 55 0 1 1"},
    // 31 bytes: the emulator's controller does not finish a 32-byte block
    // written byte by byte (see firmware/README.md), so the longest block
    // written is 31 bytes and the 32-byte read is assembled with a byte write.
    {"block-write-54-00-31",
     "x 9 54 0 0 1f 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f "
     "10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e"},
    {"block-read-54-00-31", "x 8 54 0 0 20"},
    {"read-byte-54-00-count", "x 4 54 0 0 1"},
    {"read-byte-54-1f-last", "x 4 54 1f 0 1"},
    {"block-write-54-41-31",
     "x 9 54 41 0 1f 80 81 82 83 84 85 86 87 88 89 8a 8b 8c 8d 8e 8f "
     "90 91 92 93 94 95 96 97 98 99 9a 9b 9c 9d 9e"},
    {"write-byte-54-40-count-32", "x 5 54 40 0 1 20"},
    {"block-read-54-40-32", "x 8 54 40 0 20"},
    {"block-write-56-10-3", "x 9 56 10 0 3 aa bb cc"},
    {"block-read-56-10-too-small", "x 8 56 10 0 2"},
    {"block-read-56-10", "x 8 56 10 0 3"},
    {"block-read-57-00-empty", "x 8 57 0 0 20"},
    {"write-byte-absent-31", "x 5 31 0 0 1 01"},
    {"block-read-absent-32", "x 8 32 0 0 20"},
    {"process-call-50", "x a 50 10 0 2 01 02"},
    {"quick-read-pec-refused", "x 0 50 0 1 -"},
    {"read-word-short-buffer", "x 6 50 0 0 1"},
    {"block-read-length-0", "x 8 50 0 0 0"},
    {"block-write-length-33", "x 9 50 0 0 21"},
    {"bwbr-process-call", "x b 50 0 0 2"},
    {"operation-12", "x c 50 0 0 1"},
    {"read-byte-null-buffer", "x 4 50 10 0 -"},
};

VOID Label(const char* Text) {
  Console::Put(Text);
  Console::Put(": ");
}

VOID RunStep(const Requests::TARGET& Target, const char* LabelText, const char* Request) {
  Label(LabelText);
  UINT32 Length = 0;
  while (Request[Length] != '\0') {
    Length++;
  }
  Requests::RunLine(Target, Request, Length);
}

// Which services pointer the module passed to the Stall PPI during the
// transactions since the last ResetCallerRecord.
VOID ReportStallCaller(const char* LabelText) {
  Label(LabelText);
  EFI_PEI_SERVICES** Caller = TimerStall::LastCaller();
  Console::Put(TimerStall::CallCount() == 0                 ? "no stall"
               : Caller == Foundation::PreMemoryServices()  ? "pre-memory services"
               : Caller == Foundation::PostMemoryServices() ? "post-memory services"
                                                            : "unknown services");
  Console::EndLine();
}

VOID ReportStatus(const char* LabelText, EFI_STATUS Status) {
  Label(LabelText);
  Console::Put("r ");
  Console::PutStatus(Status);
  Console::EndLine();
}

}  // namespace

namespace Scenario {

VOID Run(const Requests::TARGET& Target) {
  for (const STEP& Step : BusSteps) {
    RunStep(Target, Step.Label, Step.Request);
  }

  // The three members that implement no address resolution.
  EFI_PEI_SERVICES** PeiServices = Target.CurrentServices();
  EFI_PEI_SMBUS_PPI* Smbus = Target.Smbus;
  EFI_SMBUS_DEVICE_ADDRESS Address = 0;
  UINTN Length = 0;
  EFI_SMBUS_DEVICE_MAP* Map = 0;
  ReportStatus("arp-device", Smbus->ArpDevice(PeiServices, Smbus, TRUE, 0, &Address));
  ReportStatus("get-arp-map", Smbus->GetArpMap(PeiServices, Smbus, &Length, &Map));
  ReportStatus("notify", Smbus->Notify(PeiServices, Smbus, 0x50, 0, 0));

  // The permanent-memory notification: before it the module stalls with
  // the services pointer of its entry, after it with the one the
  // notification brought.
  TimerStall::ResetCallerRecord();
  RunStep(Target, "read-byte-50-10-before-memory", "x 4 50 10 0 1");
  ReportStallCaller("stall-before-memory");
  UINT32 RunsBefore = Foundation::NotificationRuns();
  RunStep(Target, "install-permanent-memory", "n");
  Label("notifications-run");
  Console::PutHex(Foundation::NotificationRuns() - RunsBefore);
  Console::EndLine();
  TimerStall::ResetCallerRecord();
  RunStep(Target, "read-byte-53-80-after-memory", "x 4 53 80 0 1");
  ReportStallCaller("stall-after-memory");
  RunStep(Target, "block-read-54-40-after-memory", "x 8 54 40 0 20");
}

}  // namespace Scenario
