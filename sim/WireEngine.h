// The SMBus host controller's wire engine: on a start it latches what the
// registers hold, plans the protocol's steps (start, address, command, data,
// repeated start, count, block bytes, PEC, stop) and runs them on the
// simulated bus at the bus clock, each at the simulated time it completes.
// It writes what it reads back into the register file (data, block buffer,
// status bits) and asks the controller's fault hook at the points it names
// (sim/FaultHook.h). The
// register file is HostRegisterFile.h; the controller (SmbusHostController.h)
// joins the two and the other agent.
//
// Behaviour: a start while DeviceError, BusError or Failed is still set,
// with the kill bit set, or with an unknown protocol code, puts nothing on
// the wire and fails at once (Failed is added). A target that does not
// acknowledge ends the transaction with a stop and DeviceError; a PEC
// mismatch on a read sets DeviceError and AuxStatus.CrcError. In
// byte-by-byte block transfers the engine sets ByteDone after each data byte
// and waits until software clears it (having written the next byte, for a
// write); Done comes after the last byte and the stop.
#ifndef SMBUS_SIM_WIRE_ENGINE_H_
#define SMBUS_SIM_WIRE_ENGINE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "sim/FaultHook.h"
#include "sim/HostRegisterFile.h"
#include "sim/SimClock.h"
#include "sim/SmbusBus.h"
#include "sim/TraceLog.h"

namespace smbus::sim {

// What one transaction did, for assertions.
struct TransactionRecord {
  uint32_t number = 0;
  uint8_t protocol = 0;     // HostControl bits 4..2 as a byte (0x00 .. 0x14)
  uint8_t addressByte = 0;  // HostAddress at the start
  uint8_t command = 0;
  bool pec = false;
  bool blockBuffer = false;
  uint64_t startTime = 0;
  bool finished = false;
  uint64_t endTime = 0;
  uint8_t result = 0;         // status bits it ended with (Done, DeviceError, ...)
  std::vector<uint8_t> wire;  // every byte on the bus, addresses included
};

// A note of the controller's in the trace.
void ControllerNote(TraceLog& trace, uint64_t time, const char* note, uint32_t value = 0);

class WireEngine {
 public:
  // The fault hook is the controller's, consulted as it stands. With
  // keepTransactions false the engine keeps the record of the transaction in
  // progress (or of the last one) only, in storage it reuses, and
  // Transactions() stays empty: a user that keeps no trace (the fuzzer) pays
  // no allocation per transaction.
  WireEngine(SimClock& clock, SmbusBus& bus, TraceLog& trace, HostRegisterFile& registers, const FaultHook& faults,
             uint32_t busClockHz, bool keepTransactions = true);
  WireEngine(const WireEngine&) = delete;
  WireEngine& operator=(const WireEngine&) = delete;

  // A start with the registers as they are now: recorded as a transaction,
  // refused at once (Failed) or put on the wire. The caller has made sure
  // no other agent keeps the controller busy. HostBusy in the register file
  // is the caller's to show.
  void Start();
  // Runs the bus up to the clock's present time.
  void CatchUp();
  // Software has cleared ByteDone: a byte-by-byte block transfer waiting for
  // it goes on.
  void ByteTaken();
  // The kill bit: ends the running transaction (a hung one included) with
  // Failed; false when none was running.
  bool Kill();
  // The soft reset: aborts a transaction in progress, with no status bits.
  void Reset();
  // Back to the state construction left it in (with the bus clock given),
  // keeping the storage of its containers: no transaction, none counted,
  // no records.
  void PowerOn(uint32_t busClockHz);

  bool Running() const { return running_; }
  uint32_t TransactionCount() const { return transactionCount_; }
  const std::vector<TransactionRecord>& Transactions() const { return history_; }
  uint32_t BusClockHz() const { return busClockHz_; }
  void SetBusClockHz(uint32_t hz) { busClockHz_ = hz == 0 ? 100000 : hz; }

 private:
  enum class StepKind : uint8_t {
    Start,
    Restart,
    AddressWrite,
    AddressRead,
    Command,
    Data0,
    Data1,
    Count,
    BlockWrite,
    ReadData0,
    ReadData1,
    ReadCount,
    BlockRead,
    WritePec,
    ReadPec,
    Stop,
    // A byte-by-byte block write that goes on asking for bytes after its count.
    ExtraByteRequest,
  };
  struct Step {
    StepKind kind;
    uint8_t index = 0;  // data byte index of a block step
  };
  // The planned steps, front first, in a ring of fixed size, so that
  // planning a transaction allocates nothing. The longest plan is a block
  // of 255 bytes (the most a count byte or HostData0 can say) with the
  // start, address, command, repeated start, address, count, PEC and stop
  // around it: 263 steps.
  class StepQueue {
   public:
    bool empty() const { return size_ == 0; }
    const Step& front() const { return ring_[head_]; }
    void clear() {
      head_ = 0;
      size_ = 0;
    }
    void push_back(Step step) {
      Room();
      ring_[(head_ + size_) % ring_.size()] = step;
      size_++;
    }
    void push_front(Step step) {
      Room();
      head_ = (head_ + ring_.size() - 1) % ring_.size();
      ring_[head_] = step;
      size_++;
    }
    void pop_front() {
      head_ = (head_ + 1) % ring_.size();
      size_--;
    }

   private:
    void Room() const {
      if (size_ == ring_.size()) {
        throw std::length_error("wire engine: more steps planned than a transaction has");
      }
    }
    std::array<Step, 272> ring_{};
    size_t head_ = 0;
    size_t size_ = 0;
  };

  // The running transaction, as the fault hook's points are asked about it.
  FaultHook::Transaction Current() const { return {transactionCount_, static_cast<uint8_t>(latchedAddress_ >> 1)}; }
  void Refuse(const char* note);
  void Plan(uint8_t protocol);
  void PlanEnd(bool reading, bool withPec);
  uint64_t Duration(StepKind kind) const;
  void ScheduleFront();
  static bool IsReadStep(StepKind kind);
  void RunStep();
  bool WireWrite(uint8_t byte);
  uint8_t WireRead(bool more);
  void EndWithStop(uint8_t result);
  void ByteDoneOrHang(uint8_t index);
  // A bus-error fault after block data byte index + 1: ends the transaction.
  bool CollisionAfter(uint8_t index);
  void Finish(uint8_t statusBits, const char* note);
  void Note(uint64_t time, const char* note, uint32_t value = 0) { ControllerNote(trace_, time, note, value); }
  // The record of the transaction in progress or of the last one.
  TransactionRecord& Record() { return keepTransactions_ ? history_.back() : last_; }
  void BusEvent(TraceKind kind, uint8_t value = 0, bool ok = true);

  SimClock& clock_;
  SmbusBus& bus_;
  TraceLog& trace_;
  HostRegisters& regs_;
  const FaultHook& faults_;
  uint32_t busClockHz_;

  // The transaction in progress, with what the engine latched at its start.
  // PowerOn() gives every member from here to the end the value it starts
  // with here: a member added here is added there.
  bool running_ = false;
  bool hung_ = false;
  bool waitingByteDone_ = false;
  StepQueue steps_;
  uint64_t nextEventTime_ = 0;  // when the front step completes
  uint64_t eventTime_ = 0;      // time of the step being run
  uint8_t latchedAddress_ = 0;
  uint8_t latchedCommand_ = 0;
  uint8_t latchedData0_ = 0;
  uint8_t latchedData1_ = 0;
  uint8_t latchedBlockData_ = 0;
  bool pecEnabled_ = false;
  bool blockBuffer_ = false;
  bool restartPending_ = false;
  bool abortDevice_ = false;
  uint8_t pendingResult_ = 0;
  uint8_t pec_ = 0;
  uint32_t writtenIndex_ = 0;  // bytes sent so far, the address byte being 0
  uint32_t transactionCount_ = 0;
  bool keepTransactions_;
  std::vector<TransactionRecord> history_;
  TransactionRecord last_;  // the one record, when no history is kept
};

}  // namespace smbus::sim

#endif  // SMBUS_SIM_WIRE_ENGINE_H_
