// Thin wrappers over the PEI services the module calls, each through the
// services pointer the caller passes: for AllocatePool and InstallPpi that is
// the one kept below the IDT (GetPeiServicesTablePointer, read once by the
// entry for both), for the others the one the foundation passed in. None of
// them examines a status except AllocatePool, which turns an error into NULL.
#ifndef SMBUS_PLATFORM_PEI_SERVICES_LIB_H_
#define SMBUS_PLATFORM_PEI_SERVICES_LIB_H_

#include "PeiServices.h"
#include "platform/PeiServicesTablePointer.h"

static inline VOID* PeiLocatePpi(EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid) {
  VOID* Ppi = 0;
  (*PeiServices)->LocatePpi(PeiServices, (EFI_GUID*)Guid, 0, 0, &Ppi);
  return Ppi;
}

static inline VOID* PeiAllocatePool(EFI_PEI_SERVICES** PeiServices, UINTN Size) {
  VOID* Buffer = 0;
  if (EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, Size, &Buffer))) {
    return 0;
  }
  return Buffer;
}

static inline VOID PeiInstallPpi(EFI_PEI_SERVICES** PeiServices, EFI_PEI_PPI_DESCRIPTOR* Descriptor) {
  (*PeiServices)->InstallPpi(PeiServices, Descriptor);
}

static inline VOID PeiNotifyPpi(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* Descriptor) {
  (*PeiServices)->NotifyPpi(PeiServices, Descriptor);
}

static inline VOID PeiResetSystem(EFI_PEI_SERVICES** PeiServices) { (*PeiServices)->ResetSystem(PeiServices); }

#endif  // SMBUS_PLATFORM_PEI_SERVICES_LIB_H_
