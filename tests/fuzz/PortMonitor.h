// A port handler that stands in front of the simulated platform's: every
// access the module makes is forwarded to the platform and recorded, with the
// Stall and ResetSystem calls the harness routes to it, in one ordered log per
// call. It can also replace the values of HostStatus reads with a scripted
// sequence, to put the module in front of status sequences the controller
// model would not produce on its own; the read still reaches the platform,
// which sees the same accesses either way, and the InUse semaphore bit is
// always the platform's.
#ifndef SMBUS_TESTS_FUZZ_PORT_MONITOR_H_
#define SMBUS_TESTS_FUZZ_PORT_MONITOR_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/host/HostPlatform.h"
#include "sim/TraceLog.h"
#include "tests/support/ScriptedRegisters.h"

namespace smbus::test {

class PortMonitor final : public HostPortHandler {
 public:
  // The most values one replacement holds.
  static constexpr size_t kMaxOverrideValues = 8;

  // The log is sized once for the longest calls (a full wait at 100 us
  // polls is 20,000 entries), so recording does not reallocate; the
  // replacements keep their storage too.
  PortMonitor(HostPortHandler* platform, uint16_t base) : platform_(platform), base_(base) {
    log_.reserve(1u << 16);
    overrides_.reserve(32);
  }

  UINT8 In8(UINT16 port) override;
  void Out8(UINT16 port, UINT8 value) override;
  // The platform's trace events the harness routes here (Stall,
  // ResetSystem and UnexpectedService): a stall and a reset go into the log
  // in order with the port accesses; a stall not passed one of the
  // platform's services tables and a call of a service the module has no
  // business calling are counted.
  void Observe(const smbus::sim::TraceEvent& event);

  // After `skip` more HostStatus reads (and those of the replacements
  // asked for before), the next reads answer `values` (at most
  // kMaxOverrideValues).
  void OverrideStatus(unsigned skip, std::span<const uint8_t> values);
  void ClearOverrides() {
    overrides_.clear();
    nextOverride_ = 0;
  }
  // Empty log, no override, nothing counted.
  void Reset() {
    ClearOverrides();
    ClearLog();
    stray_ = 0;
    foreignStalls_ = 0;
    unexpectedServices_ = 0;
  }

  const std::vector<Access>& Log() const { return log_; }
  void ClearLog() {
    log_.clear();
    loggedResets_ = 0;
  }
  // The Reset entries of the log.
  size_t LoggedResets() const { return loggedResets_; }
  // Accesses outside the sixteen ports of the register window.
  uint64_t StrayAccesses() const { return stray_; }
  // Stall calls not passed one of the platform's services tables.
  uint64_t ForeignStalls() const { return foreignStalls_; }
  // Calls of services the module must not call.
  uint64_t UnexpectedServices() const { return unexpectedServices_; }

 private:
  struct Override {
    unsigned skip;
    std::array<uint8_t, kMaxOverrideValues> values;
    size_t count;  // values left, from values[used]
    size_t used;
  };
  HostPortHandler* platform_;
  uint16_t base_;
  // In the order asked for; those before nextOverride_ are spent.
  std::vector<Override> overrides_;
  size_t nextOverride_ = 0;
  std::vector<Access> log_;
  size_t loggedResets_ = 0;
  uint64_t stray_ = 0;
  uint64_t foreignStalls_ = 0;
  uint64_t unexpectedServices_ = 0;
};

}  // namespace smbus::test

#endif  // SMBUS_TESTS_FUZZ_PORT_MONITOR_H_
