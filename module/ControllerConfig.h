// The SMBus host controller function's PCI configuration registers that the
// entry programs, and their bits, in register order. Every access is a
// read-modify-write through the PCI configuration PPI at the policy's
// function address.
#ifndef SMBUS_MODULE_CONTROLLER_CONFIG_H_
#define SMBUS_MODULE_CONTROLLER_CONFIG_H_

#include "EfiTypes.h"

namespace SmbusCfg {

// 0x04, 16 bits: the PCI command register.
inline constexpr UINT8 Command = 0x04;
inline constexpr UINT8 IoSpaceEnable = 0x01;  // the function decodes its I/O window

// 0x20, 32 bits: the I/O base address register. Bits 15..5 hold the base of
// the 32-byte window; the entry writes the record's IoBase into them.
inline constexpr UINT8 IoBase = 0x20;
inline constexpr UINT32 IoBaseField = 0x0000FFE0;

// 0x40, 8 bits: host configuration.
inline constexpr UINT8 HostConfiguration = 0x40;
inline constexpr UINT8 HostEnable = 0x01;        // the host interface on
inline constexpr UINT8 HostModeBits = 0x06;      // bits 2..1, cleared with the enable
inline constexpr UINT8 SoftReset = 0x08;         // resets the controller, clears itself

// 0x60, 8 bits: controller-specific configuration; bits 3..0 take 0010.
inline constexpr UINT8 Specific60 = 0x60;
inline constexpr UINT8 Specific60Field = 0x0F;
inline constexpr UINT8 Specific60Value = 0x02;

// 0x64, 8 bits: controller-specific configuration; bits 7..4 are set.
inline constexpr UINT8 Specific64 = 0x64;
inline constexpr UINT8 Specific64Bits = 0xF0;

}  // namespace SmbusCfg

#endif  // SMBUS_MODULE_CONTROLLER_CONFIG_H_
