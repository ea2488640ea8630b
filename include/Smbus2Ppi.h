// The SMBus2 PPI, the form of the SMBus interface that current PEI modules
// locate: the same transactions as the SMBus PPI (address, command and
// operation types are shared with SmbusPpi.h), but every member takes the PPI
// first and no services table, and the PPI ends with the GUID of the firmware
// file whose controller it drives.
//
// The project publishes it through a small adapter module (smbus2/) that
// forwards every call to the SMBus PPI of the SMBus module. Plain C data, so
// that C consumers (C99 and later) can include it as well as C++ code.
#ifndef SMBUS_SMBUS2_PPI_H_
#define SMBUS_SMBUS2_PPI_H_

#include "SmbusGuids.h"
#include "SmbusPpi.h"

// The SMBus2 PPI.
#define EFI_PEI_SMBUS2_PPI_GUID_VALUE \
  {0x9CA93627, 0xB65B, 0x4324, {0xA2, 0x02, 0xC0, 0xB4, 0x61, 0x76, 0x45, 0x43}}
// The name of the adapter's firmware file (Smbus2Peim.ffs) in a firmware
// volume: F3E0BC0E-24AC-4B2E-8C3D-5B23EA97D841. The Identifier of the SMBus2
// PPI it publishes is the SMBus module's file GUID (SMBUS_PEIM_FILE_GUID_VALUE
// of SmbusGuids.h): the module that drives the controller.
#define SMBUS2_PEIM_FILE_GUID_VALUE \
  {0xF3E0BC0E, 0x24AC, 0x4B2E, {0x8C, 0x3D, 0x5B, 0x23, 0xEA, 0x97, 0xD8, 0x41}}

SMBUS_EXTERN_C_BEGIN

// The adapter's definition, from the initializer.
extern const EFI_GUID EFI_PEI_SMBUS2_PPI_GUID;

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

SMBUS_EXTERN_C_END

SMBUS_STATIC_ASSERT(__builtin_offsetof(EFI_PEI_SMBUS2_PPI, Notify) == 3 * sizeof(VOID*), "member order");
SMBUS_STATIC_ASSERT(__builtin_offsetof(EFI_PEI_SMBUS2_PPI, Identifier) == 4 * sizeof(VOID*), "Identifier follows");
SMBUS_STATIC_ASSERT(sizeof(EFI_PEI_SMBUS2_PPI) == 4 * sizeof(VOID*) + sizeof(EFI_GUID), "SMBus2 PPI size");

#endif  // SMBUS_SMBUS2_PPI_H_
