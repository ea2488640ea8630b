// The PCI configuration PPI of the test image, over the IA-32 configuration
// mechanism: a dword address written to port 0xCF8 selects bus, device,
// function and dword register, and ports 0xCFC to 0xCFF carry its bytes.
// Modify is a true read-modify-write at the width asked for, so an 8-bit
// Modify touches one byte of configuration space and nothing beside it.
// Every Modify is also recorded, so that the image can show the sequence the
// module programmed.
#ifndef SMBUS_FIRMWARE_IMAGE_PCI_CONFIG_H_
#define SMBUS_FIRMWARE_IMAGE_PCI_CONFIG_H_

#include "PeiServices.h"

namespace PciConfig {

struct MODIFY_RECORD {
  UINT32 Address;
  UINT32 Width;
  UINT32 SetBits;
  UINT32 ClearBits;
  UINT32 Before;
  UINT32 After;
};

constexpr UINT32 ModifyRecordCapacity = 16;

// The PPI, to be placed in the services table's PciCfg member.
EFI_PEI_PCI_CFG2_PPI* Ppi();

// Modify calls since the last ClearModifyRecords; RecordCount may exceed the
// capacity, in which case only the first ModifyRecordCapacity were kept.
const MODIFY_RECORD* ModifyRecords();
UINT32 ModifyRecordCount();
VOID ClearModifyRecords();

}  // namespace PciConfig

#endif  // SMBUS_FIRMWARE_IMAGE_PCI_CONFIG_H_
