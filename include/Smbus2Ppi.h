// The SMBus2 PPI, the form of the SMBus interface that current PEI modules
// locate: the same transactions as the SMBus PPI (address, command and
// operation types are shared with SmbusPpi.h), but every member takes the PPI
// first and no services table, and the PPI ends with the GUID of the firmware
// file whose controller it drives.
//
// The project publishes it through a small adapter module (smbus2/) that
// forwards every call to the SMBus PPI of the SMBus module. Plain C data, so
// that C consumers can include it as well as C++ code.
#ifndef SMBUS_SMBUS2_PPI_H_
#define SMBUS_SMBUS2_PPI_H_

#include "SmbusPpi.h"

// The SMBus2 PPI's GUID, and the SMBus module's firmware file GUID, which is
// the Identifier of the SMBus2 PPI that the adapter publishes. A module of
// its own defines the constants it uses from these initialisers.
#define EFI_PEI_SMBUS2_PPI_GUID_VALUE {0x9CA93627, 0xB65B, 0x4324, {0xA2, 0x02, 0xC0, 0xB4, 0x61, 0x76, 0x45, 0x43}}
#define SMBUS_PEIM_FILE_GUID_VALUE {0xDD66C7B9, 0xD4B0, 0x42EB, {0xBC, 0x45, 0x07, 0x0A, 0x9C, 0x71, 0x62, 0x14}}

// The adapter's definitions of the two.
extern const EFI_GUID EFI_PEI_SMBUS2_PPI_GUID;
extern const EFI_GUID SMBUS_PEIM_FILE_GUID;

typedef struct _EFI_PEI_SMBUS2_PPI EFI_PEI_SMBUS2_PPI;

// One SMBus transaction; arguments, statuses and buffer rules as the SMBus
// PPI's Execute (SlaveAddress bits 6..0, Command bits 7..0).
typedef EFI_STATUS(EFIAPI* EFI_PEI_SMBUS2_PPI_EXECUTE_OPERATION)(
    const EFI_PEI_SMBUS2_PPI* This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, EFI_SMBUS_DEVICE_COMMAND Command,
    EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN* Length, VOID* Buffer);

// Address resolution: assign addresses to every ARP-capable device (ArpAll)
// or to the one named by SmbusUdid.
typedef EFI_STATUS(EFIAPI* EFI_PEI_SMBUS2_PPI_ARP_DEVICE)(const EFI_PEI_SMBUS2_PPI* This, BOOLEAN ArpAll,
                                                          EFI_SMBUS_UDID* SmbusUdid,
                                                          EFI_SMBUS_DEVICE_ADDRESS* SlaveAddress);

// The address map that address resolution built.
typedef EFI_STATUS(EFIAPI* EFI_PEI_SMBUS2_PPI_GET_ARP_MAP)(const EFI_PEI_SMBUS2_PPI* This, UINTN* Length,
                                                           EFI_SMBUS_DEVICE_MAP** SmbusDeviceMap);

// What a Notify registration calls when the device at SlaveAddress sends
// Data as a host-notify message.
typedef EFI_STATUS(EFIAPI* EFI_PEI_SMBUS_NOTIFY2_FUNCTION)(const EFI_PEI_SMBUS2_PPI* SmbusPpi,
                                                           EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data);

typedef EFI_STATUS(EFIAPI* EFI_PEI_SMBUS2_PPI_NOTIFY)(const EFI_PEI_SMBUS2_PPI* This,
                                                      EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
                                                      EFI_PEI_SMBUS_NOTIFY2_FUNCTION NotifyFunction);

struct _EFI_PEI_SMBUS2_PPI {
  EFI_PEI_SMBUS2_PPI_EXECUTE_OPERATION Execute;
  EFI_PEI_SMBUS2_PPI_ARP_DEVICE ArpDevice;
  EFI_PEI_SMBUS2_PPI_GET_ARP_MAP GetArpMap;
  EFI_PEI_SMBUS2_PPI_NOTIFY Notify;
  // The firmware file of the module that drives the controller.
  EFI_GUID Identifier;
};

// Layout checks where the compiler has static_assert (C++; C consumers get
// the same layout from the same declarations).
#ifdef __cplusplus
static_assert(__builtin_offsetof(EFI_PEI_SMBUS2_PPI, Notify) == 3 * sizeof(VOID*), "member order");
static_assert(__builtin_offsetof(EFI_PEI_SMBUS2_PPI, Identifier) == 4 * sizeof(VOID*), "Identifier follows");
static_assert(sizeof(EFI_PEI_SMBUS2_PPI) == 4 * sizeof(VOID*) + sizeof(EFI_GUID), "SMBus2 PPI size");
#endif

#endif  // SMBUS_SMBUS2_PPI_H_
