// The SMBus2 adapter: a PEI module of its own that publishes the SMBus2 PPI
// on top of the SMBus PPI, for consumers that locate only the newer
// interface. It drives no hardware: every member finds its record from the
// PPI it was called through and forwards the call, with the services table
// kept below the IDT, to the SMBus PPI it located (at entry, and again once
// permanent memory is installed).
#ifndef SMBUS_SMBUS2_SMBUS2_ADAPTER_H_
#define SMBUS_SMBUS2_SMBUS2_ADAPTER_H_

#include "PeiServices.h"
#include "Smbus2Ppi.h"

// The adapter's one record, allocated from the PEI pool at entry and never
// freed. The foundation and consumers hold pointers to the descriptors and
// the PPI inside it; the members come back to the record from the PPI, the
// permanent-memory notification from its descriptor.
typedef struct {
  EFI_PEI_PPI_DESCRIPTOR PpiDescriptor;
  EFI_PEI_SMBUS2_PPI Smbus2Ppi;
  // The SMBus PPI that every member forwards to: located at entry, located
  // again once permanent memory is installed.
  EFI_PEI_SMBUS_PPI* SmbusPpi;
  // The consumer's function of the one Notify registration passed down, or
  // 0: the SMBus PPI calls the adapter's relay, which calls this.
  EFI_PEI_SMBUS_NOTIFY2_FUNCTION NotifyFunction;
  EFI_PEI_NOTIFY_DESCRIPTOR MemoryNotifyDescriptor;
} SMBUS2_ADAPTER_RECORD;

#if defined(__i386__)
static_assert(__builtin_offsetof(SMBUS2_ADAPTER_RECORD, Smbus2Ppi) == 12, "IA-32 record layout");
static_assert(__builtin_offsetof(SMBUS2_ADAPTER_RECORD, SmbusPpi) == 44, "IA-32 record layout");
static_assert(__builtin_offsetof(SMBUS2_ADAPTER_RECORD, MemoryNotifyDescriptor) == 52, "IA-32 record layout");
static_assert(sizeof(SMBUS2_ADAPTER_RECORD) == 64, "IA-32 record size");
#elif defined(__x86_64__) || defined(__aarch64__)
static_assert(__builtin_offsetof(SMBUS2_ADAPTER_RECORD, Smbus2Ppi) == 24, "64-bit record layout");
static_assert(__builtin_offsetof(SMBUS2_ADAPTER_RECORD, SmbusPpi) == 72, "64-bit record layout");
static_assert(__builtin_offsetof(SMBUS2_ADAPTER_RECORD, MemoryNotifyDescriptor) == 88, "64-bit record layout");
static_assert(sizeof(SMBUS2_ADAPTER_RECORD) == 112, "64-bit record size");
#endif

// The record that holds a given SMBus2 PPI (the This of every member). A PPI
// that does not come from the adapter is not detected.
static inline SMBUS2_ADAPTER_RECORD* Smbus2RecordFromPpi(const EFI_PEI_SMBUS2_PPI* Ppi) {
  return (SMBUS2_ADAPTER_RECORD*)((UINT8*)Ppi - __builtin_offsetof(SMBUS2_ADAPTER_RECORD, Smbus2Ppi));
}

// The record that holds a given notify descriptor (the argument of the
// permanent-memory notification).
static inline SMBUS2_ADAPTER_RECORD* Smbus2RecordFromNotifyDescriptor(const EFI_PEI_NOTIFY_DESCRIPTOR* Descriptor) {
  return (SMBUS2_ADAPTER_RECORD*)((UINT8*)Descriptor -
                                  __builtin_offsetof(SMBUS2_ADAPTER_RECORD, MemoryNotifyDescriptor));
}

// Locates the SMBus PPI, allocates and fills the record, registers for the
// permanent-memory notification and installs the SMBus2 PPI.
//   EFI_SUCCESS           installed.
//   EFI_NOT_FOUND         no SMBus PPI is installed; nothing was allocated,
//                         registered or installed.
//   EFI_OUT_OF_RESOURCES  the pool gave no memory; nothing was registered or
//                         installed.
//   other errors          NotifyPpi's status (nothing installed) or
//                         InstallPpi's, returned as they came.
EFI_STATUS EFIAPI Smbus2PeimEntry(EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES** PeiServices);

// The notify descriptor's callback, once permanent memory is installed: the
// foundation may have moved the pool, the SMBus module's record with it, so
// the record takes the SMBus PPI as the foundation now finds it. A look-up
// that finds none leaves the record as it was. Always EFI_SUCCESS.
EFI_STATUS EFIAPI Smbus2OnPermanentMemory(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                          VOID* Ppi);

// The members. Execute, ArpDevice and GetArpMap return the SMBus PPI's
// status unchanged, with every argument passed on as it came.
EFI_STATUS EFIAPI Smbus2Execute(const EFI_PEI_SMBUS2_PPI* This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                UINTN* Length, VOID* Buffer);
EFI_STATUS EFIAPI Smbus2ArpDevice(const EFI_PEI_SMBUS2_PPI* This, BOOLEAN ArpAll, EFI_SMBUS_UDID* SmbusUdid,
                                  EFI_SMBUS_DEVICE_ADDRESS* SlaveAddress);
EFI_STATUS EFIAPI Smbus2GetArpMap(const EFI_PEI_SMBUS2_PPI* This, UINTN* Length,
                                  EFI_SMBUS_DEVICE_MAP** SmbusDeviceMap);
// Passes SlaveAddress and Data down with the adapter's relay in place of
// NotifyFunction (whose type differs: it takes the SMBus2 PPI and no services
// table), and returns the SMBus PPI's status unchanged. The record keeps one
// registration: while one is held, another call returns EFI_OUT_OF_RESOURCES
// without reaching the SMBus PPI; a registration the SMBus PPI refused is not
// held.
EFI_STATUS EFIAPI Smbus2Notify(const EFI_PEI_SMBUS2_PPI* This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
                               EFI_PEI_SMBUS_NOTIFY2_FUNCTION NotifyFunction);
// What the SMBus PPI calls for a registration made through the adapter: finds
// the adapter's record that forwards to SmbusPpi among the installed SMBus2
// PPIs and calls its consumer's function with that SMBus2 PPI, returning its
// status. EFI_NOT_FOUND when no such record holds a registration.
EFI_STATUS EFIAPI Smbus2NotifyRelay(EFI_PEI_SERVICES** PeiServices, EFI_PEI_SMBUS_PPI* SmbusPpi,
                                    EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data);

#endif  // SMBUS_SMBUS2_SMBUS2_ADAPTER_H_
