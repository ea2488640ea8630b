// A behavioural model of the SMBus host controller, written from the
// hardware's side, made of three parts: its register file (8-bit registers
// at fixed offsets of an I/O window, status bits that software polls and
// clears, the InUse semaphore; HostRegisterFile.h), its wire engine (puts
// the protocol's bytes on the simulated bus at the bus clock;
// WireEngine.h) and another agent sharing the controller (its semaphore
// hold and its own transactions, brought in by the in-use and busy faults;
// OtherAgent.h). Faults come in through one hook (FaultHook.h), which the
// engine and the other agent's scheduling consult. This class joins them: a
// register access first lets the engine catch up with the clock, then has
// its effect on the registers and, for a start, a kill or a ByteDone taken,
// on the engine; HostBusy shows the engine's transaction or the other
// agent's.
//
// The first status read after a start shows HostBusy alone (a polled
// controller latches its status that way). The devices see each byte at the
// simulated time it completes on the bus.
#ifndef SMBUS_SIM_SMBUS_HOST_CONTROLLER_H_
#define SMBUS_SIM_SMBUS_HOST_CONTROLLER_H_

#include <cstdint>
#include <vector>

#include "sim/FaultHook.h"
#include "sim/HostRegisterFile.h"
#include "sim/OtherAgent.h"
#include "sim/SimClock.h"
#include "sim/SmbusBus.h"
#include "sim/TraceLog.h"
#include "sim/WireEngine.h"

namespace smbus::sim {

class SmbusHostController {
 public:
  // keepTransactions: whether Transactions() keeps every transaction's
  // record (WireEngine.h).
  SmbusHostController(SimClock& clock, SmbusBus& bus, TraceLog& trace, uint32_t busClockHz,
                      bool keepTransactions = true);
  // The other agent notes through this object: not copied, not moved.
  SmbusHostController(const SmbusHostController&) = delete;
  SmbusHostController& operator=(const SmbusHostController&) = delete;

  // Software access at the clock's present time (the caller charges the
  // access time first). The controller first catches up with the clock.
  uint8_t Read(uint8_t offset);
  void Write(uint8_t offset, uint8_t value);

  // Runs the bus up to the clock's present time.
  void CatchUp();
  // The soft reset of the host configuration register: aborts a transaction
  // in progress and clears HostStatus (but InUse) and AuxStatus.
  void SoftReset();
  // Back to the state construction left it in (with the bus clock given),
  // in place: no fault, registers at power-on, no transaction, none counted,
  // the other agent idle. The storage of its lists is kept, so that a
  // platform reset allocates nothing.
  void PowerOn(uint32_t busClockHz);

  // Raw state, without the side effects of a read.
  const HostRegisters& State() const { return registers_.Raw(); }
  // HostStatus as a read would return it now (other agents included).
  uint8_t PeekStatus() const;
  bool Busy() const;
  uint32_t TransactionCount() const { return engine_.TransactionCount(); }
  const std::vector<TransactionRecord>& Transactions() const { return engine_.Transactions(); }
  uint32_t BusClockHz() const { return engine_.BusClockHz(); }
  // A new bus clock (0: 100 kHz) for the bus conditions and bytes scheduled
  // from now on, as when a slow target stretches the clock.
  void SetBusClockHz(uint32_t hz) { engine_.SetBusClockHz(hz); }

  // Fault injection, through the one hook.
  void InjectFault(const FaultPlan& plan) { faults_.Add(plan); }
  void ClearFaults() { faults_.Clear(); }
  const std::vector<FaultPlan>& Faults() const { return faults_.Plans(); }
  // Ends the holds of in-use and busy faults now (the other agent releases
  // the semaphore, or its transaction ends).
  void ReleaseOtherAgent();
  // Whether another agent holds the semaphore now.
  bool OtherAgentHoldsInUse() const { return agent_.HoldsInUse(); }

 private:
  void StartTransaction();
  void KillTransaction();
  void SyncBusy();
  void Note(uint64_t time, const char* note, uint32_t value = 0) { ControllerNote(trace_, time, note, value); }
  void UpdateOtherAgents();

  SimClock& clock_;
  TraceLog& trace_;
  FaultHook faults_;
  HostRegisterFile registers_;
  WireEngine engine_;

  // Another agent sharing the controller (OtherAgent.h).
  OtherAgent agent_{[this](uint64_t time, const char* note) { Note(time, note); }};
};

}  // namespace smbus::sim

#endif  // SMBUS_SIM_SMBUS_HOST_CONTROLLER_H_
