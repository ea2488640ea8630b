// The SMBus host controller's PCI function as the simulated platform builds
// it: a made-up identity, which bits of its configuration registers software
// may write, the self-clearing soft reset, and the I/O window the function
// decodes once software has given it a base and enabled it.
#ifndef SMBUS_SIM_SMBUS_PCI_FUNCTION_H_
#define SMBUS_SIM_SMBUS_PCI_FUNCTION_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "sim/PciConfigSpace.h"

namespace smbus::sim {

// The function's configuration registers and bits, by the simulator's own
// names (kept apart from the module's on purpose: the model is an
// independent reading of the hardware).
namespace config {
inline constexpr uint8_t kCommand = 0x04;  // bit 0 I/O space enable
inline constexpr uint8_t kIoBase = 0x20;   // bits 15..5 the 32-byte window's base; bit 0 reads 1
inline constexpr uint8_t kHostConfiguration = 0x40;
inline constexpr uint8_t kDeviceSpecific60 = 0x60;
inline constexpr uint8_t kDeviceSpecific64 = 0x64;

inline constexpr uint8_t kIoSpaceEnable = 0x01;  // in Command
inline constexpr uint8_t kHostEnable = 0x01;     // in HostConfiguration
inline constexpr uint8_t kSoftReset = 0x08;      // in HostConfiguration, self-clearing
inline constexpr uint32_t kIoBaseMask = 0x0000FFE0;
}  // namespace config

class SmbusPciFunction {
 public:
  // Adds the function at `address` to `pci`, as at power-on. `softReset`
  // runs each time software sets the soft-reset bit (which then clears).
  SmbusPciFunction(PciConfigSpace& pci, uint32_t address, std::function<void()> softReset);
  SmbusPciFunction(const SmbusPciFunction&) = delete;
  SmbusPciFunction& operator=(const SmbusPciFunction&) = delete;

  PciFunction& Function() { return function_; }
  const PciFunction& Function() const { return function_; }

  // The I/O window as the function decodes it now: the base from the I/O
  // base register, enabled only while the command register's I/O space
  // enable and the host enable are both set.
  bool WindowEnabled() const;
  uint16_t WindowBase() const;
  // The offset in the window of the register a port reaches through the
  // enabled window, or nothing when the window does not decode the port.
  std::optional<uint8_t> DecodedOffset(uint16_t port) const;

 private:
  PciFunction& function_;
  std::function<void()> softReset_;
};

}  // namespace smbus::sim

#endif  // SMBUS_SIM_SMBUS_PCI_FUNCTION_H_
