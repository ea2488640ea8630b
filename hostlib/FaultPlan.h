// A fault plan: a description of one fault the simulated SMBus host
// controller is to show, by kind, by the transactions it affects and, for
// some kinds, by the byte or the target address it concerns. The plan is only
// a description: the simulator acts on it (sim/FaultHook.h), the tool reads
// it from its command line, and both spell it in the text form below.
//
// Transactions are numbered as the controller counts them: every start the
// controller accepts or refuses at once counts, from 1; a start ignored
// because the controller is busy does not.
//
// Names and their meaning, as the tools spell them:
//   bus-error     a collision: BusError instead of Done at the end of the
//                 transaction, or (byte=K) right after data byte K of a block
//   nack          the addressed target stops acknowledging: its address
//                 (byte=0, the default; the bus then sees no device there),
//                 its command (byte=1) or a later byte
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
// Text form: NAME[@N[xC|+]][,byte=K][,for=D][,addr=0xNN]
//   @N      first transaction affected (default 1)
//   xC      affects C transactions; + affects every one from N on
//           (default: just N when @N is given, every one otherwise)
//   byte=K  bus-error, nack, no-byte-done: the byte, as above
//   for=D   in-use, busy: the hold, in microseconds
//   addr=   nack, bad-pec: only transactions to this 7-bit target address,
//           in hex with its 0x (0x00-0x7f); the schedule still counts every
//           transaction
// N, C, K and D are decimal or hex with 0x (bus-error@0x10). Each option is
// given at most once, only to the kinds that take it, with nothing empty
// between commas.
// e.g. "bus-error@3", "bus-error@1x19", "nack@2+,byte=1", "in-use,for=5000",
// "nack,addr=0x51" (the device at 0x51 has gone), "bad-pec,addr=0x44".
#ifndef SMBUS_HOSTLIB_FAULT_PLAN_H_
#define SMBUS_HOSTLIB_FAULT_PLAN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace smbus {

enum class FaultKind : std::uint8_t {
  BusError,
  Nack,
  Hang,
  InUse,
  Busy,
  BadPec,
  NoByteDone,
  EndlessBlock,
  LateDeviceError
};

struct FaultPlan {
  FaultKind kind = FaultKind::BusError;
  std::uint32_t at = 1;          // first transaction affected
  std::uint32_t count = 0;       // transactions affected; 0 = every one from `at` on
  std::uint32_t byte = 0;        // bus-error, nack, no-byte-done: which byte (see above)
  std::uint64_t durationUs = 0;  // in-use, busy: hold time; 0 = until released
  // nack, bad-pec: the 7-bit target address the fault is limited to; none:
  // every address.
  std::optional<std::uint8_t> address;

  bool Covers(std::uint32_t transaction) const { return transaction >= at && (count == 0 || transaction - at < count); }
  // Whether a transaction to the 7-bit address is one the plan concerns.
  bool Concerns(std::uint8_t target) const { return !address || *address == target; }
  bool operator==(const FaultPlan&) const = default;
};

const char* FaultName(FaultKind kind);
std::optional<FaultKind> FaultKindFromName(std::string_view name);
// Every fault name, in the kinds' order, separated by ", ".
std::string FaultNameList();
// Parses the text form; on failure returns nullopt and, when error is given,
// says why in one line.
std::optional<FaultPlan> ParseFault(std::string_view text, std::string* error = nullptr);
// The text form of a plan, with the options its kind takes (ParseFault gives
// a parsed plan back).
std::string FormatFault(const FaultPlan& plan);

}  // namespace smbus

#endif  // SMBUS_HOSTLIB_FAULT_PLAN_H_
