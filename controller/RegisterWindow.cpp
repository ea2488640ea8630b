// The register window primitives, ready check and status wait.
#include "controller/RegisterWindow.h"

#include "controller/HostRegisters.h"
#include "platform/PortIo.h"

using namespace SmbusHc;

namespace {

// Every wait is bounded at one second of stalls.
constexpr UINTN WaitBudgetMicroseconds = 1000000;

}  // namespace

UINT8 ReadHostRegister(SMBUS_HOST_INSTANCE* Instance, UINT8 Offset) {
  return IoRead8((UINT16)(Instance->IoBase + Offset));
}

VOID WriteHostRegister(SMBUS_HOST_INSTANCE* Instance, UINT8 Offset, UINT8 Value) {
  IoWrite8((UINT16)(Instance->IoBase + Offset), Value);
}

EFI_STATUS CheckHostReadyAt(UINT32 IoBase, UINT8* StatusSeen) {
  UINT8 Status = IoRead8((UINT16)(IoBase + HostStatus));
  if (StatusSeen != 0) {
    *StatusSeen = Status;
  }
  // Another agent owns the controller; leave its status alone.
  if ((Status & InUse) != 0) {
    return EFI_TIMEOUT;
  }
  // A transaction of another agent is still running or was abandoned: clear
  // the status so that a later call can go ahead, and refuse this one.
  if ((Status & HostBusy) != 0) {
    IoWrite8((UINT16)(IoBase + HostStatus), ClearAllStatus);
    return EFI_TIMEOUT;
  }
  return EFI_SUCCESS;
}

BOOLEAN WaitForHostStatusBits(SMBUS_HOST_INSTANCE* Instance, UINT8* StatusOut, UINT8 Mask) {
  EFI_PEI_STALL_PPI* Stall = Instance->Stall;
  // A Stall PPI reporting a resolution of 0 is taken to stall in 1 us steps,
  // which keeps the wait at its one-second bound (steps of 0 would never use
  // the budget up): 0 becomes 1, every other resolution stays.
  UINTN Resolution = Stall->Resolution;
  Resolution += Resolution == 0;
  // One poll per Resolution microseconds of the budget: as many polls as
  // whole Resolutions fit into it.
  for (UINTN Left = WaitBudgetMicroseconds; Left >= Resolution; Left -= Resolution) {
    UINT8 Status = ReadHostRegister(Instance, HostStatus);
    *StatusOut = Status;
    // A bit of Mask ends the wait while HostBusy, when Mask has it, is clear.
    UINT8 Seen = (UINT8)(Status & Mask);
    if ((Seen & HostBusy) == 0 && Seen != 0) {
      return TRUE;
    }
    Stall->Stall(Instance->PeiServices, Stall, Resolution);
  }
  return FALSE;
}
