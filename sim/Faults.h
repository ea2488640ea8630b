// Faults the SMBus host controller model can be made to show, scheduled by
// transaction number (every start the controller accepts or refuses at once
// counts, from 1; a start ignored because the controller is busy does not)
// and by how many transactions they affect. Faults are off by default
// and every hook falls through to the normal behaviour.
//
// Names and their meaning, as the tools spell them:
//   bus-error     a collision: BusError instead of Done at the end of the
//                 transaction, or (byte=K) right after data byte K of a block
//   nack          the addressed target stops acknowledging: its address
//                 (byte=0, the default), its command (byte=1) or a later byte
//   hang          the controller never completes: HostBusy stays set after
//                 the address byte, as when a target holds the clock low
//   in-use        another agent takes the InUse semaphore before the
//                 transaction (as soon as the one before has ended) and keeps
//                 it for `for` microseconds (0: until released through the
//                 back door); it takes it back whenever it finds it free while
//                 its hold lasts
//   busy          HostBusy left over from another agent's transaction, from
//                 the same moment, for `for` microseconds (0: until released);
//                 a start meanwhile is ignored
//   bad-pec       the PEC byte a target sends arrives corrupted
//   no-byte-done  in a byte-by-byte block transfer, ByteDone never comes after
//                 data byte K (default 1): the controller stays busy
//   endless-block a byte-by-byte block write keeps asking for bytes after its
//                 count: ByteDone again each time it is cleared, never Done,
//                 HostBusy set, nothing stored (the emulator's controller does
//                 this with a 32-byte block)
//   late-device-error  after the transaction's last byte DeviceError is set
//                 while HostBusy stays set and no stop comes (the emulator's
//                 controller does this with a block write to an absent device)
//
// Text form: NAME[@N][xC | +][,byte=K][,for=D]
//   @N     first transaction affected (default 1)
//   xC     affects C transactions; + affects every one from N on
//          (default: just N when @N is given, every one otherwise)
//   byte=K and for=D as above, D in microseconds
// e.g. "bus-error@3", "bus-error@1x19", "nack@2+,byte=1", "in-use,for=5000".
#ifndef SMBUS_SIM_FAULTS_H_
#define SMBUS_SIM_FAULTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace smbus::sim {

enum class FaultKind : uint8_t { BusError, Nack, Hang, InUse, Busy, BadPec, NoByteDone, EndlessBlock, LateDeviceError };

struct FaultPlan {
  FaultKind kind = FaultKind::BusError;
  uint32_t at = 1;          // first transaction affected
  uint32_t count = 0;       // transactions affected; 0 = every one from `at` on
  uint32_t byte = 0;        // bus-error, nack, no-byte-done: which byte (see above)
  uint64_t durationUs = 0;  // in-use, busy: hold time; 0 = until released

  bool Covers(uint32_t transaction) const { return transaction >= at && (count == 0 || transaction - at < count); }
  bool operator==(const FaultPlan&) const = default;
};

const char* FaultName(FaultKind kind);
std::optional<FaultKind> FaultKindFromName(std::string_view name);
// Parses the text form; on failure returns nullopt and, when error is given,
// says why.
std::optional<FaultPlan> ParseFault(std::string_view text, std::string* error = nullptr);
// The text form of a plan (ParseFault gives it back).
std::string FormatFault(const FaultPlan& plan);

}  // namespace smbus::sim

#endif  // SMBUS_SIM_FAULTS_H_
