// The one way faults come into the SMBus host controller model: the plans
// injected (hostlib/FaultPlan.h says what each kind does), consulted at a few
// named points. With no plan every point answers "no fault" and the model
// behaves as the hardware does.
//
// The points, in the order a transaction meets them:
//   start       before the next transaction starts: the holds another agent
//               takes on the controller (in-use, busy); the controller asks
//   address     an address byte on the wire: whether its target answers
//               (nack, byte=0) and whether the clock is then held (hang)
//   byte        a byte written after the address (nack, byte=K), and each
//               data byte of a block (bus-error and no-byte-done after byte
//               K, endless-block after the last)
//   PEC         the PEC byte a target sends (bad-pec)
//   completion  the transaction's end: DeviceError with no stop
//               (late-device-error), or a collision instead of Done
//               (bus-error, byte=0)
// The wire engine asks the address, byte, PEC and completion points about
// the transaction it is running.
#ifndef SMBUS_SIM_FAULT_HOOK_H_
#define SMBUS_SIM_FAULT_HOOK_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "hostlib/FaultPlan.h"

namespace smbus::sim {

class FaultHook {
 public:
  // The transaction a point is asked about: its number (from 1) and the
  // 7-bit address of its target.
  struct Transaction {
    uint32_t number = 0;
    uint8_t address = 0;
  };

  void Add(const FaultPlan& plan);
  void Clear();
  const std::vector<FaultPlan>& Plans() const { return plans_; }

  // start: whether any plan is another agent's (in-use, busy). Calls
  // take(plan) once for each such plan that covers transaction `next`, the
  // first time it is asked about `next`.
  bool AgentScheduled() const { return agentPlans_ != 0; }
  template <typename Take>
  void AgentHoldsBefore(uint32_t next, Take&& take) {
    for (size_t i = 0; i < plans_.size(); i++) {
      const FaultPlan& plan = plans_[i];
      if (IsAgents(plan.kind) && plan.Covers(next) && takenBefore_[i] < next) {
        takenBefore_[i] = next;
        take(plan);
      }
    }
  }

  // address
  bool RefusesAddress(const Transaction& t) const { return Any(FaultKind::Nack, t, 0); }
  bool HoldsClock(const Transaction& t) const { return Any(FaultKind::Hang, t); }
  // byte: `index` counts the bytes written, the address byte being 0 (the
  // command is 1); `blockByte` counts a block's data bytes from 1.
  bool RefusesByte(const Transaction& t, uint32_t index) const { return Any(FaultKind::Nack, t, index); }
  bool CollidesAfter(const Transaction& t, uint32_t blockByte) const { return Any(FaultKind::BusError, t, blockByte); }
  bool WithholdsByteDone(const Transaction& t, uint32_t blockByte) const {
    return Any(FaultKind::NoByteDone, t, blockByte);
  }
  bool AsksPastCount(const Transaction& t) const { return Any(FaultKind::EndlessBlock, t); }
  // PEC
  bool CorruptsPec(const Transaction& t) const { return Any(FaultKind::BadPec, t); }
  // completion
  bool DeviceErrorWithoutStop(const Transaction& t) const { return Any(FaultKind::LateDeviceError, t); }
  bool CollidesAtCompletion(const Transaction& t) const { return Any(FaultKind::BusError, t, 0); }

 private:
  static bool IsAgents(FaultKind kind) { return kind == FaultKind::InUse || kind == FaultKind::Busy; }
  // A plan of the kind covering the transaction and its target (and, where
  // given, naming the byte).
  bool Any(FaultKind kind, const Transaction& t, std::optional<uint32_t> byte = std::nullopt) const;

  std::vector<FaultPlan> plans_;
  // Per plan: the transaction before which its agent last took hold.
  std::vector<uint32_t> takenBefore_;
  size_t agentPlans_ = 0;
};

}  // namespace smbus::sim

#endif  // SMBUS_SIM_FAULT_HOOK_H_
