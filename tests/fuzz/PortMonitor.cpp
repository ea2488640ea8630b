// The recording, status-replacing port handler.
#include "tests/fuzz/PortMonitor.h"

#include <algorithm>
#include <stdexcept>

#include "controller/HostRegisters.h"

namespace smbus::test {

// Both port methods reach the platform first, then test the port against the window at base_; an
// access outside it is counted as stray and not logged. A replaced HostStatus read is logged with
// the value handed to the module, not the platform's. Observe() appends to the same log, so
// entries keep call order.
UINT8 PortMonitor::In8(UINT16 port) {
  UINT8 value = platform_->In8(port);
  // The sum is computed as int, so a base_ of 0xFFF0 gives 0x10000 instead of wrapping to 0.
  if (port < base_ || port >= base_ + 16) {
    stray_++;
    return value;
  }
  const auto offset = static_cast<uint8_t>(port - base_);
  if (offset == SmbusHc::HostStatus && nextOverride_ < overrides_.size()) {
    Override& next = overrides_[nextOverride_];
    // With skip 2 and two values, reads one and two pass through, three and four are replaced, and
    // the entry is spent.
    if (next.skip > 0) {
      next.skip--;
    } else {
      // InUse stays as the controller reports it: the read that returned it
      // free has just claimed the semaphore, and a forged "taken" would make
      // the module leave a semaphore it owns.
      value = static_cast<UINT8>((next.values[next.used] & ~SmbusHc::InUse) | (value & SmbusHc::InUse));
      next.used++;
      if (--next.count == 0) {
        nextOverride_++;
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

void PortMonitor::Observe(const smbus::sim::TraceEvent& event) {
  switch (event.kind) {
    case smbus::sim::TraceKind::Stall:
      log_.push_back(smbus::test::S(event.value));
      if (event.table == smbus::sim::ServicesTable::Foreign) {
        foreignStalls_++;
      }
      break;
    case smbus::sim::TraceKind::Reset:
      log_.push_back(smbus::test::Reset());
      loggedResets_++;
      break;
    case smbus::sim::TraceKind::UnexpectedService: unexpectedServices_++; break;
    default: break;
  }
}

void PortMonitor::OverrideStatus(unsigned skip, std::span<const uint8_t> values) {
  if (values.size() > kMaxOverrideValues) {
    throw std::length_error("PortMonitor: more status values than one replacement holds");
  }
  // An entry with count 0 would wrap at its first decrement and never be spent.
  if (!values.empty()) {
    Override next{skip, {}, values.size(), 0};
    std::copy(values.begin(), values.end(), next.values.begin());
    overrides_.push_back(next);
  }
}

}  // namespace smbus::test
