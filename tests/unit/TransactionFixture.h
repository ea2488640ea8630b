// A fixture for the transaction engine's unit tests: the scripted register
// fake behind an instance record, and the register accesses of each step of a
// transaction as small builders, so a test states its expected sequence as
// ready check + set-up + start + completion + results + clean-up.
#ifndef SMBUS_TESTS_UNIT_TRANSACTION_FIXTURE_H_
#define SMBUS_TESTS_UNIT_TRANSACTION_FIXTURE_H_

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "controller/HostRegisters.h"
#include "controller/SmbusTransaction.h"
#include "tests/support/UnitFixture.h"

namespace smbus::test {

using Sequence = std::vector<Access>;

inline Sequence& operator+=(Sequence& sequence, const Sequence& more) {
  sequence.insert(sequence.end(), more.begin(), more.end());
  return sequence;
}

inline Sequence operator+(Sequence sequence, const Sequence& more) { return sequence += more; }

// Each status wait of these tests makes two polls: a wait that runs out reads
// HostStatus twice, stalling after each read.
inline constexpr UINTN kTestResolution = 500000;

// The ready check's one read of HostStatus.
inline Sequence ReadyCheck(uint8_t status = 0x00) { return {R(SmbusHc::HostStatus, status)}; }

// A wait ended by the first read.
inline Sequence WaitSees(uint8_t status) { return {R(SmbusHc::HostStatus, status)}; }

// A wait that runs out: both polls show Status.
inline Sequence WaitRunsOut(uint8_t status = 0x01) {
  return {R(SmbusHc::HostStatus, status), S(kTestResolution), R(SmbusHc::HostStatus, status), S(kTestResolution)};
}

// The start of every operation but the block write (HostControl reads as 0).
inline Sequence StartOf(uint8_t address, uint8_t command, uint8_t protocol, uint8_t aux = 0x00) {
  using namespace SmbusHc;
  return {R(HostControl, 0x00),    W(HostStatus, 0x80),     W(AuxControl, aux),
          W(HostAddress, address), W(HostCommand, command), W(HostControl, static_cast<uint8_t>(0x40 | protocol))};
}

// A block write's set-up write of the count and its start with the first byte.
inline Sequence BlockWriteStart(uint8_t address, uint8_t command, uint8_t count, uint8_t first, uint8_t aux = 0x00) {
  using namespace SmbusHc;
  return {W(HostData0, count), W(HostStatus, 0x80), W(HostAddress, address), W(HostCommand, command),
          W(HostData0, count), W(AuxControl, aux),  W(HostBlockData, first), W(HostControl, 0x54)};
}

// One streamed block byte after a wait ended by Status (ByteDone by default).
inline Sequence StreamByte(uint8_t value, uint8_t status = 0x80) {
  using namespace SmbusHc;
  return {R(HostStatus, status), W(HostBlockData, value), W(HostStatus, 0x80)};
}

// What the completion step writes after a bus error.
inline Sequence BusErrorClear() {
  using namespace SmbusHc;
  return {W(HostStatus, 0x08), W(HostStatus, 0xFF), W(AuxStatus, 0x01)};
}

// A block write's results: ByteDone cleared, then the final wait.
inline Sequence FinalWaitSees(uint8_t status) { return Sequence{W(SmbusHc::HostStatus, 0x80)} + WaitSees(status); }

// The stop of a transaction the call gives up on: Kill set, the wait for the
// controller to give up (HostBusy clear, Failed set) ended by Status, Kill
// cleared again.
inline Sequence KillSees(uint8_t status = 0x10) {
  using namespace SmbusHc;
  return {W(HostControl, 0x02), R(HostStatus, status), W(HostControl, 0x00)};
}

// A wait that runs out, and the stop of the transaction it gave up on.
inline Sequence WaitRunsOutThenKill() { return WaitRunsOut() + KillSees(); }

// The clean-up of every call that passed the ready check.
inline Sequence CleanUp(uint8_t aux = 0x00) {
  using namespace SmbusHc;
  return {W(AuxControl, aux), W(HostStatus, 0xFF), W(AuxStatus, 0x01)};
}

class TransactionTest : public UnitFixture {
 protected:
  TransactionTest() { SetResolution(kTestResolution); }

  // Starts another case of a table: empty log, no answer left over.
  void NextCase() {
    regs_.ClearLog();
    regs_.ClearScripts();
  }

  // HostStatus answers these values in turn, the last one from then on.
  void StatusReads(std::initializer_list<uint8_t> values) { regs_.Script(SmbusHc::HostStatus, values); }
  void StatusReads(const std::vector<uint8_t>& values) {
    for (uint8_t value : values) {
      regs_.ScriptRepeated(SmbusHc::HostStatus, value, 1);
    }
  }

  EFI_STATUS Run(EFI_SMBUS_OPERATION operation, BOOLEAN pec, UINTN* length, void* buffer,
                 EFI_SMBUS_DEVICE_ADDRESS address = 0x50, EFI_SMBUS_DEVICE_COMMAND command = 0x12) {
    return ExecuteTransaction(&instance_, address, command, operation, pec, length, buffer);
  }

  ::testing::AssertionResult Saw(const Sequence& expected) const { return regs_.Matches(expected); }
};

}  // namespace smbus::test

#endif  // SMBUS_TESTS_UNIT_TRANSACTION_FIXTURE_H_
