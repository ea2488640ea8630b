// A behavioural model of the SMBus host controller, written from the
// hardware's side: 8-bit registers at fixed offsets of an I/O window, a
// transaction engine that puts the protocol's bytes on the simulated bus at
// the bus clock, and status bits that software polls and clears.
//
// Registers (offsets from the I/O base):
//   0x00 HostStatus    bit 0 HostBusy (read-only, set while a transaction runs),
//                      1 Done, 2 DeviceError, 3 BusError, 4 Failed, 7 ByteDone
//                      (each cleared by writing it as 1); bit 6 InUse, a
//                      semaphore: a read returns it and then sets it, writing 1
//                      releases it
//   0x02 HostControl   writing Start (0x40) with a protocol code in bits 4..2
//                      starts a transaction; reading it resets the block
//                      buffer position (Start reads as 0). Bit 1 Kill: setting
//                      it ends the running transaction (a hung one included),
//                      sets Failed and clears HostBusy; while it stays set
//                      every start is refused, so software must clear it
//   0x03 HostCommand, 0x04 HostAddress (address in 7..1, bit 0 = read),
//   0x05 HostData0 (block count), 0x06 HostData1
//   0x07 HostBlockData with AuxControl.BlockBuffer: walks the 32-byte buffer;
//                      without: the one byte of a byte-by-byte block transfer
//   0x0C AuxStatus     bit 0 CrcError (write 1 to clear)
//   0x0D AuxControl    bit 0 AppendPec, bit 1 BlockBuffer
// Other offsets of the 32-byte window read 0 and ignore writes.
//
// Another agent sharing the controller (its semaphore hold and its own
// transactions, brought in by the in-use and busy faults) is a part of its
// own, OtherAgent.h.
//
// Behaviour: the first status read after a start shows HostBusy alone (a
// polled controller latches its status that way). A start while DeviceError,
// BusError or Failed is still set, or with an unknown protocol code, puts
// nothing on the wire and fails at once (Failed is added). A target that does
// not acknowledge ends the transaction with a stop and DeviceError; a PEC
// mismatch on a read sets DeviceError and AuxStatus.CrcError. In byte-by-byte
// block transfers the controller sets ByteDone after each data byte and waits
// until software clears it (having written the next byte, for a write);
// Done comes after the last byte and the stop. The devices see each byte at
// the simulated time it completes on the bus.
#ifndef SMBUS_SIM_SMBUS_HOST_CONTROLLER_H_
#define SMBUS_SIM_SMBUS_HOST_CONTROLLER_H_

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/Faults.h"
#include "sim/OtherAgent.h"
#include "sim/SimClock.h"
#include "sim/SmbusBus.h"
#include "sim/TraceLog.h"

namespace smbus_sim {

namespace reg {
inline constexpr uint8_t HostStatus = 0x00;
inline constexpr uint8_t HostControl = 0x02;
inline constexpr uint8_t HostCommand = 0x03;
inline constexpr uint8_t HostAddress = 0x04;
inline constexpr uint8_t HostData0 = 0x05;
inline constexpr uint8_t HostData1 = 0x06;
inline constexpr uint8_t HostBlockData = 0x07;
inline constexpr uint8_t AuxStatus = 0x0C;
inline constexpr uint8_t AuxControl = 0x0D;
inline constexpr uint8_t WindowSize = 0x20;

inline constexpr uint8_t HostBusy = 0x01;
inline constexpr uint8_t Done = 0x02;
inline constexpr uint8_t DeviceError = 0x04;
inline constexpr uint8_t BusError = 0x08;
inline constexpr uint8_t Failed = 0x10;
inline constexpr uint8_t InUse = 0x40;
inline constexpr uint8_t ByteDone = 0x80;
inline constexpr uint8_t CrcError = 0x01;
inline constexpr uint8_t AppendPec = 0x01;
inline constexpr uint8_t BlockBuffer = 0x02;
inline constexpr uint8_t Kill = 0x02;
inline constexpr uint8_t Start = 0x40;
// HostControl bits 4..2: the protocol code.
inline constexpr uint8_t ProtocolField = 0x1C;
inline constexpr unsigned ProtocolShift = 2;
inline constexpr uint8_t ProtocolQuick = 0;
inline constexpr uint8_t ProtocolByte = 1;      // send byte / receive byte
inline constexpr uint8_t ProtocolByteData = 2;  // write byte / read byte
inline constexpr uint8_t ProtocolWordData = 3;  // write word / read word
inline constexpr uint8_t ProtocolProcessCall = 4;
inline constexpr uint8_t ProtocolBlock = 5;
}  // namespace reg

// The register name for a window offset, or nullptr for a reserved one.
const char* HostRegisterName(uint8_t offset);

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

class SmbusHostController {
 public:
  struct Registers {
    uint8_t hostStatus = 0;  // HostBusy and InUse included
    uint8_t hostControl = 0;
    uint8_t hostCommand = 0;
    uint8_t hostAddress = 0;
    uint8_t hostData0 = 0;
    uint8_t hostData1 = 0;
    uint8_t hostBlockData = 0;
    uint8_t auxStatus = 0;
    uint8_t auxControl = 0;
    std::array<uint8_t, 32> blockBuffer{};
    uint8_t blockIndex = 0;
  };

  SmbusHostController(SimClock& clock, SmbusBus& bus, TraceLog& trace, uint32_t busClockHz);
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

  // Raw state, without the side effects of a read.
  const Registers& State() const { return regs_; }
  // HostStatus as a read would return it now (other agents included).
  uint8_t PeekStatus() const;
  bool Busy() const;
  uint32_t TransactionCount() const { return transactionCount_; }
  const std::vector<TransactionRecord>& Transactions() const { return history_; }
  uint32_t BusClockHz() const { return busClockHz_; }
  // A new bus clock (0: 100 kHz) for the bus conditions and bytes scheduled
  // from now on, as when a slow target stretches the clock.
  void SetBusClockHz(uint32_t hz) { busClockHz_ = hz == 0 ? 100000 : hz; }

  // Fault injection.
  void InjectFault(const FaultPlan& plan) {
    faults_.push_back(plan);
    armedFor_.push_back(0);
    agentFaults_ += plan.kind == FaultKind::InUse || plan.kind == FaultKind::Busy ? 1 : 0;
  }
  void ClearFaults() {
    faults_.clear();
    armedFor_.clear();
    agentFaults_ = 0;
  }
  const std::vector<FaultPlan>& Faults() const { return faults_; }
  // Ends the holds of in-use and busy faults now (the other agent releases
  // the semaphore, or its transaction ends).
  void ReleaseOtherAgent();
  // Whether another agent holds the semaphore now.
  bool OtherAgentHoldsInUse() const { return agent_.HoldsInUse(); }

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

  bool ActiveFault(FaultKind kind, uint32_t transaction, const FaultPlan** plan = nullptr) const;
  // A fault of the kind, for the running transaction, at the given byte.
  bool FaultAtByte(FaultKind kind, uint32_t byte) const;
  void StartTransaction();
  void KillTransaction();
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
  void SyncBusy();
  void Note(uint64_t time, const char* note, uint32_t value = 0);
  void BusEvent(TraceKind kind, uint8_t value = 0, bool ok = true);
  void UpdateOtherAgents();

  SimClock& clock_;
  SmbusBus& bus_;
  TraceLog& trace_;
  uint32_t busClockHz_;
  Registers regs_;
  std::vector<FaultPlan> faults_;

  // The transaction in progress, with what the controller latched at its start.
  bool running_ = false;
  bool hung_ = false;
  bool waitingByteDone_ = false;
  bool firstStatusRead_ = false;
  std::deque<Step> steps_;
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
  std::vector<TransactionRecord> history_;

  // Another agent sharing the controller (OtherAgent.h).
  OtherAgent agent_{[this](uint64_t time, const char* note) { Note(time, note); }};
  // Per fault: the transaction before which its agent last took hold.
  std::vector<uint32_t> armedFor_;
  // How many of the faults are another agent's (in-use, busy).
  size_t agentFaults_ = 0;
};

}  // namespace smbus_sim

#endif  // SMBUS_SIM_SMBUS_HOST_CONTROLLER_H_
