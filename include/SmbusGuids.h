// The GUIDs of the module's interfaces. The four the module uses are its only
// global data and are const, so they land in read-only data and the module
// can run in place from flash.
//
// Each GUID's value is also given as an initializer (NAME_VALUE), the one
// place it is written down: the module defines its four from them, and a C
// module of the platform that needs one of them in its own read-only data
// defines it from the same initializer.
#ifndef SMBUS_SMBUS_GUIDS_H_
#define SMBUS_SMBUS_GUIDS_H_

#include "EfiTypes.h"

// The platform policy naming the controller.
#define SMBUS_HOST_POLICY_PPI_GUID_VALUE \
  {0x63B6E435, 0x32BC, 0x49C6, {0x81, 0xBD, 0xB7, 0xA1, 0xA0, 0xFE, 0x1A, 0x6C}}
// Installed by the foundation once permanent memory exists.
#define EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID_VALUE \
  {0xF894643D, 0xC449, 0x42D1, {0x8E, 0xA8, 0x85, 0xBD, 0xD8, 0xC6, 0x5B, 0xDE}}
// The SMBus PPI the module installs.
#define EFI_PEI_SMBUS_PPI_GUID_VALUE \
  {0xABD42895, 0x78CF, 0x4872, {0x84, 0x44, 0x1B, 0x5C, 0x18, 0x0B, 0xFB, 0xDA}}
// The Stall PPI used by every status wait.
#define EFI_PEI_STALL_PPI_GUID_VALUE \
  {0x1F4C6F90, 0xB06B, 0x48D8, {0xA2, 0x01, 0xBA, 0xE5, 0xF1, 0xCD, 0x7D, 0x56}}
// The PCI configuration PPI. The module reaches it through the services
// table's PciCfg member; its dependency expression waits for it by this GUID.
#define EFI_PEI_PCI_CFG2_PPI_GUID_VALUE \
  {0x057A449A, 0x1FDC, 0x4C06, {0xBF, 0xC9, 0xF5, 0x3F, 0x6A, 0x99, 0xBB, 0x92}}
// The name of the module's firmware file (SmbusPeim.ffs) in a firmware
// volume: DD66C7B9-D4B0-42EB-BC45-070A9C716214.
#define SMBUS_PEIM_FILE_GUID_VALUE \
  {0xDD66C7B9, 0xD4B0, 0x42EB, {0xBC, 0x45, 0x07, 0x0A, 0x9C, 0x71, 0x62, 0x14}}

SMBUS_EXTERN_C_BEGIN

// Located: the platform policy naming the controller.
extern const EFI_GUID SMBUS_HOST_POLICY_PPI_GUID;
// Notification: installed by the foundation once permanent memory exists.
extern const EFI_GUID EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;
// Installed: the SMBus PPI.
extern const EFI_GUID EFI_PEI_SMBUS_PPI_GUID;
// Located: the Stall PPI used by every status wait.
extern const EFI_GUID EFI_PEI_STALL_PPI_GUID;

SMBUS_EXTERN_C_END

#endif  // SMBUS_SMBUS_GUIDS_H_
