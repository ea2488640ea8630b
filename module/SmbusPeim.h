// The module's start: the entry the PEI foundation dispatches, the filling of
// the instance record, the controller's enable in PCI configuration space, and
// the permanent-memory notification that refills the record.
#ifndef SMBUS_MODULE_SMBUS_PEIM_H_
#define SMBUS_MODULE_SMBUS_PEIM_H_

#include "SmbusHostInstance.h"

// The entry point under the name firmware build tools expect of a module.
// Calls the (empty) library initialisation, then SmbusPeimEntry.
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES** PeiServices);

// Allocates and fills the record, enables the controller, clears its status,
// installs the SMBus PPI and registers for the permanent-memory notification.
//   EFI_SUCCESS           started.
//   EFI_OUT_OF_RESOURCES  the pool gave no memory; nothing was programmed,
//                         written or installed.
//   EFI_NOT_FOUND         no policy or no Stall PPI; nothing was programmed,
//                         written or installed.
EFI_STATUS SmbusPeimEntry(EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES** PeiServices);

// Fills the record from the given services table and the PPIs located now.
// Returns the policy found this time when the Stall PPI was found too, NULL
// when either is missing (the entry's test that it may go on).
SMBUS_HOST_POLICY_PPI* InitializeInstance(EFI_PEI_SERVICES** PeiServices, SMBUS_HOST_INSTANCE* Instance);

// The notify descriptor's callback: refills the record in place. Always
// EFI_SUCCESS.
EFI_STATUS EFIAPI OnPermanentMemoryInstalled(EFI_PEI_SERVICES** PeiServices,
                                             EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, VOID* Ppi);

#endif  // SMBUS_MODULE_SMBUS_PEIM_H_
