// The controller model's fault hook: the injected plans and the points that
// consult them.
#include "sim/FaultHook.h"

namespace smbus::sim {

void FaultHook::Add(const FaultPlan& plan) {
  plans_.push_back(plan);
  takenBefore_.push_back(0);
  agentPlans_ += IsAgents(plan.kind) ? 1 : 0;
}

void FaultHook::Clear() {
  plans_.clear();
  takenBefore_.clear();
  agentPlans_ = 0;
}

bool FaultHook::Any(FaultKind kind, const Transaction& t, std::optional<uint32_t> byte) const {
  for (const FaultPlan& plan : plans_) {
    if (plan.kind == kind && plan.Covers(t.number) && plan.Concerns(t.address) && (!byte || plan.byte == *byte)) {
      return true;
    }
  }
  return false;
}

}  // namespace smbus::sim
