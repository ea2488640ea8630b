// The SMBus host controller model: register semantics, the transaction
// engine that runs a protocol's steps on the bus at the bus clock, and the
// fault hooks.
#include "sim/SmbusHostController.h"

#include "sim/Crc.h"

#include <utility>

namespace smbus_sim {

namespace {

constexpr uint8_t kWriteOneToClear = reg::Done | reg::DeviceError | reg::BusError | reg::Failed | reg::ByteDone;
constexpr uint8_t kErrorBits = reg::DeviceError | reg::BusError | reg::Failed;
constexpr size_t kHistoryReserve = 64;
// The longest transaction on the wire: a block read with PEC is the address,
// the command, the address again, the count, 32 bytes and the PEC.
constexpr size_t kWireReserve = 40;

}  // namespace

const char* HostRegisterName(uint8_t offset) {
  switch (offset) {
    case reg::HostStatus: return "HostStatus";
    case reg::HostControl: return "HostControl";
    case reg::HostCommand: return "HostCommand";
    case reg::HostAddress: return "HostAddress";
    case reg::HostData0: return "HostData0";
    case reg::HostData1: return "HostData1";
    case reg::HostBlockData: return "HostBlockData";
    case reg::AuxStatus: return "AuxStatus";
    case reg::AuxControl: return "AuxControl";
    default: return nullptr;
  }
}

SmbusHostController::SmbusHostController(SimClock& clock, SmbusBus& bus, TraceLog& trace, uint32_t busClockHz)
    : clock_(clock), bus_(bus), trace_(trace), busClockHz_(busClockHz == 0 ? 100000 : busClockHz) {
  // Room for the transactions of a typical run, so that recording them
  // rarely reallocates (the fuzzer makes hundreds of thousands of runs).
  history_.reserve(kHistoryReserve);
}

// ---- software side ---------------------------------------------------------

uint8_t SmbusHostController::PeekStatus() const {
  return static_cast<uint8_t>((regs_.hostStatus & ~reg::HostBusy) | (Busy() ? reg::HostBusy : 0));
}

bool SmbusHostController::Busy() const { return running_ || agent_.Busy(); }

void SmbusHostController::SyncBusy() { regs_.hostStatus = PeekStatus(); }

uint8_t SmbusHostController::Read(uint8_t offset) {
  CatchUp();
  switch (offset) {
    case reg::HostStatus: {
      UpdateOtherAgents();
      uint8_t value = PeekStatus();
      if (firstStatusRead_) {
        value = static_cast<uint8_t>((value & reg::InUse) | reg::HostBusy);
        firstStatusRead_ = false;
      }
      // The semaphore: whoever reads it free now owns it.
      regs_.hostStatus |= reg::InUse;
      return value;
    }
    case reg::HostControl: regs_.blockIndex = 0; return static_cast<uint8_t>(regs_.hostControl & ~reg::Start);
    case reg::HostCommand: return regs_.hostCommand;
    case reg::HostAddress: return regs_.hostAddress;
    case reg::HostData0: return regs_.hostData0;
    case reg::HostData1: return regs_.hostData1;
    case reg::HostBlockData:
      if ((regs_.auxControl & reg::BlockBuffer) != 0) {
        const uint8_t value = regs_.blockBuffer[regs_.blockIndex];
        regs_.blockIndex = static_cast<uint8_t>((regs_.blockIndex + 1) % regs_.blockBuffer.size());
        return value;
      }
      return regs_.hostBlockData;
    case reg::AuxStatus: return regs_.auxStatus;
    case reg::AuxControl: return regs_.auxControl;
    default: return 0x00;
  }
}

void SmbusHostController::Write(uint8_t offset, uint8_t value) {
  CatchUp();
  switch (offset) {
    case reg::HostStatus: {
      UpdateOtherAgents();
      regs_.hostStatus &= static_cast<uint8_t>(~(value & kWriteOneToClear));
      if ((value & reg::InUse) != 0) {
        regs_.hostStatus &= static_cast<uint8_t>(~reg::InUse);
      }
      if ((value & reg::ByteDone) != 0 && waitingByteDone_ && running_) {
        // Software has taken (or given) the byte: the transfer goes on.
        waitingByteDone_ = false;
        eventTime_ = clock_.Now();
        ScheduleFront();
      }
      UpdateOtherAgents();
      break;
    }
    case reg::HostControl: {
      const bool kill = (value & reg::Kill) != 0 && (regs_.hostControl & reg::Kill) == 0;
      regs_.hostControl = value;
      if (kill) {
        KillTransaction();
      }
      if ((value & reg::Start) != 0) {
        StartTransaction();
      }
      break;
    }
    case reg::HostCommand: regs_.hostCommand = value; break;
    case reg::HostAddress: regs_.hostAddress = value; break;
    case reg::HostData0: regs_.hostData0 = value; break;
    case reg::HostData1: regs_.hostData1 = value; break;
    case reg::HostBlockData:
      if ((regs_.auxControl & reg::BlockBuffer) != 0) {
        regs_.blockBuffer[regs_.blockIndex] = value;
        regs_.blockIndex = static_cast<uint8_t>((regs_.blockIndex + 1) % regs_.blockBuffer.size());
      } else {
        regs_.hostBlockData = value;
      }
      break;
    case reg::AuxStatus: regs_.auxStatus &= static_cast<uint8_t>(~(value & reg::CrcError)); break;
    case reg::AuxControl: regs_.auxControl = static_cast<uint8_t>(value & (reg::AppendPec | reg::BlockBuffer)); break;
    default: break;
  }
}

void SmbusHostController::SoftReset() {
  CatchUp();
  if (running_) {
    bus_.Abort();
    eventTime_ = clock_.Now();
    Finish(0, "soft reset aborts the transaction");
  }
  agent_.EndTransaction(clock_.Now(), nullptr);
  firstStatusRead_ = false;
  regs_.hostStatus &= reg::InUse;
  regs_.auxStatus = 0;
  regs_.blockIndex = 0;
  SyncBusy();
  Note(clock_.Now(), "soft reset");
}

void SmbusHostController::KillTransaction() {
  eventTime_ = clock_.Now();
  firstStatusRead_ = false;
  agent_.EndTransaction(clock_.Now(), "kill ends another agent's transaction");
  if (running_) {
    bus_.Abort();
    Finish(reg::Failed, "kill ends the transaction");
    return;
  }
  regs_.hostStatus |= reg::Failed;
  SyncBusy();
  Note(clock_.Now(), "kill with no transaction running", regs_.hostStatus);
}

// ---- other agents ----------------------------------------------------------

void SmbusHostController::ReleaseOtherAgent() {
  agent_.Release(clock_.Now(), regs_.hostStatus);
  SyncBusy();
}

void SmbusHostController::UpdateOtherAgents() {
  // Called on every access and stall: nothing to do while no fault of
  // another agent is scheduled and no other agent holds the controller.
  if (agentFaults_ == 0 && !agent_.HoldsInUse() && !agent_.Busy()) {
    SyncBusy();
    return;
  }
  const uint64_t now = clock_.Now();
  const uint32_t next = transactionCount_ + 1;
  for (size_t i = 0; i < faults_.size() && !running_; i++) {
    const FaultPlan& plan = faults_[i];
    if ((plan.kind != FaultKind::InUse && plan.kind != FaultKind::Busy) || !plan.Covers(next) || armedFor_[i] >= next) {
      continue;
    }
    armedFor_[i] = next;
    if (plan.kind == FaultKind::InUse) {
      agent_.TakeInUse(now, plan.durationUs);
    } else {
      agent_.StartTransaction(now, plan.durationUs);
    }
  }
  agent_.Update(now, regs_.hostStatus);
  SyncBusy();
}

bool SmbusHostController::ActiveFault(FaultKind kind, uint32_t transaction, const FaultPlan** plan) const {
  for (const FaultPlan& candidate : faults_) {
    if (candidate.kind == kind && candidate.Covers(transaction)) {
      if (plan != nullptr) {
        *plan = &candidate;
      }
      return true;
    }
  }
  return false;
}

bool SmbusHostController::FaultAtByte(FaultKind kind, uint32_t byte) const {
  for (const FaultPlan& candidate : faults_) {
    if (candidate.kind == kind && candidate.Covers(transactionCount_) && candidate.byte == byte) {
      return true;
    }
  }
  return false;
}

// ---- the transaction engine ------------------------------------------------

void SmbusHostController::StartTransaction() {
  UpdateOtherAgents();
  if (Busy()) {
    Note(clock_.Now(), "start ignored: controller busy");
    return;
  }
  transactionCount_++;
  TransactionRecord record;
  record.number = transactionCount_;
  record.protocol = static_cast<uint8_t>(regs_.hostControl & reg::ProtocolField);
  record.addressByte = regs_.hostAddress;
  record.command = regs_.hostCommand;
  record.pec = (regs_.auxControl & reg::AppendPec) != 0;
  record.blockBuffer = (regs_.auxControl & reg::BlockBuffer) != 0;
  record.startTime = clock_.Now();
  record.wire.reserve(kWireReserve);
  history_.push_back(std::move(record));
  firstStatusRead_ = true;
  eventTime_ = clock_.Now();

  const uint8_t protocol = static_cast<uint8_t>((regs_.hostControl & reg::ProtocolField) >> reg::ProtocolShift);
  if ((regs_.hostControl & reg::Kill) != 0) {
    Refuse("start refused: the kill bit is set");
    return;
  }
  if ((regs_.hostStatus & kErrorBits) != 0) {
    Refuse("start refused: an error bit is still set");
    return;
  }
  if (protocol > reg::ProtocolBlock) {
    Refuse("start refused: unknown protocol");
    return;
  }
  if (protocol == reg::ProtocolBlock && history_.back().blockBuffer && (regs_.hostAddress & 1) == 0 &&
      (regs_.hostData0 == 0 || regs_.hostData0 > regs_.blockBuffer.size())) {
    Refuse("start refused: block count does not fit the buffer");
    return;
  }
  Note(clock_.Now(), "start", regs_.hostControl);
  latchedAddress_ = regs_.hostAddress;
  latchedCommand_ = regs_.hostCommand;
  latchedData0_ = regs_.hostData0;
  latchedData1_ = regs_.hostData1;
  latchedBlockData_ = regs_.hostBlockData;
  pecEnabled_ = history_.back().pec;
  blockBuffer_ = history_.back().blockBuffer;
  pec_ = 0;
  writtenIndex_ = 0;
  pendingResult_ = 0;
  abortDevice_ = false;
  restartPending_ = false;
  hung_ = false;
  waitingByteDone_ = false;
  running_ = true;
  Plan(protocol);
  SyncBusy();
  ScheduleFront();
}

void SmbusHostController::Refuse(const char* note) {
  regs_.hostStatus |= reg::Failed;
  history_.back().finished = true;
  history_.back().result = regs_.hostStatus & kWriteOneToClear;
  history_.back().endTime = clock_.Now();
  Note(clock_.Now(), note, regs_.hostStatus);
}

void SmbusHostController::Plan(uint8_t protocol) {
  const bool read = (latchedAddress_ & 1) != 0;
  steps_.clear();
  steps_.push_back({StepKind::Start});
  switch (protocol) {
    case reg::ProtocolQuick:  // the address byte alone carries the bit
      steps_.push_back({read ? StepKind::AddressRead : StepKind::AddressWrite});
      break;
    case reg::ProtocolByte:
      if (read) {
        steps_.push_back({StepKind::AddressRead});
        steps_.push_back({StepKind::ReadData0});
      } else {
        steps_.push_back({StepKind::AddressWrite});
        steps_.push_back({StepKind::Command});
      }
      break;
    case reg::ProtocolByteData:
    case reg::ProtocolWordData:
      steps_.push_back({StepKind::AddressWrite});
      steps_.push_back({StepKind::Command});
      if (read) {
        steps_.push_back({StepKind::Restart});
        steps_.push_back({StepKind::AddressRead});
        steps_.push_back({StepKind::ReadData0});
        if (protocol == reg::ProtocolWordData) {
          steps_.push_back({StepKind::ReadData1});
        }
      } else {
        steps_.push_back({StepKind::Data0});
        if (protocol == reg::ProtocolWordData) {
          steps_.push_back({StepKind::Data1});
        }
      }
      break;
    case reg::ProtocolProcessCall:  // a word out, a word back
      steps_.push_back({StepKind::AddressWrite});
      steps_.push_back({StepKind::Command});
      steps_.push_back({StepKind::Data0});
      steps_.push_back({StepKind::Data1});
      steps_.push_back({StepKind::Restart});
      steps_.push_back({StepKind::AddressRead});
      steps_.push_back({StepKind::ReadData0});
      steps_.push_back({StepKind::ReadData1});
      break;
    case reg::ProtocolBlock:
      steps_.push_back({StepKind::AddressWrite});
      steps_.push_back({StepKind::Command});
      if (read) {
        steps_.push_back({StepKind::Restart});
        steps_.push_back({StepKind::AddressRead});
        steps_.push_back({StepKind::ReadCount});
        return;  // the rest is planned once the count is known
      }
      steps_.push_back({StepKind::Count});
      for (unsigned i = 0; i < latchedData0_; i++) {
        steps_.push_back({StepKind::BlockWrite, static_cast<uint8_t>(i)});
      }
      break;
    default: break;
  }
  // Quick commands carry no PEC.
  PlanEnd(read || protocol == reg::ProtocolProcessCall, pecEnabled_ && protocol != reg::ProtocolQuick);
}

void SmbusHostController::PlanEnd(bool reading, bool withPec) {
  if (withPec) {
    steps_.push_back({reading ? StepKind::ReadPec : StepKind::WritePec});
  }
  steps_.push_back({StepKind::Stop});
}

uint64_t SmbusHostController::Duration(StepKind kind) const {
  const uint64_t bits = (kind == StepKind::Start || kind == StepKind::Restart || kind == StepKind::Stop) ? 1 : 9;
  return (bits * 1'000'000 + busClockHz_ - 1) / busClockHz_;
}

void SmbusHostController::ScheduleFront() {
  if (!steps_.empty()) {
    nextEventTime_ = eventTime_ + Duration(steps_.front().kind);
  }
}

void SmbusHostController::CatchUp() {
  const uint64_t now = clock_.Now();
  while (running_ && !hung_ && !waitingByteDone_ && !steps_.empty() && nextEventTime_ <= now) {
    eventTime_ = nextEventTime_;
    RunStep();
    if (running_ && !hung_ && !waitingByteDone_) {
      ScheduleFront();
    }
  }
}

bool SmbusHostController::IsReadStep(StepKind kind) {
  return kind == StepKind::ReadData0 || kind == StepKind::ReadData1 || kind == StepKind::ReadCount ||
         kind == StepKind::BlockRead || kind == StepKind::ReadPec;
}

void SmbusHostController::EndWithStop(uint8_t result) {
  pendingResult_ = result;
  steps_.clear();
  steps_.push_back({StepKind::Stop});
}

bool SmbusHostController::WireWrite(uint8_t byte) {
  history_.back().wire.push_back(byte);
  const bool refused = FaultAtByte(FaultKind::Nack, writtenIndex_);
  bool ack = false;
  if (refused) {
    abortDevice_ = true;
  } else {
    ack = bus_.Write(byte);
  }
  writtenIndex_++;
  pec_ = PecUpdate(pec_, byte);
  BusEvent(TraceKind::BusWrite, byte, ack);
  if (!ack) {
    EndWithStop(reg::DeviceError);
  }
  return ack;
}

uint8_t SmbusHostController::WireRead(bool more) {
  const uint8_t byte = bus_.Read(more);
  history_.back().wire.push_back(byte);
  BusEvent(TraceKind::BusRead, byte, more);
  return byte;
}

void SmbusHostController::ByteDoneOrHang(uint8_t index) {
  if (FaultAtByte(FaultKind::NoByteDone, static_cast<uint32_t>(index) + 1)) {
    hung_ = true;
    Note(eventTime_, "fault: ByteDone never comes");
    return;
  }
  regs_.hostStatus |= reg::ByteDone;
  waitingByteDone_ = true;
}

bool SmbusHostController::CollisionAfter(uint8_t index) {
  if (!FaultAtByte(FaultKind::BusError, static_cast<uint32_t>(index) + 1)) {
    return false;
  }
  // Arbitration lost in the middle of the block: the transaction ends with
  // no stop of ours.
  bus_.Abort();
  Finish(reg::BusError, "fault: collision during the block");
  return true;
}

void SmbusHostController::RunStep() {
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
      const uint8_t byte =
          static_cast<uint8_t>(step.kind == StepKind::AddressRead ? (latchedAddress_ | 1) : (latchedAddress_ & ~1));
      history_.back().wire.push_back(byte);
      const bool repeated = restartPending_;
      restartPending_ = false;
      bool ack = bus_.Address(byte, repeated);
      if (ack && FaultAtByte(FaultKind::Nack, 0)) {
        ack = false;
        bus_.Abort();
      }
      pec_ = PecUpdate(pec_, byte);
      BusEvent(TraceKind::BusWrite, byte, ack);
      if (writtenIndex_ == 0) {
        writtenIndex_ = 1;
      }
      if (!ack) {
        EndWithStop(reg::DeviceError);
      } else if (!repeated && ActiveFault(FaultKind::Hang, transactionCount_)) {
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
      if (CollisionAfter(step.index)) {
        break;
      }
      if (!blockBuffer_) {
        if (step.index + 1u == latchedData0_ && ActiveFault(FaultKind::EndlessBlock, transactionCount_)) {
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
      steps_.push_front({StepKind::ExtraByteRequest});
      regs_.hostStatus |= reg::ByteDone;
      waitingByteDone_ = true;
      break;
    case StepKind::WritePec: WireWrite(pec_); break;
    case StepKind::ReadData0:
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
      if (ActiveFault(FaultKind::BadPec, transactionCount_)) {
        byte = static_cast<uint8_t>(byte ^ 0xFF);
      }
      history_.back().wire.push_back(byte);
      BusEvent(TraceKind::BusRead, byte, false);
      if (byte != pec_) {
        regs_.auxStatus |= reg::CrcError;
        pendingResult_ = reg::DeviceError;
        Note(eventTime_, "PEC mismatch", pec_);
      }
      break;
    }
    case StepKind::Stop: {
      if (ActiveFault(FaultKind::LateDeviceError, transactionCount_)) {
        // The error shows while the controller stays busy with the
        // transaction, which never ends on its own.
        regs_.hostStatus |= reg::DeviceError;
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
      uint8_t result = pendingResult_ != 0 ? pendingResult_ : reg::Done;
      const char* note = result == reg::Done ? "done" : "device error";
      if (result == reg::Done && FaultAtByte(FaultKind::BusError, 0)) {
        result = reg::BusError;
        note = "fault: collision at completion";
      }
      Finish(result, note);
      break;
    }
  }
}

void SmbusHostController::Finish(uint8_t statusBits, const char* note) {
  running_ = false;
  hung_ = false;
  waitingByteDone_ = false;
  steps_.clear();
  regs_.hostStatus |= statusBits;
  SyncBusy();
  if (!history_.empty() && !history_.back().finished) {
    history_.back().finished = true;
    history_.back().endTime = eventTime_;
    history_.back().result = statusBits;
  }
  Note(eventTime_, note, statusBits);
}

void SmbusHostController::Note(uint64_t time, const char* note, uint32_t value) {
  TraceEvent event;
  event.time = time;
  event.kind = TraceKind::Controller;
  event.note = note;
  event.value = value;
  trace_.Record(event);
}

void SmbusHostController::BusEvent(TraceKind kind, uint8_t value, bool ok) {
  TraceEvent event;
  event.time = eventTime_;
  event.kind = kind;
  event.value = value;
  event.ok = ok;
  trace_.Record(event);
}

}  // namespace smbus_sim
