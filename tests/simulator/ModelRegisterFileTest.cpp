// The controller's register file on its own: what each access does to the
// registers, with no engine and no bus behind it. Each case is an exact
// sequence of accesses; a read names the value it must return.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/HostRegisterFile.h"

namespace smbus::test {
namespace {

using namespace smbus::sim;

// Plays tables of register accesses against a fresh HostRegisterFile and compares each value read
// with the one the table names. The parameterized test runs the steps of a Sequence in order on
// one register file, so a step sees the state left by the steps before it, and a read can itself
// change that state. Steps that stand for something other than a port access, such as setting raw
// status bits or latching the start status, call the register file directly. The wrap of the block
// buffer has a test of its own, because it also checks the raw index.
struct Access {
  enum Kind { Write, Read, SetRawStatus, SetRawAux, LatchStart, DropLatch, SoftReset } kind;
  // Used by Write and Read alone; the other kinds ignore it, so the tables pass 0 or leave it out.
  uint8_t offset = 0;
  // For SetRawStatus and SetRawAux this is the whole byte stored, replacing the bits that were
  // there.
  uint8_t value = 0;  // written, or expected from a read
};

struct Sequence {
  const char* name;
  std::vector<Access> accesses;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Sequence; without it a failing case would not print its parameter by name.
void PrintTo(const Sequence& sequence, std::ostream* out) { *out << sequence.name; }

Access W(uint8_t offset, uint8_t value) { return {Access::Write, offset, value}; }
Access R(uint8_t offset, uint8_t expected) { return {Access::Read, offset, expected}; }

// Order matters within a case because reads have side effects. In
// StatusBitsClearOnlyWhenWrittenAsOne the first status read returns 0x9E, the five raw bits, and
// also takes kInUse, so the later reads expect that bit as well. Writing 0xBF then clears the
// remaining bits but leaves kInUse, since bit 0x40 is not among those written.
const Sequence kSequences[] = {
    {"DataRegistersReadBackWhatWasWritten",
     {W(reg::kHostCommand, 0x11), W(reg::kHostAddress, 0xA1), W(reg::kHostData0, 0x22), W(reg::kHostData1, 0x33),
      R(reg::kHostCommand, 0x11), R(reg::kHostAddress, 0xA1), R(reg::kHostData0, 0x22), R(reg::kHostData1, 0x33)}},
    {"HostControlReadsWithoutStart", {W(reg::kHostControl, reg::kStart | 0x14), R(reg::kHostControl, 0x14)}},
    {"AuxControlKeepsOnlyPecAndBlockBuffer", {W(reg::kAuxControl, 0xFF), R(reg::kAuxControl, 0x03)}},
    {"ReservedOffsetsReadZeroAndIgnoreWrites",
     {W(0x01, 0x5A), R(0x01, 0x00), W(0x08, 0x5A), R(0x08, 0x00), W(0x1F, 0x5A), R(0x1F, 0x00)}},
    {"BlockDataWithoutTheBufferIsOneByte",
     {W(reg::kHostBlockData, 0x01), W(reg::kHostBlockData, 0x02), R(reg::kHostBlockData, 0x02),
      R(reg::kHostBlockData, 0x02)}},
    {"BlockBufferWalksAndAHostControlReadRewindsIt",
     {W(reg::kAuxControl, reg::kBlockBuffer), W(reg::kHostBlockData, 0xA0), W(reg::kHostBlockData, 0xA1),
      W(reg::kHostBlockData, 0xA2), R(reg::kHostControl, 0x00), R(reg::kHostBlockData, 0xA0),
      R(reg::kHostBlockData, 0xA1), R(reg::kHostBlockData, 0xA2), R(reg::kHostControl, 0x00),
      R(reg::kHostBlockData, 0xA0)}},
    {"StatusBitsClearOnlyWhenWrittenAsOne",
     {{Access::SetRawStatus, 0, reg::kDone | reg::kDeviceError | reg::kBusError | reg::kFailed | reg::kByteDone},
      W(reg::kHostStatus, 0x00),
      R(reg::kHostStatus, 0x9E),
      W(reg::kHostStatus, reg::kDeviceError | reg::kFailed),
      R(reg::kHostStatus, reg::kInUse | reg::kDone | reg::kBusError | reg::kByteDone),
      W(reg::kHostStatus, 0xBF),
      R(reg::kHostStatus, reg::kInUse)}},
    {"HostBusyIsNotClearedByAWrite",
     {{Access::SetRawStatus, 0, reg::kHostBusy}, W(reg::kHostStatus, 0xFF), R(reg::kHostStatus, reg::kHostBusy)}},
    {"InUseIsTakenByTheFirstReadAndReleasedByWritingIt",
     {R(reg::kHostStatus, 0x00), R(reg::kHostStatus, reg::kInUse), W(reg::kHostStatus, reg::kInUse),
      R(reg::kHostStatus, 0x00), R(reg::kHostStatus, reg::kInUse)}},
    {"CrcErrorClearsWhenWrittenAsOne",
     {{Access::SetRawAux, 0, reg::kCrcError},
      W(reg::kAuxStatus, 0x00),
      R(reg::kAuxStatus, reg::kCrcError),
      W(reg::kAuxStatus, reg::kCrcError),
      R(reg::kAuxStatus, 0x00)}},
    {"TheFirstStatusReadAfterAStartShowsHostBusyAlone",
     {R(reg::kHostStatus, 0x00),
      {Access::SetRawStatus, 0, reg::kInUse | reg::kDeviceError},
      {Access::LatchStart},
      R(reg::kHostStatus, reg::kInUse | reg::kHostBusy),
      R(reg::kHostStatus, reg::kInUse | reg::kDeviceError)}},
    {"ADroppedLatchShowsTheStatusAsItIs",
     {{Access::SetRawStatus, 0, reg::kFailed},
      {Access::LatchStart},
      {Access::DropLatch},
      R(reg::kHostStatus, reg::kFailed)}},
    {"SoftResetKeepsOnlyInUseAndRewindsTheBuffer",
     {W(reg::kAuxControl, reg::kBlockBuffer),
      W(reg::kHostBlockData, 0x77),
      W(reg::kHostBlockData, 0x78),
      {Access::SetRawStatus, 0, reg::kInUse | reg::kDone | reg::kDeviceError},
      {Access::SetRawAux, 0, reg::kCrcError},
      {Access::LatchStart},
      {Access::SoftReset},
      R(reg::kHostStatus, reg::kInUse),
      R(reg::kAuxStatus, 0x00),
      R(reg::kHostBlockData, 0x77)}},
};

class RegisterFileSequence : public ::testing::TestWithParam<Sequence> {};

// A mismatch does not stop the loop, so one wrong read can make later reads of the same sequence
// fail too; the lowest access number is the one to look at first.
TEST_P(RegisterFileSequence, EveryReadReturnsItsValue) {
  // Built anew for each sequence, so no case depends on what another left in the registers.
  HostRegisterFile registers;
  const auto& accesses = GetParam().accesses;
  for (size_t i = 0; i < accesses.size(); i++) {
    const Access& access = accesses[i];
    switch (access.kind) {
      case Access::Write: registers.Write(access.offset, access.value); break;
      case Access::Read:
        // The offset is widened to unsigned because a uint8_t would be streamed as a character.
        EXPECT_EQ(access.value, registers.Read(access.offset))
            << "access " << i << ", offset 0x" << std::hex << unsigned{access.offset};
        break;
      // Goes around the write-one-to-clear rule of the status register: a port write of these bits
      // would clear them, not set them.
      case Access::SetRawStatus: registers.Raw().hostStatus = access.value; break;
      case Access::SetRawAux: registers.Raw().auxStatus = access.value; break;
      case Access::LatchStart: registers.LatchStartStatus(); break;
      case Access::DropLatch: registers.DropStartStatus(); break;
      case Access::SoftReset: registers.SoftReset(); break;
    }
  }
}

// The sequence name becomes part of the test name, so each must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Register, RegisterFileSequence, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// The block buffer wraps after its 32 bytes, in both directions.
TEST(RegisterFile, BlockBufferWrapsAfterThirtyTwoBytes) {
  HostRegisterFile registers;
  // Without this bit the block data register is a single byte and there would be no index to wrap.
  registers.Write(reg::kAuxControl, reg::kBlockBuffer);
  // Writes 0x40 to 0x60: the first 32 values fill bytes 0 to 31, and the last, 0x60, replaces the
  // 0x40 in byte 0.
  for (unsigned i = 0; i < 33; i++) {
    registers.Write(reg::kHostBlockData, static_cast<uint8_t>(0x40 + i));
  }
  // The 33rd write landed on the first byte again.
  registers.Read(reg::kHostControl);
  // The host control read has put the index back to 0; without it this read would start at byte 1,
  // where the 33 writes left the index.
  EXPECT_EQ(0x40 + 32, registers.Read(reg::kHostBlockData));
  for (unsigned i = 1; i < 32; i++) {
    EXPECT_EQ(0x40 + i, registers.Read(reg::kHostBlockData)) << i;
  }
  // The 33rd read since the rewind, so it returns byte 0 a second time.
  EXPECT_EQ(0x40 + 32, registers.Read(reg::kHostBlockData));
  // 33 reads from index 0 leave it at 1, not at 33.
  EXPECT_EQ(1u, registers.Raw().blockIndex);
}

}  // namespace
}  // namespace smbus::test
