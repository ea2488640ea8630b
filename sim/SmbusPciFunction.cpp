// The controller's PCI function: power-on values, write masks, the soft
// reset, and the window decode.
#include "sim/SmbusPciFunction.h"

#include "sim/SmbusHostController.h"

namespace smbus::sim {

SmbusPciFunction::SmbusPciFunction(PciConfigSpace& pci, uint32_t address, std::function<void()> softReset)
    : function_(pci.AddFunction(address)), softReset_(std::move(softReset)) {
  PciFunction& f = function_;
  // A made-up identity; class 0x0C (serial bus), subclass 0x05 (SMBus).
  f.Preset(0x00, 0x5B05F00D, 4);
  f.Preset(0x08, 0x0C050001, 4);
  f.Preset(0x0E, 0x00, 1);
  f.Preset(0x3D, 0x02, 1);  // interrupt pin B
  // Command: I/O space, parity error response and SERR# enables.
  f.SetWriteMask(config::kCommand, 0x0141, 2);
  // I/O base address register: bit 0 reads 1 (I/O space), bits 15..5 hold
  // the base of the 32-byte window.
  f.Preset(config::kIoBase, 0x00000001, 4);
  f.SetWriteMask(config::kIoBase, config::kIoBaseMask, 4);
  f.SetWriteMask(0x3C, 0xFF, 1);  // interrupt line
  // Host configuration (host enable, soft reset) and the two
  // device-specific registers keep what is written.
  f.SetWriteMask(config::kHostConfiguration, 0xFF, 1);
  f.SetWriteMask(config::kDeviceSpecific60, 0xFF, 1);
  f.SetWriteMask(config::kDeviceSpecific64, 0xFF, 1);
  f.SetWriteHook([this](PciFunction& function, uint8_t reg, uint8_t, uint8_t newByte) {
    if (reg == config::kHostConfiguration && (newByte & config::kSoftReset) != 0) {
      softReset_();
      function.Preset(config::kHostConfiguration, newByte & ~config::kSoftReset, 1);
    }
  });
}

bool SmbusPciFunction::WindowEnabled() const {
  return (function_.Byte(config::kCommand) & config::kIoSpaceEnable) != 0 &&
         (function_.Byte(config::kHostConfiguration) & config::kHostEnable) != 0;
}

uint16_t SmbusPciFunction::WindowBase() const {
  // Read on every port access, so only the two bytes that hold the base.
  const auto bar = static_cast<uint32_t>(function_.Byte(config::kIoBase) | function_.Byte(config::kIoBase + 1) << 8);
  return static_cast<uint16_t>(bar & config::kIoBaseMask);
}

std::optional<uint8_t> SmbusPciFunction::DecodedOffset(uint16_t port) const {
  const uint16_t base = WindowBase();
  if (!WindowEnabled() || port < base || port >= base + reg::kWindowSize) {
    return std::nullopt;
  }
  return static_cast<uint8_t>(port - base);
}

}  // namespace smbus::sim
