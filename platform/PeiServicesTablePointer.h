// The PEI foundation keeps the services table pointer in the pointer-sized
// word just below the base of the interrupt descriptor table (32 bits on
// IA-32, 64 on x86-64). The module reads it from there for AllocatePool and
// InstallPpi; platform/ia32 and platform/x64 read the IDT register with SIDT,
// platform/host returns what the host set.
#ifndef SMBUS_PLATFORM_PEI_SERVICES_TABLE_POINTER_H_
#define SMBUS_PLATFORM_PEI_SERVICES_TABLE_POINTER_H_

#include "PeiServices.h"

extern "C" {
EFI_PEI_SERVICES** GetPeiServicesTablePointer(VOID);
}

#endif  // SMBUS_PLATFORM_PEI_SERVICES_TABLE_POINTER_H_
