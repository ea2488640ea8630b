// The checks made after every Execute call of the fuzz harness.
//
// The log is read the way the controller sees the call: the ready check is
// the first HostStatus read, a start is a HostControl write with the Start
// bit, a wait is a run of HostStatus reads each followed by one stall, and the
// clean-up is the closing AuxControl, HostStatus := 0xFF, AuxStatus := 0x01.
// A kill is HostControl := Kill, a wait for HostBusy clear with Failed set,
// and HostControl := 0.
#include "tests/fuzz/ExecuteOracle.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "controller/HostRegisters.h"
#include "hostlib/EfiNames.h"

namespace smbus::test {

namespace {

using namespace SmbusHc;
using Kind = Access::Kind;

constexpr UINTN kWaitBudgetMicroseconds = 1000000;
constexpr size_t kMaxAttempts = 20;
constexpr UINTN kMaxBlock = 32;

bool IsRead(const Access& a, uint8_t offset) { return a.kind == Kind::In && a.offset == offset; }
bool IsWrite(const Access& a, uint8_t offset) { return a.kind == Kind::Out && a.offset == offset; }
bool IsWrite(const Access& a, uint8_t offset, uint8_t value) { return IsWrite(a, offset) && a.value == value; }

// Bytes the byte, word and process-call operations move (their length rule).
UINTN NeededLength(uint32_t operation) {
  switch (operation) {
    case EfiSmbusReceiveByte:
    case EfiSmbusSendByte:
    case EfiSmbusReadByte:
    case EfiSmbusWriteByte: return 1;
    case EfiSmbusReadWord:
    case EfiSmbusWriteWord:
    case EfiSmbusProcessCall: return 2;
    default: return 0;
  }
}

bool IsQuick(uint32_t operation) { return operation == EfiSmbusQuickRead || operation == EfiSmbusQuickWrite; }

std::string Format(const char* format, unsigned long long a = 0, unsigned long long b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The value of the last read (kind In) or write (Out) of a register, if the
// call made one.
std::optional<uint8_t> LastValue(std::span<const Access> log, Kind kind, uint8_t offset) {
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->kind == kind && it->offset == offset) {
      return it->value;
    }
  }
  return std::nullopt;
}
std::optional<uint8_t> LastRead(std::span<const Access> log, uint8_t offset) {
  return LastValue(log, Kind::In, offset);
}
std::optional<uint8_t> LastWrite(std::span<const Access> log, uint8_t offset) {
  return LastValue(log, Kind::Out, offset);
}

bool IsStart(const Access& a) { return IsWrite(a, HostControl) && (a.value & Start) != 0; }
bool IsKill(const Access& a) { return IsWrite(a, HostControl) && (a.value & Kill) != 0; }

// Where the call's last start is in the log (log.size() when none).
size_t LastStart(std::span<const Access> log) {
  for (size_t i = log.size(); i-- > 0;) {
    if (IsStart(log[i])) {
      return i;
    }
  }
  return log.size();
}

// The first kill after `from` (log.size() when none).
size_t KillAfter(std::span<const Access> log, size_t from) {
  for (size_t i = from; i < log.size(); i++) {
    if (IsKill(log[i])) {
      return i;
    }
  }
  return log.size();
}

// Stalls follow only a status poll that showed none of the wait bits, each
// for the Resolution, and no wait polls more than its budget. Sets
// `waitRanOut` when some wait used its whole budget.
std::string CheckWaits(const CallRecord& call, bool& waitRanOut) {
  const UINTN resolution = call.resolution != 0 ? call.resolution : 1;
  const UINTN polls = kWaitBudgetMicroseconds / resolution;
  const auto& log = call.log;
  // Only a block write has two waits back to back: a stream wait that ran
  // out is followed at once by the completion wait.
  const size_t maxChained = call.operation == EfiSmbusWriteBlock ? 2 : 1;
  UINTN run = 0;
  size_t fullRuns = 0;
  waitRanOut = polls == 0;
  bool killing = false;  // inside a kill: its wait ends on Failed with HostBusy clear
  for (size_t i = 0; i < log.size(); i++) {
    const Access& a = log[i];
    if (IsWrite(a, HostControl)) {
      killing = (a.value & Kill) != 0;
    }
    // A wait that ran out hands over to the module's next step: a write, or
    // (a block write's stream wait) the completion wait's first poll.
    if (fullRuns == maxChained && run == 0 && a.kind != Kind::Out) {
      return Format("a status wait polled beyond its budget of %llu polls", polls);
    }
    if (a.kind == Kind::Stall) {
      const bool ended = i > 0 && (killing ? (log[i - 1].value & (HostBusy | Failed)) == Failed
                                           : (log[i - 1].value & WaitStatusMask) != 0);
      if (i == 0 || !IsRead(log[i - 1], HostStatus) || ended) {
        return Format("access #%llu: a stall that does not follow a status poll showing no wait bit", i);
      }
      if (a.micros != resolution) {
        return Format("a stall of %llu us with a Resolution of %llu", a.micros, call.resolution);
      }
      run++;
      if (run == polls) {
        // This wait has run out; what follows starts afresh.
        waitRanOut = true;
        fullRuns++;
        run = 0;
      }
      continue;
    }
    if (IsRead(a, HostStatus)) {
      continue;
    }
    // Any other access ends the run of waits.
    run = 0;
    fullRuns = 0;
  }
  return {};
}

// Whether the last wait of the log is a block write's final wait, the one
// of its results step: the completion poll, HostStatus := ByteDone, then the
// wait. (A wait of the stream follows a HostBlockData write instead.) It
// comes only after a completion that succeeded.
bool EndsInFinalWait(std::span<const Access> log) {
  size_t i = log.size();
  while (i > 0 && !IsRead(log[i - 1], HostStatus)) {
    i--;
  }
  const size_t lastPoll = i;
  while (i > 0 && (IsRead(log[i - 1], HostStatus) || log[i - 1].kind == Kind::Stall)) {
    i--;
  }
  return i >= 2 && i < lastPoll && IsWrite(log[i - 1], HostStatus, ByteDone) && IsRead(log[i - 2], HostStatus);
}

std::string CheckAttemptsAndReset(const CallRecord& call, bool cleanedUp) {
  const auto& log = call.log;
  size_t starts = 0;
  size_t resets = 0;
  size_t lastStart = 0;
  size_t resetAt = 0;
  bool completionBusError = false;
  for (size_t i = 0; i < log.size(); i++) {
    if (IsWrite(log[i], HostControl) && (log[i].value & Start) != 0) {
      starts++;
      lastStart = i;
    }
    if (log[i].kind == Kind::Reset) {
      resets++;
      resetAt = i;
    }
    // A bus error seen at completion: 0x08, then 0xFF to HostStatus, then
    // AuxStatus cleared.
    if (i + 2 < log.size() && IsWrite(log[i], HostStatus, BusError) &&
        IsWrite(log[i + 1], HostStatus, ClearAllStatus) && IsWrite(log[i + 2], AuxStatus, CrcError)) {
      completionBusError = true;
    }
  }
  if (starts > kMaxAttempts) {
    return Format("%llu attempts started in one call (at most %llu)", starts, kMaxAttempts);
  }
  if (resets > 1) {
    return Format("ResetSystem called %llu times in one call", resets);
  }
  // The status the last wait ended on, before the reset, a kill or the
  // clean-up.
  const size_t end = std::min(resets == 1 ? resetAt : log.size(), KillAfter(log, lastStart));
  const auto lastPoll = LastRead(log.first(end), HostStatus);
  const bool lastAttemptCounted = lastPoll && (*lastPoll & WaitStatusMask) != 0 && (*lastPoll & DeviceError) == 0;
  if (resets == 1) {
    if (starts != kMaxAttempts || !completionBusError || !lastAttemptCounted || resetAt < lastStart) {
      return Format("ResetSystem after %llu started attempts, not after twenty counted failing ones", starts);
    }
    // After the reset: the kill of a transaction still running, if any, then
    // the clean-up.
    size_t tail = resetAt + 1;
    if (tail < log.size() && IsKill(log[tail])) {
      while (++tail < log.size() && !IsWrite(log[tail], HostControl)) {
      }
      tail++;
    }
    // A block write's last attempt may end on an error its stream left (a
    // stream wait that ran out, a device error in the stream) after a clean
    // completion; every other reset follows a bus error at completion.
    const bool streamStatus =
        call.operation == EfiSmbusWriteBlock && (call.status == EFI_TIMEOUT || call.status == EFI_CRC_ERROR);
    if ((call.status != EFI_DEVICE_ERROR && !streamStatus) || !cleanedUp || log.size() - tail != 3) {
      return "ResetSystem returned and the call did not end with the clean-up and EFI_DEVICE_ERROR";
    }
  } else if (starts == kMaxAttempts && call.status == EFI_DEVICE_ERROR && lastPoll &&
             (*lastPoll & (BusError | DeviceError)) == BusError &&
             !(call.operation == EfiSmbusWriteBlock && EndsInFinalWait(log.first(end)))) {
    // (A bus error in a block write's final wait ends the call without a
    // retry or a reset, whatever the count: its completion was clean.)
    return "twenty attempts ended in bus errors and the platform was not reset";
  }
  return {};
}

// No false success and no transaction of its own left running: a failing
// call whose last wait left the controller possibly still running its
// transaction (the wait ran out, HostBusy set, or neither Done nor an error)
// stops it with the kill bit and clears the bit again before the clean-up; a
// successful call kills nothing, and a block write succeeds only on Done.
std::string CheckKill(const CallRecord& call, bool cleanedUp) {
  const auto& log = call.log;
  bool started = false;
  for (size_t i = 0; i < log.size(); i++) {
    started = started || IsStart(log[i]);
    if (!IsKill(log[i])) {
      continue;
    }
    if (!started) {
      return Format("access #%llu: the kill bit set before the call started anything", i);
    }
    size_t next = i + 1;
    while (next < log.size() && !IsWrite(log[next], HostControl)) {
      next++;
    }
    if (next == log.size() || log[next].value != 0x00) {
      return Format("access #%llu: the kill bit is not cleared again", i);
    }
  }
  const size_t lastStart = LastStart(log);
  if (!cleanedUp || lastStart == log.size()) {
    return {};
  }
  // The status the last wait of the last attempt ended on: its last
  // HostStatus read before the kill or the clean-up.
  const size_t killAt = KillAfter(log, lastStart);
  const size_t waitEnd = std::min(killAt, log.size() - 3);
  const std::optional<uint8_t> last =
      waitEnd > lastStart ? LastRead(log.subspan(lastStart, waitEnd - lastStart), HostStatus) : std::nullopt;
  // A bus error ends a transaction; Done or DeviceError do when HostBusy is
  // clear.
  const bool running =
      !last || ((*last & BusError) == 0 && ((*last & HostBusy) != 0 || (*last & (Done | DeviceError)) == 0));
  const bool killed = killAt < log.size();
  if (call.status == EFI_SUCCESS) {
    if (killed) {
      return "a successful call killed its transaction";
    }
    if (call.operation == EfiSmbusWriteBlock && (!last || (*last & (Done | DeviceError | BusError)) != Done)) {
      return "a block write reported success without Done at its final wait";
    }
  } else if (running && !killed && call.status != EFI_BUFFER_TOO_SMALL) {
    return std::string("a call ended with ") + smbus::StatusName(call.status) +
           " leaving its transaction possibly running, without the kill";
  }
  return {};
}

std::string CheckBuffer(const CallRecord& call, bool succeeded) {
  const auto& log = call.log;
  std::span<const uint8_t> before = call.before;
  std::span<const uint8_t> after = call.after;
  // The bytes the results step may write on success; every other byte
  // must be as it was.
  size_t written = 0;
  if (succeeded && !call.bufferNull) {
    switch (call.operation) {
      case EfiSmbusReceiveByte:
      case EfiSmbusReadByte:
        written = 1;
        if (after[0] != LastRead(log, HostData0)) {
          return "Buffer[0] is not the HostData0 the controller gave";
        }
        break;
      case EfiSmbusReadWord:
      case EfiSmbusProcessCall:
        written = 2;
        if (after[0] != LastRead(log, HostData0) || after[1] != LastRead(log, HostData1)) {
          return "Buffer[0..1] are not the HostData0 and HostData1 the controller gave";
        }
        break;
      case EfiSmbusReadBlock: {
        const auto count = LastRead(log, HostData0);
        // The HostBlockData reads, compared with the buffer as they come
        // (no copy of them, so the check allocates nothing).
        size_t reads = 0;
        bool same = true;
        for (const Access& a : log) {
          if (IsRead(a, HostBlockData)) {
            same = same && reads < after.size() && after[reads] == a.value;
            reads++;
          }
        }
        if (!count || call.lengthOut != *count || reads != *count || *count > call.lengthIn) {
          return Format("block read returned *Length %llu from %llu HostBlockData reads", call.lengthOut, reads);
        }
        if (!same) {
          return "block read data differ from what HostBlockData gave";
        }
        written = reads;
        break;
      }
      default: break;
    }
  }
  if (!std::equal(before.begin() + static_cast<ptrdiff_t>(written), before.end(),
                  after.begin() + static_cast<ptrdiff_t>(written))) {
    return succeeded
               ? Format("bytes of the caller's buffer beyond the %llu the operation returns were changed", written)
               : "a failed call changed the caller's buffer";
  }
  return {};
}

}  // namespace

std::string CheckCall(const CallRecord& call) {
  const auto& log = call.log;
  if (!call.guardIntact) {
    return "bytes past the granted length of the caller's buffer were written";
  }
  // 1. The NULL test comes before any register access.
  if (!IsQuick(call.operation) && (call.lengthNull || call.bufferNull)) {
    if (call.status != EFI_INVALID_PARAMETER) {
      return std::string("NULL Length or Buffer answered with ") + smbus::StatusName(call.status);
    }
    return log.empty() ? std::string() : "registers were touched before the NULL test refused the call";
  }
  if (log.empty() || !IsRead(log.front(), HostStatus)) {
    return "the call did not begin with the ready check's HostStatus read";
  }

  // 2. How the call ended: the clean-up, or a ready check that refused.
  const size_t n = log.size();
  const bool cleanedUp = n >= 3 && IsWrite(log[n - 3], AuxControl) && (log[n - 3].value & AppendPec) == 0 &&
                         IsWrite(log[n - 2], HostStatus, ClearAllStatus) && IsWrite(log[n - 1], AuxStatus, CrcError);
  const bool refusedInUse = IsRead(log[n - 1], HostStatus) && (log[n - 1].value & InUse) != 0;
  const bool refusedBusy = n >= 2 && IsRead(log[n - 2], HostStatus) &&
                           (log[n - 2].value & (InUse | HostBusy)) == HostBusy &&
                           IsWrite(log[n - 1], HostStatus, ClearAllStatus);
  const bool refused = refusedInUse || refusedBusy;
  if (!cleanedUp && !refused) {
    return "a call that passed the ready check ended without the clean-up writes";
  }
  if (refused && call.status != EFI_TIMEOUT) {
    return std::string("a ready check that refused was answered with ") + smbus::StatusName(call.status);
  }
  if (cleanedUp) {
    // The clean-up keeps the attempt's AuxControl value (its last write
    // before the clean-up, 0 when it wrote none) with PEC off.
    const uint8_t aux = LastWrite(log.first(n - 3), AuxControl).value_or(0);
    if (log[n - 3].value != (aux & static_cast<uint8_t>(~AppendPec))) {
      return Format("clean-up wrote AuxControl 0x%02llx after an attempt that used 0x%02llx", log[n - 3].value, aux);
    }
  }

  // 3. The status is one this operation may return, with *Length as promised.
  const uint32_t op = call.operation;
  const UINTN need = NeededLength(op);
  const bool block = op == EfiSmbusReadBlock || op == EfiSmbusWriteBlock;
  const bool blockLengthBad = block && (call.lengthIn < 1 || call.lengthIn > kMaxBlock);
  const EFI_STATUS s = call.status;
  const bool transferStatus = s == EFI_SUCCESS || s == EFI_TIMEOUT || s == EFI_DEVICE_ERROR || s == EFI_CRC_ERROR;
  bool refusal = false;  // refused after the ready check, before any start
  if (cleanedUp) {
    std::optional<EFI_STATUS> only;
    if (op > EfiSmbusBWBRProcessCall || blockLengthBad) {
      only = EFI_INVALID_PARAMETER;
    } else if (op == EfiSmbusBWBRProcessCall || (IsQuick(op) && call.pecCheck)) {
      only = EFI_UNSUPPORTED;
    } else if (need != 0 && call.lengthIn < need) {
      only = EFI_BUFFER_TOO_SMALL;
    }
    if (only) {
      refusal = true;
      if (s != *only) {
        return std::string("operation answered ") + smbus::StatusName(s) + " where it must refuse with " +
               smbus::StatusName(*only);
      }
    } else if (!(transferStatus || (op == EfiSmbusReadBlock && s == EFI_BUFFER_TOO_SMALL))) {
      return Format("operation %llu answered status 0x%llx", op, static_cast<unsigned long long>(s));
    }
    if (need != 0 && call.lengthOut != need) {
      return Format("*Length is %llu after the call; the operation moves %llu bytes", call.lengthOut, need);
    }
  }
  // Only the byte, word and process-call operations store a length (what
  // they move, refused or not), and a block read its device's count.
  const bool reportsLength = need != 0 || op == EfiSmbusReadBlock;
  if (!call.lengthNull && !reportsLength && call.lengthOut != call.lengthIn) {
    return Format("*Length changed from %llu to %llu by an operation that does not report one", call.lengthIn,
                  call.lengthOut);
  }
  if (refused && need != 0 && call.lengthOut != call.lengthIn && call.lengthOut != need) {
    return Format("*Length is %llu after a refused ready check", call.lengthOut);
  }
  if (op == EfiSmbusReadBlock && s != EFI_SUCCESS && s != EFI_BUFFER_TOO_SMALL && call.lengthOut != call.lengthIn) {
    return "a block read that moved no data changed *Length";
  }

  // 4. Refusals start nothing.
  const bool startedAny = std::any_of(log.begin(), log.end(), [](const Access& a) { return IsWrite(a, HostControl); });
  if (refusal && startedAny) {
    return "a refused call wrote HostControl";
  }
  if (op == EfiSmbusReadBlock && s == EFI_BUFFER_TOO_SMALL) {
    const auto count = LastRead(log, HostData0);
    const bool readData = std::any_of(log.begin(), log.end(), [](const Access& a) { return IsRead(a, HostBlockData); });
    if (!count || readData || *count <= call.lengthIn || call.lengthOut != *count) {
      return "a block read too long for the buffer read data or did not report the device's count";
    }
  }

  // 5. Attempts, the reset, the waits and the buffer.
  if (auto breach = CheckAttemptsAndReset(call, cleanedUp); !breach.empty()) {
    return breach;
  }
  bool waitRanOut = false;
  if (auto breach = CheckWaits(call, waitRanOut); !breach.empty()) {
    return breach;
  }
  if (auto breach = CheckKill(call, cleanedUp); !breach.empty()) {
    return breach;
  }
  if (cleanedUp && s == EFI_TIMEOUT && !waitRanOut) {
    return "EFI_TIMEOUT from a call whose ready check passed and whose waits never ran out";
  }
  return CheckBuffer(call, s == EFI_SUCCESS);
}

}  // namespace smbus::test
