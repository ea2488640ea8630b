// The simulated platform's time base, in microseconds. Nothing advances it
// but the platform itself: every port access costs a configured time and the
// Stall PPI advances it by its argument, and the SMBus host controller model
// makes progress as the clock moves past its next bus event.
#ifndef SMBUS_SIM_SIM_CLOCK_H_
#define SMBUS_SIM_SIM_CLOCK_H_

#include <cstdint>

namespace smbus::sim {

class SimClock {
 public:
  uint64_t Now() const { return now_; }
  void Advance(uint64_t micros) { now_ += micros; }

 private:
  uint64_t now_ = 0;
};

}  // namespace smbus::sim

#endif  // SMBUS_SIM_SIM_CLOCK_H_
