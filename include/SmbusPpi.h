// The SMBus PPI that the module publishes: one SMBus transaction per call of
// Execute. The address, command and operation types follow the standard SMBus
// interface of the UEFI PI environment.
#ifndef SMBUS_SMBUS_PPI_H_
#define SMBUS_SMBUS_PPI_H_

#include "PeiServices.h"

// 7-bit device address in bits 6..0; the other bits are ignored.
typedef UINTN EFI_SMBUS_DEVICE_ADDRESS;
// Command or register byte in bits 7..0; the other bits are ignored.
typedef UINTN EFI_SMBUS_DEVICE_COMMAND;

// In C++ the underlying type is fixed at 32 bits: a consumer may pass any
// value (above 11 is refused with EFI_INVALID_PARAMETER), and with a fixed type
// every such value is a valid EFI_SMBUS_OPERATION rather than undefined
// behaviour. A C enumeration is an integer type that holds every such value
// already; the size check below holds for both.
typedef enum
#if defined(__cplusplus)
    : UINT32
#endif
{
  EfiSmbusQuickRead = 0,
  EfiSmbusQuickWrite = 1,
  EfiSmbusReceiveByte = 2,
  EfiSmbusSendByte = 3,
  EfiSmbusReadByte = 4,
  EfiSmbusWriteByte = 5,
  EfiSmbusReadWord = 6,
  EfiSmbusWriteWord = 7,
  EfiSmbusReadBlock = 8,
  EfiSmbusWriteBlock = 9,
  EfiSmbusProcessCall = 10,
  EfiSmbusBWBRProcessCall = 11
} EFI_SMBUS_OPERATION;

// Unique device identifier and address map entry of the SMBus address
// resolution protocol; the module implements no ARP but keeps the types so
// that its members have their standard signatures.
typedef struct {
  UINT32 VendorSpecificId;
  UINT16 SubsystemDeviceId;
  UINT16 SubsystemVendorId;
  UINT16 Interface;
  UINT16 DeviceId;
  UINT16 VendorId;
  UINT8 VendorRevision;
  UINT8 DeviceCapabilities;
} EFI_SMBUS_UDID;

typedef struct {
  EFI_SMBUS_DEVICE_ADDRESS SmbusDeviceAddress;
  EFI_SMBUS_UDID SmbusDeviceUdid;
} EFI_SMBUS_DEVICE_MAP;

typedef struct _EFI_PEI_SMBUS_PPI EFI_PEI_SMBUS_PPI;

typedef EFI_STATUS(EFIAPI* EFI_PEI_SMBUS_PPI_EXECUTE_OPERATION)(
    EFI_PEI_SERVICES** PeiServices, EFI_PEI_SMBUS_PPI* This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
    EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN* Length, VOID* Buffer);

typedef EFI_STATUS(EFIAPI* EFI_PEI_SMBUS_PPI_ARP_DEVICE)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_SMBUS_PPI* This,
                                                         BOOLEAN ArpAll, EFI_SMBUS_UDID* SmbusUdid,
                                                         EFI_SMBUS_DEVICE_ADDRESS* SlaveAddress);

typedef EFI_STATUS(EFIAPI* EFI_PEI_SMBUS_PPI_GET_ARP_MAP)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_SMBUS_PPI* This,
                                                          UINTN* Length, EFI_SMBUS_DEVICE_MAP** SmbusDeviceMap);

typedef EFI_STATUS(EFIAPI* EFI_PEI_SMBUS_NOTIFY_FUNCTION)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_SMBUS_PPI* SmbusPpi,
                                                          EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data);

typedef EFI_STATUS(EFIAPI* EFI_PEI_SMBUS_PPI_NOTIFY)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_SMBUS_PPI* This,
                                                     EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
                                                     EFI_PEI_SMBUS_NOTIFY_FUNCTION NotifyFunction);

struct _EFI_PEI_SMBUS_PPI {
  EFI_PEI_SMBUS_PPI_EXECUTE_OPERATION Execute;
  EFI_PEI_SMBUS_PPI_ARP_DEVICE ArpDevice;
  EFI_PEI_SMBUS_PPI_GET_ARP_MAP GetArpMap;
  EFI_PEI_SMBUS_PPI_NOTIFY Notify;
};

SMBUS_STATIC_ASSERT(sizeof(EFI_SMBUS_OPERATION) == 4, "operation is passed as a 32-bit value");
SMBUS_STATIC_ASSERT(sizeof(EFI_PEI_SMBUS_PPI) == 4 * sizeof(VOID*), "four members");
SMBUS_STATIC_ASSERT(__builtin_offsetof(EFI_PEI_SMBUS_PPI, Notify) == 3 * sizeof(VOID*), "member order");

#endif  // SMBUS_SMBUS_PPI_H_
