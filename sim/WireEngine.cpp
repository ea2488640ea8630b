// The SMBus host controller's wire engine: the protocol's steps on the
// simulated bus at the bus clock, asking the fault hook at its points.
#include "sim/WireEngine.h"

#include <utility>

#include "sim/Crc.h"

namespace smbus::sim {

namespace {

constexpr size_t kHistoryReserve = 64;
// The longest transaction on the wire: a block read with PEC is the address,
// the command, the address again, the count, 32 bytes and the PEC.
constexpr size_t kWireReserve = 40;

}  // namespace

// Takes() has already counted a declined event as dropped, so the early return must not be
// followed by Record(), which would count it a second time. When Takes() says yes, Record() does
// its own counting, for example for an event that is heard by the listener but no longer kept.
void ControllerNote(TraceLog& trace, uint64_t time, const char* note, uint32_t value) {
  if (!trace.Takes(TraceKind::Controller)) {
    return;
  }
  TraceEvent event;
  event.time = time;
  event.kind = TraceKind::Controller;
  event.note = note;
  event.value = value;
  trace.Record(event);
}

// The engine works directly on the registers behind `registers`, and holds references to its
// collaborators, so all of them must outlive it. A bus clock of 0 becomes 100000 because
// Duration() divides by it.
WireEngine::WireEngine(SimClock& clock, SmbusBus& bus, TraceLog& trace, HostRegisterFile& registers,
                       const FaultHook& faults, uint32_t busClockHz, bool keepTransactions)
    : clock_(clock),
      bus_(bus),
      trace_(trace),
      regs_(registers.Raw()),
      faults_(faults),
      busClockHz_(busClockHz == 0 ? 100000 : busClockHz),
      keepTransactions_(keepTransactions) {
  if (keepTransactions_) {
    // Room for the transactions of a typical run, so that recording them
    // rarely reallocates.
    history_.reserve(kHistoryReserve);
  } else {
    // A 32-byte block read with PEC puts 37 bytes on the wire, so 40 are enough for it. A target
    // that reports a larger count makes the vector grow.
    last_.wire.reserve(kWireReserve);
  }
}

void WireEngine::PowerOn(uint32_t busClockHz) {
  SetBusClockHz(busClockHz);
  running_ = false;
  hung_ = false;
  waitingByteDone_ = false;
  steps_.clear();
  nextEventTime_ = 0;
  eventTime_ = 0;
  latchedAddress_ = 0;
  latchedCommand_ = 0;
  latchedData0_ = 0;
  latchedData1_ = 0;
  latchedBlockData_ = 0;
  pecEnabled_ = false;
  blockBuffer_ = false;
  restartPending_ = false;
  abortDevice_ = false;
  pendingResult_ = 0;
  pec_ = 0;
  writtenIndex_ = 0;
  transactionCount_ = 0;
  history_.clear();
  // Assigning a fresh record would replace the wire vector and lose its storage, so the vector is
  // taken out first, emptied and put back.
  std::vector<uint8_t> wire = std::move(last_.wire);
  wire.clear();
  last_ = TransactionRecord{};
  last_.wire = std::move(wire);
}

void WireEngine::ByteTaken() {
  if (waitingByteDone_ && running_) {
    // Software has taken (or given) the byte: the transfer goes on.
    waitingByteDone_ = false;
    // The next step is timed from the moment software reacted, not from when ByteDone was set. At
    // 100 kHz, a byte done at 1000 us and taken at 1500 us puts the next byte's completion at 1590
    // us. With the old time kept, that byte could already be due.
    eventTime_ = clock_.Now();
    ScheduleFront();
  }
}

// A waiting or hung transaction still has running_ set, so it can be killed too. The present time
// goes into eventTime_ because Finish() stamps the record and the note with it.
bool WireEngine::Kill() {
  eventTime_ = clock_.Now();
  if (!running_) {
    return false;
  }
  bus_.Abort();
  Finish(reg::kFailed, "kill ends the transaction");
  return true;
}

void WireEngine::Reset() {
  if (running_) {
    bus_.Abort();
    eventTime_ = clock_.Now();
    Finish(0, "soft reset aborts the transaction");
  }
}

// The record is created before the refusal checks because Refuse() writes to Record(), which would
// otherwise be the previous transaction's or, with an empty history, none at all. Refused starts
// therefore count as transactions as well.
void WireEngine::Start() {
  transactionCount_++;
  TransactionRecord record;
  record.number = transactionCount_;
  record.protocol = static_cast<uint8_t>(regs_.hostControl & reg::kProtocolField);
  record.addressByte = regs_.hostAddress;
  record.command = regs_.hostCommand;
  record.pec = (regs_.auxControl & reg::kAppendPec) != 0;
  record.blockBuffer = (regs_.auxControl & reg::kBlockBuffer) != 0;
  record.startTime = clock_.Now();
  if (keepTransactions_) {
    record.wire.reserve(kWireReserve);
    history_.push_back(std::move(record));
  } else {
    // The one record takes the new transaction, keeping its wire's storage.
    record.wire = std::move(last_.wire);
    record.wire.clear();
    last_ = std::move(record);
  }
  eventTime_ = clock_.Now();

  // Here the protocol field is shifted down to compare with the protocol codes, while the record
  // keeps it in place: 0x14 in the record is code 5 here.
  const uint8_t protocol = static_cast<uint8_t>((regs_.hostControl & reg::kProtocolField) >> reg::kProtocolShift);
  if ((regs_.hostControl & reg::kKill) != 0) {
    Refuse("start refused: the kill bit is set");
    return;
  }
  if ((regs_.hostStatus & reg::kErrorBits) != 0) {
    Refuse("start refused: an error bit is still set");
    return;
  }
  if (protocol > reg::kProtocolBlock) {
    Refuse("start refused: unknown protocol");
    return;
  }
  // The BlockWrite step indexes the block buffer without a check of its own, so the count must lie
  // within 1 and the buffer's size before anything is planned. A read's count comes from the
  // target later, and is bounded where the bytes are stored.
  if (protocol == reg::kProtocolBlock && Record().blockBuffer && (regs_.hostAddress & 1) == 0 &&
      (regs_.hostData0 == 0 || regs_.hostData0 > regs_.blockBuffer.size())) {
    Refuse("start refused: block count does not fit the buffer");
    return;
  }
  Note(clock_.Now(), "start", regs_.hostControl);
  // Steps run later, when software may have rewritten these registers or a read may have replaced
  // HostData0, so the plan and the bytes sent use these copies. Block buffer contents, and the
  // bytes after the first in a byte-by-byte write, are still read live.
  latchedAddress_ = regs_.hostAddress;
  latchedCommand_ = regs_.hostCommand;
  latchedData0_ = regs_.hostData0;
  latchedData1_ = regs_.hostData1;
  latchedBlockData_ = regs_.hostBlockData;
  pecEnabled_ = Record().pec;
  blockBuffer_ = Record().blockBuffer;
  pec_ = 0;
  writtenIndex_ = 0;
  pendingResult_ = 0;
  abortDevice_ = false;
  restartPending_ = false;
  hung_ = false;
  waitingByteDone_ = false;
  running_ = true;
  // The plan must exist before ScheduleFront(), which times its first step from the eventTime_ set
  // above. At 100 kHz the start condition completes 10 us after this call.
  Plan(protocol);
  ScheduleFront();
}

// The engine never enters the running state here, so CatchUp() has nothing to run. The recorded
// result is taken from the whole status register under the mask, so it can include bits set
// earlier; Finish() records just the bits it is given.
void WireEngine::Refuse(const char* note) {
  regs_.hostStatus |= reg::kFailed;
  Record().finished = true;
  Record().result = regs_.hostStatus & reg::kWriteOneToClear;
  Record().endTime = clock_.Now();
  Note(clock_.Now(), note, regs_.hostStatus);
}

void WireEngine::Plan(uint8_t protocol) {
  const bool read = (latchedAddress_ & 1) != 0;
  steps_.clear();
  steps_.push_back({StepKind::Start});
  switch (protocol) {
    case reg::kProtocolQuick:  // the address byte alone carries the bit
      steps_.push_back({read ? StepKind::AddressRead : StepKind::AddressWrite});
      break;
    case reg::kProtocolByte:
      // A byte read has no command phase: the address is followed directly by the data. A byte
      // write sends the command register as its one data byte.
      if (read) {
        steps_.push_back({StepKind::AddressRead});
        steps_.push_back({StepKind::ReadData0});
      } else {
        steps_.push_back({StepKind::AddressWrite});
        steps_.push_back({StepKind::Command});
      }
      break;
    case reg::kProtocolByteData:
    case reg::kProtocolWordData:
      // Even a read begins with the write form of the address, since the command has to reach the
      // target first. The repeated start then turns the direction round.
      steps_.push_back({StepKind::AddressWrite});
      steps_.push_back({StepKind::Command});
      if (read) {
        steps_.push_back({StepKind::Restart});
        steps_.push_back({StepKind::AddressRead});
        steps_.push_back({StepKind::ReadData0});
        if (protocol == reg::kProtocolWordData) {
          steps_.push_back({StepKind::ReadData1});
        }
      } else {
        steps_.push_back({StepKind::Data0});
        if (protocol == reg::kProtocolWordData) {
          steps_.push_back({StepKind::Data1});
        }
      }
      break;
    case reg::kProtocolProcessCall:  // a word out, a word back
      steps_.push_back({StepKind::AddressWrite});
      steps_.push_back({StepKind::Command});
      steps_.push_back({StepKind::Data0});
      steps_.push_back({StepKind::Data1});
      steps_.push_back({StepKind::Restart});
      steps_.push_back({StepKind::AddressRead});
      steps_.push_back({StepKind::ReadData0});
      steps_.push_back({StepKind::ReadData1});
      break;
    case reg::kProtocolBlock:
      steps_.push_back({StepKind::AddressWrite});
      steps_.push_back({StepKind::Command});
      if (read) {
        steps_.push_back({StepKind::Restart});
        steps_.push_back({StepKind::AddressRead});
        steps_.push_back({StepKind::ReadCount});
        return;  // the rest is planned once the count is known
      }
      steps_.push_back({StepKind::Count});
      // With a count of 0, which Start() lets through in byte-by-byte mode, no data step is
      // planned and ByteDone is never raised.
      for (unsigned i = 0; i < latchedData0_; i++) {
        steps_.push_back({StepKind::BlockWrite, static_cast<uint8_t>(i)});
      }
      break;
    default: break;
  }
  // Quick commands carry no PEC.
  PlanEnd(read || protocol == reg::kProtocolProcessCall, pecEnabled_ && protocol != reg::kProtocolQuick);
}

// `reading` tells which side sends the PEC. A process call passes true whatever its address bit
// says, because its last bytes come from the target.
void WireEngine::PlanEnd(bool reading, bool withPec) {
  if (withPec) {
    steps_.push_back({reading ? StepKind::ReadPec : StepKind::WritePec});
  }
  steps_.push_back({StepKind::Stop});
}

// Conditions take one bit time, bytes nine including the acknowledge, in microseconds rounded up.
// At 100 kHz that is 10 and 90; at 400 kHz, 2.5 and 22.5 become 3 and 23.
uint64_t WireEngine::Duration(StepKind kind) const {
  const uint64_t bits = (kind == StepKind::Start || kind == StepKind::Restart || kind == StepKind::Stop) ? 1 : 9;
  return (bits * 1'000'000 + busClockHz_ - 1) / busClockHz_;
}

void WireEngine::ScheduleFront() {
  if (!steps_.empty()) {
    nextEventTime_ = eventTime_ + Duration(steps_.front().kind);
  }
}

// One call may run many steps, each stamped with its own completion time rather than the present.
// A quick command started at 0 at 100 kHz, caught up at 200, has its start at 10, address at 100
// and stop at 110. The state is tested again after each step, since a step may finish, hang or
// begin waiting for software.
void WireEngine::CatchUp() {
  const uint64_t now = clock_.Now();
  while (running_ && !hung_ && !waitingByteDone_ && !steps_.empty() && nextEventTime_ <= now) {
    eventTime_ = nextEventTime_;
    RunStep();
    if (running_ && !hung_ && !waitingByteDone_) {
      ScheduleFront();
    }
  }
}

bool WireEngine::IsReadStep(StepKind kind) {
  return kind == StepKind::ReadData0 || kind == StepKind::ReadData1 || kind == StepKind::ReadCount ||
         kind == StepKind::BlockRead || kind == StepKind::ReadPec;
}

// The remaining steps are dropped, but the stop still takes its bit time. The result is held in
// pendingResult_ until the Stop step hands it to Finish().
void WireEngine::EndWithStop(uint8_t result) {
  pendingResult_ = result;
  steps_.clear();
  steps_.push_back({StepKind::Stop});
}

bool WireEngine::WireWrite(uint8_t byte) {
  Record().wire.push_back(byte);
  const bool refused = faults_.RefusesByte(Current(), writtenIndex_);
  bool ack = false;
  if (refused) {
    // The bus is never shown a refused byte, though it is recorded and traced as not acknowledged.
    // This flag makes the Stop step abort the bus instead of stopping it normally.
    abortDevice_ = true;
  } else {
    ack = bus_.Write(byte);
  }
  writtenIndex_++;
  pec_ = PecUpdate(pec_, byte);
  BusEvent(TraceKind::BusWrite, byte, ack);
  if (!ack) {
    EndWithStop(reg::kDeviceError);
  }
  return ack;
}

// The PEC is left to the callers, and `more` is the host's acknowledge: false tells the target
// that this was the last byte.
uint8_t WireEngine::WireRead(bool more) {
  const uint8_t byte = bus_.Read(more);
  Record().wire.push_back(byte);
  BusEvent(TraceKind::BusRead, byte, more);
  return byte;
}

// The hook counts data bytes from 1, the steps from 0. Once hung, the transfer ignores
// ByteTaken(), because waitingByteDone_ stays false; Kill() or Reset() ends it.
void WireEngine::ByteDoneOrHang(uint8_t index) {
  if (faults_.WithholdsByteDone(Current(), static_cast<uint32_t>(index) + 1)) {
    hung_ = true;
    Note(eventTime_, "fault: ByteDone never comes");
    return;
  }
  regs_.hostStatus |= reg::kByteDone;
  waitingByteDone_ = true;
}

bool WireEngine::CollisionAfter(uint8_t index) {
  if (!faults_.CollidesAfter(Current(), static_cast<uint32_t>(index) + 1)) {
    return false;
  }
  // Arbitration lost in the middle of the block: the transaction ends with
  // no stop of ours.
  bus_.Abort();
  Finish(reg::kBusError, "fault: collision during the block");
  return true;
}

void WireEngine::RunStep() {
  // This must be a copy: front() refers to a ring slot, and a push_front() after the pop writes
  // into that same slot.
  const Step step = steps_.front();
  steps_.pop_front();
  switch (step.kind) {
    case StepKind::Start: BusEvent(TraceKind::BusStart); break;
    case StepKind::Restart:
      BusEvent(TraceKind::BusRestart);
      restartPending_ = true;
      break;
    case StepKind::AddressWrite:
    case StepKind::AddressRead: {
      // For an address register of 0xA1, the write phase sends 0xA0 and the phase after the
      // repeated start sends 0xA1.
      const uint8_t byte =
          static_cast<uint8_t>(step.kind == StepKind::AddressRead ? (latchedAddress_ | 1) : (latchedAddress_ & ~1));
      Record().wire.push_back(byte);
      const bool repeated = restartPending_;
      restartPending_ = false;
      // A refused address: the bus sees no device answering there.
      const bool ack = bus_.Address(byte, repeated, faults_.RefusesAddress(Current()));
      pec_ = PecUpdate(pec_, byte);
      BusEvent(TraceKind::BusWrite, byte, ack);
      // The first address is byte 0, so the command is byte 1. A repeated address leaves the index
      // alone.
      if (writtenIndex_ == 0) {
        writtenIndex_ = 1;
      }
      if (!ack) {
        EndWithStop(reg::kDeviceError);
      } else if (!repeated && faults_.HoldsClock(Current())) {
        hung_ = true;
        Note(eventTime_, "fault: the clock is held low; the transaction never completes");
      }
      break;
    }
    case StepKind::Command: WireWrite(latchedCommand_); break;
    case StepKind::Data0: WireWrite(latchedData0_); break;
    case StepKind::Data1: WireWrite(latchedData1_); break;
    case StepKind::Count: WireWrite(latchedData0_); break;
    case StepKind::BlockWrite: {
      // Byte by byte, the first data byte is the one written before the start.
      const uint8_t byte = blockBuffer_      ? regs_.blockBuffer[step.index]
                           : step.index == 0 ? latchedBlockData_
                                             : regs_.hostBlockData;
      if (!WireWrite(byte)) {
        break;
      }
      // Finish() has already run when this is true. Going on to ByteDoneOrHang() would leave a
      // finished transaction waiting for software.
      if (CollisionAfter(step.index)) {
        break;
      }
      if (!blockBuffer_) {
        // With a count of 4 this holds at index 3. The extra request goes ahead of the PEC and
        // stop, and runs after software has cleared the last byte's ByteDone.
        if (step.index + 1u == latchedData0_ && faults_.AsksPastCount(Current())) {
          steps_.push_front({StepKind::ExtraByteRequest});
        }
        ByteDoneOrHang(step.index);
      }
      break;
    }
    case StepKind::ExtraByteRequest:
      // Past its count the controller keeps asking for the next byte and
      // never finishes the block.
      Note(eventTime_, "fault: asks for another byte after the block's count");
      // Requeuing itself keeps the stop out of reach: each cleared ByteDone brings another one
      // nine bit times later, until a kill or reset.
      steps_.push_front({StepKind::ExtraByteRequest});
      regs_.hostStatus |= reg::kByteDone;
      waitingByteDone_ = true;
      break;
    case StepKind::WritePec: WireWrite(pec_); break;
    case StepKind::ReadData0:
      // The current step is already popped, so front() is what follows: another read means
      // acknowledge, a stop means not. In a word read the first byte is acknowledged; in a byte
      // read without PEC it is not.
      regs_.hostData0 = WireRead(IsReadStep(steps_.front().kind));
      pec_ = PecUpdate(pec_, regs_.hostData0);
      break;
    case StepKind::ReadData1:
      regs_.hostData1 = WireRead(IsReadStep(steps_.front().kind));
      pec_ = PecUpdate(pec_, regs_.hostData1);
      break;
    case StepKind::ReadCount: {
      const uint8_t count = WireRead(true);
      pec_ = PecUpdate(pec_, count);
      regs_.hostData0 = count;
      // The queue is empty at this point, so the rest is appended in order. A count of 2 with PEC
      // gives two BlockRead steps, ReadPec and Stop.
      for (unsigned i = 0; i < count; i++) {
        steps_.push_back({StepKind::BlockRead, static_cast<uint8_t>(i)});
      }
      PlanEnd(true, pecEnabled_);
      break;
    }
    case StepKind::BlockRead: {
      const uint8_t byte = WireRead(IsReadStep(steps_.front().kind));
      pec_ = PecUpdate(pec_, byte);
      if (CollisionAfter(step.index)) {
        break;
      }
      if (blockBuffer_) {
        // Bytes past the buffer's end are still read, recorded and included in the PEC, but not
        // stored.
        if (step.index < regs_.blockBuffer.size()) {
          regs_.blockBuffer[step.index] = byte;
        }
      } else {
        regs_.hostBlockData = byte;
        ByteDoneOrHang(step.index);
      }
      break;
    }
    case StepKind::ReadPec: {
      uint8_t byte = bus_.Read(false);
      if (faults_.CorruptsPec(Current())) {
        byte = static_cast<uint8_t>(byte ^ 0xFF);
      }
      Record().wire.push_back(byte);
      BusEvent(TraceKind::BusRead, byte, false);
      if (byte != pec_) {
        regs_.auxStatus |= reg::kCrcError;
        // Stop is already the next step, so setting the pending result is enough to make it end
        // with an error.
        pendingResult_ = reg::kDeviceError;
        Note(eventTime_, "PEC mismatch", pec_);
      }
      break;
    }
    case StepKind::Stop: {
      if (faults_.DeviceErrorWithoutStop(Current())) {
        // The error shows while the controller stays busy with the
        // transaction, which never ends on its own.
        regs_.hostStatus |= reg::kDeviceError;
        hung_ = true;
        Note(eventTime_, "fault: device error after the last byte; HostBusy stays set");
        break;
      }
      BusEvent(TraceKind::BusStop);
      if (abortDevice_) {
        bus_.Abort();
      } else {
        bus_.Stop();
      }
      uint8_t result = pendingResult_ != 0 ? pendingResult_ : reg::kDone;
      const char* note = result == reg::kDone ? "done" : "device error";
      if (result == reg::kDone && faults_.CollidesAtCompletion(Current())) {
        result = reg::kBusError;
        note = "fault: collision at completion";
      }
      Finish(result, note);
      break;
    }
  }
}

// Callers set eventTime_ beforehand. Status bits are added to those already showing, and a record
// that is already finished keeps its first result.
void WireEngine::Finish(uint8_t statusBits, const char* note) {
  running_ = false;
  hung_ = false;
  waitingByteDone_ = false;
  steps_.clear();
  regs_.hostStatus |= statusBits;
  if (transactionCount_ != 0 && !Record().finished) {
    Record().finished = true;
    Record().endTime = eventTime_;
    Record().result = statusBits;
  }
  Note(eventTime_, note, statusBits);
}

void WireEngine::BusEvent(TraceKind kind, uint8_t value, bool ok) {
  if (!trace_.Takes(kind)) {
    return;
  }
  TraceEvent event;
  event.time = eventTime_;
  event.kind = kind;
  event.value = value;
  event.ok = ok;
  trace_.Record(event);
}

}  // namespace smbus::sim
