// The recording, status-replacing port handler.
#include "tests/fuzz/PortMonitor.h"

#include <utility>

#include "controller/HostRegisters.h"

namespace smbus::test {

UINT8 PortMonitor::In8(UINT16 port) {
  UINT8 value = platform_->In8(port);
  if (port < base_ || port >= base_ + 16) {
    stray_++;
    return value;
  }
  const auto offset = static_cast<uint8_t>(port - base_);
  if (offset == SmbusHc::HostStatus && !overrides_.empty()) {
    Override& next = overrides_.front();
    if (next.skip > 0) {
      next.skip--;
    } else {
      // InUse stays as the controller reports it: the read that returned it
      // free has just claimed the semaphore, and a forged "taken" would make
      // the module leave a semaphore it owns.
      value = static_cast<UINT8>((next.values.front() & ~SmbusHc::InUse) | (value & SmbusHc::InUse));
      next.values.erase(next.values.begin());
      if (next.values.empty()) {
        overrides_.pop_front();
      }
    }
  }
  log_.push_back(smbus::test::R(offset, value));
  return value;
}

void PortMonitor::Out8(UINT16 port, UINT8 value) {
  platform_->Out8(port, value);
  if (port < base_ || port >= base_ + 16) {
    stray_++;
    return;
  }
  log_.push_back(smbus::test::W(static_cast<uint8_t>(port - base_), value));
}

void PortMonitor::OverrideStatus(unsigned skip, std::vector<uint8_t> values) {
  if (!values.empty()) {
    overrides_.push_back({skip, std::move(values)});
  }
}

}  // namespace smbus::test
