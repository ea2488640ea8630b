// The transaction engine behind the SMBus PPI's Execute member, and the
// PPI's four member entries. Execute runs one SMBus transaction per call;
// ArpDevice, GetArpMap and Notify are present with their standard signatures
// and refuse every request.
#ifndef SMBUS_CONTROLLER_SMBUS_TRANSACTION_H_
#define SMBUS_CONTROLLER_SMBUS_TRANSACTION_H_

#include "SmbusHostInstance.h"

// Runs one transaction on the record's controller. Statuses:
//   EFI_SUCCESS            the transaction completed; reads have filled Buffer.
//   EFI_INVALID_PARAMETER  NULL Length or Buffer (not for the quick operations),
//                          Operation above 11, a block read with *Length
//                          outside 1..32, a block write with *Length outside
//                          1..32.
//   EFI_UNSUPPORTED        PEC asked for a quick operation; the
//                          block-write-block-read process call.
//   EFI_BUFFER_TOO_SMALL   *Length below what the operation needs (*Length
//                          then holds the size needed), or a block read whose
//                          device count exceeds *Length (*Length holds the
//                          count, Buffer is untouched).
//   EFI_TIMEOUT            the controller is in use or busy, or a status wait
//                          ran out.
//   EFI_DEVICE_ERROR       the device did not acknowledge, bus errors
//                          outlasted the attempts, or the controller did not
//                          finish a block write (its final wait ended without
//                          Done).
//   EFI_CRC_ERROR          the device error came with a PEC mismatch.
// Every refusal but the NULL test is decided after the ready check. A call
// that fails while its own transaction may still be running (a wait ran out,
// a device error with HostBusy still set, ByteDone without Done) stops it with
// the kill bit before the clean-up; a successful call's accesses are the
// standard ones.
EFI_STATUS ExecuteTransaction(SMBUS_HOST_INSTANCE* Instance, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                              EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                              UINTN* Length, VOID* Buffer);

// The Execute member: finds the record from This and runs ExecuteTransaction.
// PeiServices is not used; the engine uses the record's.
EFI_STATUS EFIAPI SmbusPpiExecute(EFI_PEI_SERVICES** PeiServices, EFI_PEI_SMBUS_PPI* This,
                                  EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, EFI_SMBUS_DEVICE_COMMAND Command,
                                  EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN* Length, VOID* Buffer);

// Returns EFI_UNSUPPORTED and does nothing else. The three typed entries
// below answer through it.
EFI_STATUS SmbusPpiUnsupported(VOID);

EFI_STATUS EFIAPI SmbusPpiArpDevice(EFI_PEI_SERVICES** PeiServices, EFI_PEI_SMBUS_PPI* This, BOOLEAN ArpAll,
                                    EFI_SMBUS_UDID* SmbusUdid, EFI_SMBUS_DEVICE_ADDRESS* SlaveAddress);
EFI_STATUS EFIAPI SmbusPpiGetArpMap(EFI_PEI_SERVICES** PeiServices, EFI_PEI_SMBUS_PPI* This, UINTN* Length,
                                    EFI_SMBUS_DEVICE_MAP** SmbusDeviceMap);
EFI_STATUS EFIAPI SmbusPpiNotify(EFI_PEI_SERVICES** PeiServices, EFI_PEI_SMBUS_PPI* This,
                                 EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
                                 EFI_PEI_SMBUS_NOTIFY_FUNCTION NotifyFunction);

// Fills a SMBus PPI with the four entries above, in the PPI's order: the
// record's own at every initialisation, and a record built without the
// entry (a benchmark, a unit test).
inline VOID SmbusPpiSetMembers(EFI_PEI_SMBUS_PPI* Ppi) {
  Ppi->Execute = SmbusPpiExecute;
  Ppi->ArpDevice = SmbusPpiArpDevice;
  Ppi->GetArpMap = SmbusPpiGetArpMap;
  Ppi->Notify = SmbusPpiNotify;
}

#endif  // SMBUS_CONTROLLER_SMBUS_TRANSACTION_H_
