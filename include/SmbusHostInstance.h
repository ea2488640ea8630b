// The module's one record. It holds all of the module's state and also the
// PPI descriptor, the SMBus PPI and the notify descriptor that are handed to
// the PEI foundation, so every pointer the foundation or a consumer holds
// leads back into the record and the record is found again by subtracting
// the place of that structure (no lookup, no global).
#ifndef SMBUS_SMBUS_HOST_INSTANCE_H_
#define SMBUS_SMBUS_HOST_INSTANCE_H_

#include "PeiServices.h"
#include "SmbusHostPolicy.h"
#include "SmbusPpi.h"

// "psmb" in memory order.
#define SMBUS_HOST_INSTANCE_SIGNATURE 0x626D7370u
#define SMBUS_ARP_MAP_STORAGE_SIZE 160

typedef struct {
  UINT32 Signature;
  // Services table of the latest initialization: the first argument of every
  // Stall call, and the way to ResetSystem.
  EFI_PEI_SERVICES** PeiServices;
  SMBUS_HOST_POLICY_PPI* Policy;
  EFI_PEI_CPU_IO_PPI* CpuIo;
  EFI_PEI_STALL_PPI* Stall;
  // Copy of Policy->IoBase; every register access adds its offset to it.
  UINT32 IoBase;
  // The three structures handed to the foundation keep fixed places: the
  // foundation and consumers hold pointers to them, and the record is found
  // back from those pointers.
  EFI_PEI_PPI_DESCRIPTOR PpiDescriptor;
  EFI_PEI_SMBUS_PPI SmbusPpi;
  EFI_PEI_NOTIFY_DESCRIPTOR NotifyDescriptor;
  UINT8 ArpMapCount;
  // Room for ARP bookkeeping, which the module does not implement: never read
  // or written, it keeps whatever the pool held.
  UINT8 ArpMapStorage[SMBUS_ARP_MAP_STORAGE_SIZE];
  UINT8 PlatformByte;
  UINT32 PlatformWord;
} SMBUS_HOST_INSTANCE;

#if defined(__i386__)
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, PeiServices) == 4, "IA-32 record layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, IoBase) == 20, "IA-32 record layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, PpiDescriptor) == 24, "IA-32 record layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, SmbusPpi) == 36, "IA-32 record layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, NotifyDescriptor) == 52, "IA-32 record layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, ArpMapCount) == 64, "IA-32 record layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, ArpMapStorage) == 65, "IA-32 record layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, PlatformByte) == 225, "IA-32 record layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, PlatformWord) == 228, "IA-32 record layout");
SMBUS_STATIC_ASSERT(sizeof(SMBUS_HOST_INSTANCE) == 232, "IA-32 record size");
#elif defined(__x86_64__) || defined(__aarch64__)
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, PeiServices) == 8, "64-bit record layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, IoBase) == 40, "64-bit record layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, PpiDescriptor) == 48, "64-bit record layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, SmbusPpi) == 72, "64-bit record layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, NotifyDescriptor) == 104, "64-bit record layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, ArpMapCount) == 128, "64-bit record layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, ArpMapStorage) == 129, "64-bit record layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, PlatformByte) == 289, "64-bit record layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_INSTANCE, PlatformWord) == 292, "64-bit record layout");
SMBUS_STATIC_ASSERT(sizeof(SMBUS_HOST_INSTANCE) == 296, "64-bit record size");
#endif

// The record that holds a given SMBus PPI (the This of Execute).
static inline SMBUS_HOST_INSTANCE* SmbusInstanceFromPpi(EFI_PEI_SMBUS_PPI* Ppi) {
  return (SMBUS_HOST_INSTANCE*)((UINT8*)Ppi - __builtin_offsetof(SMBUS_HOST_INSTANCE, SmbusPpi));
}

// The record that holds a given notify descriptor (the argument of the
// permanent-memory notification).
static inline SMBUS_HOST_INSTANCE* SmbusInstanceFromNotifyDescriptor(EFI_PEI_NOTIFY_DESCRIPTOR* Descriptor) {
  return (SMBUS_HOST_INSTANCE*)((UINT8*)Descriptor - __builtin_offsetof(SMBUS_HOST_INSTANCE, NotifyDescriptor));
}

#endif  // SMBUS_SMBUS_HOST_INSTANCE_H_
