// The register window primitives, ready check and status waits.
#include "controller/RegisterWindow.h"

#include "controller/HostRegisters.h"
#include "platform/PortIo.h"

using namespace SmbusHc;

namespace {

// Every wait is bounded at one second of stalls.
constexpr UINTN WaitBudgetMicroseconds = 1000000;

// Reads HostStatus into StatusOut until a bit of AnyOf is set while every bit
// of NoneOf is clear, stalling one Resolution after each read that does not
// end the wait, as many times as whole Resolutions fit into the budget.
BOOLEAN PollHostStatus(SMBUS_HOST_INSTANCE* Instance, UINT8* StatusOut, UINT8 AnyOf, UINT8 NoneOf) {
  EFI_PEI_STALL_PPI* Stall = Instance->Stall;
  // A Stall PPI reporting a resolution of 0 is taken to stall in 1 us steps,
  // which keeps the wait at its one-second bound (steps of 0 would never use
  // the budget up).
  UINTN Resolution = Stall->Resolution;
  if (Resolution == 0) {
    Resolution = 1;
  }
  UINTN Polls = WaitBudgetMicroseconds / Resolution;
  for (UINTN Poll = 0; Poll < Polls; Poll++) {
    UINT8 Status = ReadHostRegister(Instance, HostStatus);
    *StatusOut = Status;
    if ((Status & AnyOf) != 0 && (Status & NoneOf) == 0) {
      return TRUE;
    }
    Stall->Stall(Instance->PeiServices, Stall, Resolution);
  }
  return FALSE;
}

}  // namespace

UINT8 ReadHostRegister(SMBUS_HOST_INSTANCE* Instance, UINT8 Offset) {
  return IoRead8((UINT16)(Instance->IoBase + Offset));
}

VOID WriteHostRegister(SMBUS_HOST_INSTANCE* Instance, UINT8 Offset, UINT8 Value) {
  IoWrite8((UINT16)(Instance->IoBase + Offset), Value);
}

EFI_STATUS CheckHostReady(SMBUS_HOST_INSTANCE* Instance, UINT8* StatusSeen) {
  UINT8 Status = ReadHostRegister(Instance, HostStatus);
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
    WriteHostRegister(Instance, HostStatus, ClearAllStatus);
    return EFI_TIMEOUT;
  }
  return EFI_SUCCESS;
}

BOOLEAN WaitForHostStatus(SMBUS_HOST_INSTANCE* Instance, UINT8* StatusOut) {
  return PollHostStatus(Instance, StatusOut, WaitStatusMask, 0);
}

BOOLEAN WaitForTransactionStopped(SMBUS_HOST_INSTANCE* Instance, UINT8* StatusOut) {
  return PollHostStatus(Instance, StatusOut, Failed, HostBusy);
}
