// The platform policy PPI that tells the module where its controller is: the
// I/O base of the register window and the PCI function's configuration
// address. A platform module publishes it before the module is dispatched.
#ifndef SMBUS_SMBUS_HOST_POLICY_H_
#define SMBUS_SMBUS_HOST_POLICY_H_

#include "EfiTypes.h"

typedef struct {
  // Base of the 8-bit register window, below 64 KiB and decoded by nothing
  // else: written over bits 15..5 of the function's I/O base register, so a
  // multiple of 32 at least, and a multiple of the window that register
  // decodes (64 bytes where bit 5 reads 0), or the window lands below it.
  UINT32 IoBase;
  // Bus 31..24, device 23..16, function 15..8; the register number is OR-ed
  // into bits 7..0.
  UINT32 PciAddress;
  // Platform data carried into the instance record and not interpreted.
  UINT8 PlatformByte;
  UINT32 PlatformWord;
} SMBUS_HOST_POLICY_PPI;

SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_POLICY_PPI, IoBase) == 0, "policy layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_POLICY_PPI, PciAddress) == 4, "policy layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_POLICY_PPI, PlatformByte) == 8, "policy layout");
SMBUS_STATIC_ASSERT(__builtin_offsetof(SMBUS_HOST_POLICY_PPI, PlatformWord) == 12, "policy layout");
SMBUS_STATIC_ASSERT(sizeof(SMBUS_HOST_POLICY_PPI) == 16, "policy size");

#endif  // SMBUS_SMBUS_HOST_POLICY_H_
