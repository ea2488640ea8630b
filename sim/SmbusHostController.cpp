// The SMBus host controller model: its register file, its wire engine and
// another agent sharing it, joined as software sees them through the window.
#include "sim/SmbusHostController.h"

namespace smbus::sim {

SmbusHostController::SmbusHostController(SimClock& clock, SmbusBus& bus, TraceLog& trace, uint32_t busClockHz,
                                         bool keepTransactions)
    : clock_(clock), trace_(trace), engine_(clock, bus, trace, registers_, faults_, busClockHz, keepTransactions) {}

void SmbusHostController::PowerOn(uint32_t busClockHz) {
  faults_.Clear();
  registers_ = HostRegisterFile{};
  engine_.PowerOn(busClockHz);
  agent_.PowerOn();
}

// ---- software side ---------------------------------------------------------

uint8_t SmbusHostController::PeekStatus() const {
  return static_cast<uint8_t>((registers_.Raw().hostStatus & ~reg::kHostBusy) | (Busy() ? reg::kHostBusy : 0));
}

bool SmbusHostController::Busy() const { return engine_.Running() || agent_.Busy(); }

void SmbusHostController::SyncBusy() { registers_.ShowBusy(Busy()); }

void SmbusHostController::CatchUp() {
  engine_.CatchUp();
  SyncBusy();
}

uint8_t SmbusHostController::Read(uint8_t offset) {
  CatchUp();
  if (offset == reg::kHostStatus) {
    UpdateOtherAgents();
  }
  return registers_.Read(offset);
}

void SmbusHostController::Write(uint8_t offset, uint8_t value) {
  CatchUp();
  switch (offset) {
    case reg::kHostStatus:
      UpdateOtherAgents();
      registers_.Write(offset, value);
      if ((value & reg::kByteDone) != 0) {
        engine_.ByteTaken();
      }
      UpdateOtherAgents();
      break;
    case reg::kHostControl: {
      const bool kill = (value & reg::kKill) != 0 && (registers_.Raw().hostControl & reg::kKill) == 0;
      registers_.Write(offset, value);
      if (kill) {
        KillTransaction();
      }
      if ((value & reg::kStart) != 0) {
        StartTransaction();
      }
      break;
    }
    default: registers_.Write(offset, value); break;
  }
}

void SmbusHostController::StartTransaction() {
  UpdateOtherAgents();
  if (Busy()) {
    Note(clock_.Now(), "start ignored: controller busy");
    return;
  }
  registers_.LatchStartStatus();
  engine_.Start();
  SyncBusy();
}

void SmbusHostController::SoftReset() {
  CatchUp();
  engine_.Reset();
  agent_.EndTransaction(clock_.Now(), nullptr);
  registers_.SoftReset();
  SyncBusy();
  Note(clock_.Now(), "soft reset");
}

void SmbusHostController::KillTransaction() {
  registers_.DropStartStatus();
  agent_.EndTransaction(clock_.Now(), "kill ends another agent's transaction");
  if (engine_.Kill()) {
    SyncBusy();
    return;
  }
  registers_.Raw().hostStatus |= reg::kFailed;
  SyncBusy();
  Note(clock_.Now(), "kill with no transaction running", registers_.Raw().hostStatus);
}

// ---- other agents ----------------------------------------------------------

void SmbusHostController::ReleaseOtherAgent() {
  agent_.Release(clock_.Now(), registers_.Raw().hostStatus);
  SyncBusy();
}

void SmbusHostController::UpdateOtherAgents() {
  // Called on every access and stall: nothing to do while no fault of
  // another agent is scheduled and no other agent holds the controller.
  if (!faults_.AgentScheduled() && !agent_.HoldsInUse() && !agent_.Busy()) {
    SyncBusy();
    return;
  }
  const uint64_t now = clock_.Now();
  if (!engine_.Running()) {
    // The fault hook's start point: the holds the other agent takes before
    // the next transaction.
    faults_.AgentHoldsBefore(engine_.TransactionCount() + 1, [&](const FaultPlan& plan) {
      if (plan.kind == FaultKind::InUse) {
        agent_.TakeInUse(now, plan.durationUs);
      } else {
        agent_.StartTransaction(now, plan.durationUs);
      }
    });
  }
  agent_.Update(now, registers_.Raw().hostStatus);
  SyncBusy();
}

}  // namespace smbus::sim
