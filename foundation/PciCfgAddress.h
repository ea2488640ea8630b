// The address a PCI configuration PPI is given, encoded and decoded in one
// place for every foundation here (the simulated platform and the test
// image). The 64-bit address holds the register in bits 7..0, the function
// in 15..8, the device in 23..16 and the bus in 31..24; bits 63..32 are the
// extended register, which, when it is not zero, names the register instead
// of bits 7..0. Freestanding: constexpr arithmetic only. (The companion
// platform module under the virtual-machine firmware is a C module, built
// without these C++ parts, and decodes by the same rule itself:
// firmware/companions/PlatformPeim.c.)
#ifndef SMBUS_FOUNDATION_PCI_CFG_ADDRESS_H_
#define SMBUS_FOUNDATION_PCI_CFG_ADDRESS_H_

#include "include/EfiTypes.h"

// The 32-bit form a platform policy carries (no extended register).
constexpr UINT32 PciCfgAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register = 0) {
  return (Bus << 24) | (Device << 16) | (Function << 8) | Register;
}

struct PCI_CFG_LOCATION {
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT32 Register;  // the extended register where one is given
};

// Splits a PPI address. The foundations here reach the 256 bytes of a
// conventional configuration space only, so an extended register of 256 or
// more is refused (returns false, Location untouched); one below 256 is the
// same register as bits 7..0 would name.
constexpr bool PciCfgDecode(UINT64 Address, PCI_CFG_LOCATION* Location) {
  const UINT64 Extended = Address >> 32;
  if (Extended >= 256) {
    return false;
  }
  Location->Bus = (UINT32)(Address >> 24) & 0xFF;
  Location->Device = (UINT32)(Address >> 16) & 0xFF;
  Location->Function = (UINT32)(Address >> 8) & 0xFF;
  Location->Register = Extended != 0 ? (UINT32)Extended : (UINT32)Address & 0xFF;
  return true;
}

#endif  // SMBUS_FOUNDATION_PCI_CFG_ADDRESS_H_
