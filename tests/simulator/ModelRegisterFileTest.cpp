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

struct Access {
  enum Kind { Write, Read, SetRawStatus, SetRawAux, LatchStart, DropLatch, SoftReset } kind;
  uint8_t offset = 0;
  uint8_t value = 0;  // written, or expected from a read
};

struct Sequence {
  const char* name;
  std::vector<Access> accesses;
};

void PrintTo(const Sequence& sequence, std::ostream* out) { *out << sequence.name; }

Access W(uint8_t offset, uint8_t value) { return {Access::Write, offset, value}; }
Access R(uint8_t offset, uint8_t expected) { return {Access::Read, offset, expected}; }

const Sequence kSequences[] = {
    {"DataRegistersReadBackWhatWasWritten",
     {W(reg::HostCommand, 0x11), W(reg::HostAddress, 0xA1), W(reg::HostData0, 0x22), W(reg::HostData1, 0x33),
      R(reg::HostCommand, 0x11), R(reg::HostAddress, 0xA1), R(reg::HostData0, 0x22), R(reg::HostData1, 0x33)}},
    {"HostControlReadsWithoutStart", {W(reg::HostControl, reg::Start | 0x14), R(reg::HostControl, 0x14)}},
    {"AuxControlKeepsOnlyPecAndBlockBuffer", {W(reg::AuxControl, 0xFF), R(reg::AuxControl, 0x03)}},
    {"ReservedOffsetsReadZeroAndIgnoreWrites",
     {W(0x01, 0x5A), R(0x01, 0x00), W(0x08, 0x5A), R(0x08, 0x00), W(0x1F, 0x5A), R(0x1F, 0x00)}},
    {"BlockDataWithoutTheBufferIsOneByte",
     {W(reg::HostBlockData, 0x01), W(reg::HostBlockData, 0x02), R(reg::HostBlockData, 0x02),
      R(reg::HostBlockData, 0x02)}},
    {"BlockBufferWalksAndAHostControlReadRewindsIt",
     {W(reg::AuxControl, reg::BlockBuffer), W(reg::HostBlockData, 0xA0), W(reg::HostBlockData, 0xA1),
      W(reg::HostBlockData, 0xA2), R(reg::HostControl, 0x00), R(reg::HostBlockData, 0xA0), R(reg::HostBlockData, 0xA1),
      R(reg::HostBlockData, 0xA2), R(reg::HostControl, 0x00), R(reg::HostBlockData, 0xA0)}},
    {"StatusBitsClearOnlyWhenWrittenAsOne",
     {{Access::SetRawStatus, 0, reg::Done | reg::DeviceError | reg::BusError | reg::Failed | reg::ByteDone},
      W(reg::HostStatus, 0x00),
      R(reg::HostStatus, 0x9E),
      W(reg::HostStatus, reg::DeviceError | reg::Failed),
      R(reg::HostStatus, reg::InUse | reg::Done | reg::BusError | reg::ByteDone),
      W(reg::HostStatus, 0xBF),
      R(reg::HostStatus, reg::InUse)}},
    {"HostBusyIsNotClearedByAWrite",
     {{Access::SetRawStatus, 0, reg::HostBusy}, W(reg::HostStatus, 0xFF), R(reg::HostStatus, reg::HostBusy)}},
    {"InUseIsTakenByTheFirstReadAndReleasedByWritingIt",
     {R(reg::HostStatus, 0x00), R(reg::HostStatus, reg::InUse), W(reg::HostStatus, reg::InUse),
      R(reg::HostStatus, 0x00), R(reg::HostStatus, reg::InUse)}},
    {"CrcErrorClearsWhenWrittenAsOne",
     {{Access::SetRawAux, 0, reg::CrcError},
      W(reg::AuxStatus, 0x00),
      R(reg::AuxStatus, reg::CrcError),
      W(reg::AuxStatus, reg::CrcError),
      R(reg::AuxStatus, 0x00)}},
    {"TheFirstStatusReadAfterAStartShowsHostBusyAlone",
     {R(reg::HostStatus, 0x00),
      {Access::SetRawStatus, 0, reg::InUse | reg::DeviceError},
      {Access::LatchStart},
      R(reg::HostStatus, reg::InUse | reg::HostBusy),
      R(reg::HostStatus, reg::InUse | reg::DeviceError)}},
    {"ADroppedLatchShowsTheStatusAsItIs",
     {{Access::SetRawStatus, 0, reg::Failed},
      {Access::LatchStart},
      {Access::DropLatch},
      R(reg::HostStatus, reg::Failed)}},
    {"SoftResetKeepsOnlyInUseAndRewindsTheBuffer",
     {W(reg::AuxControl, reg::BlockBuffer),
      W(reg::HostBlockData, 0x77),
      W(reg::HostBlockData, 0x78),
      {Access::SetRawStatus, 0, reg::InUse | reg::Done | reg::DeviceError},
      {Access::SetRawAux, 0, reg::CrcError},
      {Access::LatchStart},
      {Access::SoftReset},
      R(reg::HostStatus, reg::InUse),
      R(reg::AuxStatus, 0x00),
      R(reg::HostBlockData, 0x77)}},
};

class RegisterFileSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(RegisterFileSequence, EveryReadReturnsItsValue) {
  HostRegisterFile registers;
  const auto& accesses = GetParam().accesses;
  for (size_t i = 0; i < accesses.size(); i++) {
    const Access& access = accesses[i];
    switch (access.kind) {
      case Access::Write: registers.Write(access.offset, access.value); break;
      case Access::Read:
        EXPECT_EQ(access.value, registers.Read(access.offset))
            << "access " << i << ", offset 0x" << std::hex << unsigned{access.offset};
        break;
      case Access::SetRawStatus: registers.Raw().hostStatus = access.value; break;
      case Access::SetRawAux: registers.Raw().auxStatus = access.value; break;
      case Access::LatchStart: registers.LatchStartStatus(); break;
      case Access::DropLatch: registers.DropStartStatus(); break;
      case Access::SoftReset: registers.SoftReset(); break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Register, RegisterFileSequence, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// The block buffer wraps after its 32 bytes, in both directions.
TEST(RegisterFile, BlockBufferWrapsAfterThirtyTwoBytes) {
  HostRegisterFile registers;
  registers.Write(reg::AuxControl, reg::BlockBuffer);
  for (unsigned i = 0; i < 33; i++) {
    registers.Write(reg::HostBlockData, static_cast<uint8_t>(0x40 + i));
  }
  // The 33rd write landed on the first byte again.
  registers.Read(reg::HostControl);
  EXPECT_EQ(0x40 + 32, registers.Read(reg::HostBlockData));
  for (unsigned i = 1; i < 32; i++) {
    EXPECT_EQ(0x40 + i, registers.Read(reg::HostBlockData)) << i;
  }
  EXPECT_EQ(0x40 + 32, registers.Read(reg::HostBlockData));
  EXPECT_EQ(1u, registers.Raw().blockIndex);
}

}  // namespace
}  // namespace smbus::test
