// The four GUIDs the module uses. They are the module's only global data and
// are const, so they land in read-only data and the module can run in place
// from flash.
#ifndef SMBUS_SMBUS_GUIDS_H_
#define SMBUS_SMBUS_GUIDS_H_

#include "EfiTypes.h"

// Located: the platform policy naming the controller.
extern const EFI_GUID SMBUS_HOST_POLICY_PPI_GUID;
// Notification: installed by the foundation once permanent memory exists.
extern const EFI_GUID EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;
// Installed: the SMBus PPI.
extern const EFI_GUID EFI_PEI_SMBUS_PPI_GUID;
// Located: the Stall PPI used by every status wait.
extern const EFI_GUID EFI_PEI_STALL_PPI_GUID;

#endif  // SMBUS_SMBUS_GUIDS_H_
