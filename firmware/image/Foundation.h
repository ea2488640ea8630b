// The small PEI foundation of the test image. It keeps one PEI services
// table whose PPI services are the freestanding PPI database of the
// simulated platform, whose pool is a bump allocator over a static arena,
// and whose ResetSystem resets the machine. The table is reached through two
// services pointers, one for before and one for after permanent memory, as
// a foundation that moves itself into memory hands out a new pointer; the
// current one is kept in the word below the IDT base.
#ifndef SMBUS_FIRMWARE_IMAGE_FOUNDATION_H_
#define SMBUS_FIRMWARE_IMAGE_FOUNDATION_H_

#include "PeiServices.h"

namespace Foundation {

constexpr UINT32 PoolBytes = 16384;

// Builds the services table with the given PCI configuration PPI and stores
// the pre-memory services pointer below the IDT base (the IDT must be
// loaded).
VOID Initialize(EFI_PEI_PCI_CFG2_PPI* PciCfg);

EFI_PEI_SERVICES** PreMemoryServices();
EFI_PEI_SERVICES** PostMemoryServices();

// From now on the word below the IDT base names the post-memory pointer.
VOID SwitchToPostMemory();

// True when Address lies in the part of the pool handed out so far.
bool InPool(const VOID* Address);
UINT32 PoolUsed();

// Notification callbacks the database has run so far.
UINT32 NotificationRuns();

}  // namespace Foundation

#endif  // SMBUS_FIRMWARE_IMAGE_FOUNDATION_H_
