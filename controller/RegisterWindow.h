// Access to the controller's register window and the two status routines every
// transaction rests on: the ready check before an attempt and the bounded wait
// for a status change; and the bounded wait for the controller to give up a
// transaction it was told to stop.
#ifndef SMBUS_CONTROLLER_REGISTER_WINDOW_H_
#define SMBUS_CONTROLLER_REGISTER_WINDOW_H_

#include "SmbusHostInstance.h"
#include "controller/HostRegisters.h"

// 8-bit port input from the low 16 bits of IoBase + Offset.
UINT8 ReadHostRegister(SMBUS_HOST_INSTANCE* Instance, UINT8 Offset);
// 8-bit port output to the low 16 bits of IoBase + Offset.
VOID WriteHostRegister(SMBUS_HOST_INSTANCE* Instance, UINT8 Offset, UINT8 Value);

// One read of HostStatus; the value read is stored through StatusSeen when
// that is not NULL.
//   EFI_TIMEOUT  InUse is set (nothing written), or HostBusy is set (0xFF is
//                written to HostStatus first).
//   EFI_SUCCESS  the controller is free.
EFI_STATUS CheckHostReady(SMBUS_HOST_INSTANCE* Instance, UINT8* StatusSeen = 0);

// Polls HostStatus until any of Done, DeviceError, BusError or ByteDone is set,
// stalling Stall->Resolution microseconds after each read that shows none, for
// at most one second of stalls (1,000,000 / Resolution polls). Each value read
// is stored through StatusOut. Returns TRUE when a bit ended the wait, FALSE
// when the polls ran out (the last read is followed by a stall) or when the
// Resolution exceeds one second (no read, StatusOut untouched). A Resolution of
// 0 is taken as 1 microsecond: 1,000,000 polls, each followed by a 1 us stall.
BOOLEAN WaitForHostStatus(SMBUS_HOST_INSTANCE* Instance, UINT8* StatusOut);

// The same bounded poll, ended when the controller shows Failed with HostBusy
// clear: its answer to the kill bit once it has given the transaction up.
BOOLEAN WaitForTransactionStopped(SMBUS_HOST_INSTANCE* Instance, UINT8* StatusOut);

#endif  // SMBUS_CONTROLLER_REGISTER_WINDOW_H_
