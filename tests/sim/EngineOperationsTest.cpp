// Every SMBus operation through the installed PPI against the simulated
// platform's devices: the full-protocol target, with and without PEC, and the
// DDR4 serial-presence-detect memories with their page select.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <numeric>
#include <vector>

#include "tests/sim/EngineFixture.h"

namespace {

using namespace smbus::sim;
using smbus::test::EngineEndToEnd;

constexpr uint8_t kTarget = kDefaultTargetAddress;

class EngineOperations : public EngineEndToEnd, public ::testing::WithParamInterface<bool> {
 protected:
  bool Pec() const { return GetParam(); }
  // The last transaction the controller ran asked for PEC as the call did.
  void ExpectLastTransactionPec() {
    ASSERT_FALSE(platform_.Controller().Transactions().empty());
    EXPECT_EQ(Pec(), platform_.Controller().Transactions().back().pec);
  }
};

TEST_P(EngineOperations, QuickCommands) {
  for (auto operation : {EfiSmbusQuickWrite, EfiSmbusQuickRead}) {
    const uint32_t before = Transactions();
    if (Pec()) {
      // A quick command has no byte a PEC could cover: refused, nothing sent.
      EXPECT_EQ(EFI_UNSUPPORTED, Execute(kTarget, 0, operation, true, nullptr, nullptr));
      EXPECT_EQ(before, Transactions());
    } else {
      EXPECT_EQ(EFI_SUCCESS, Execute(kTarget, 0, operation, false, nullptr, nullptr));
      EXPECT_EQ(before + 1, Transactions());
    }
    EXPECT_EQ(EFI_DEVICE_ERROR, Execute(0x10, 0, operation, false, nullptr, nullptr)) << "nobody at 0x10";
  }
  ExpectNextCallWorks();
}

TEST_P(EngineOperations, ByteRegisters) {
  EXPECT_EQ(EFI_SUCCESS, WriteByte(kTarget, 0x05, 0xA7, Pec()));
  ExpectLastTransactionPec();
  EXPECT_EQ(0xA7, target().ByteRegister(0x05));
  target().SetByteRegister(0x06, 0x3E);
  uint8_t value = 0;
  EXPECT_EQ(EFI_SUCCESS, ReadByte(kTarget, 0x06, &value, Pec()));
  ExpectLastTransactionPec();
  EXPECT_EQ(0x3E, value);
  ExpectControllerReleased();
}

TEST_P(EngineOperations, SendByteSelectsWhatReceiveByteReads) {
  target().SetByteRegister(0x03, 0x9D);
  UINTN length = 1;
  uint8_t code = 0xC3;  // selects byte register 3
  // The command argument is not sent: the data byte takes its place.
  EXPECT_EQ(EFI_SUCCESS, Execute(kTarget, 0x77, EfiSmbusSendByte, Pec(), &length, &code));
  ExpectLastTransactionPec();
  EXPECT_EQ(0x03, target().SelectedRegister());
  uint8_t value = 0;
  length = 1;
  EXPECT_EQ(EFI_SUCCESS, Execute(kTarget, 0x77, EfiSmbusReceiveByte, Pec(), &length, &value));
  EXPECT_EQ(1u, length);
  EXPECT_EQ(0x9D, value);
  ExpectControllerReleased();
}

TEST_P(EngineOperations, WordRegisters) {
  UINTN length = 2;
  uint8_t word[2] = {0xEF, 0xBE};  // low byte first
  EXPECT_EQ(EFI_SUCCESS, Execute(kTarget, 0x42, EfiSmbusWriteWord, Pec(), &length, word));
  ExpectLastTransactionPec();
  EXPECT_EQ(0xBEEF, target().WordRegister(0x02));
  target().SetWordRegister(0x03, 0x1234);
  uint8_t read[2] = {};
  length = 8;  // more room than a word: the call reports the two bytes it moved
  EXPECT_EQ(EFI_SUCCESS, Execute(kTarget, 0x43, EfiSmbusReadWord, Pec(), &length, read));
  EXPECT_EQ(2u, length);
  EXPECT_EQ(0x34, read[0]);
  EXPECT_EQ(0x12, read[1]);
  ExpectControllerReleased();
}

TEST_P(EngineOperations, ProcessCallSendsAWordAndReturnsTheAnswer) {
  UINTN length = 2;
  uint8_t word[2] = {0x34, 0x12};
  EXPECT_EQ(EFI_SUCCESS, Execute(kTarget, 0x61, EfiSmbusProcessCall, Pec(), &length, word));
  ExpectLastTransactionPec();
  EXPECT_EQ(0x1234, target().LastProcessCallWord());
  const uint16_t answer = SmbusTarget::ProcessCallAnswer(0x61, 0x1234);
  EXPECT_EQ(answer & 0xFF, word[0]);
  EXPECT_EQ(answer >> 8, word[1]);
  ExpectControllerReleased();
}

TEST_P(EngineOperations, BlocksOfOneToThirtyTwoBytesGoBothWays) {
  for (UINTN size : {UINTN{1}, UINTN{2}, UINTN{7}, UINTN{32}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> block(size);
    std::iota(block.begin(), block.end(), static_cast<uint8_t>(0xA0 + size));
    UINTN length = size;
    EXPECT_EQ(EFI_SUCCESS, Execute(kTarget, 0x85, EfiSmbusWriteBlock, Pec(), &length, block.data()));
    ExpectLastTransactionPec();
    EXPECT_EQ(size, length);
    const auto stored = target().Block(0x85);
    EXPECT_EQ(block, std::vector<uint8_t>(stored.begin(), stored.end()));

    std::array<uint8_t, 33> read;
    read.fill(0xEE);
    length = 32;
    EXPECT_EQ(EFI_SUCCESS, Execute(kTarget, 0x85, EfiSmbusReadBlock, Pec(), &length, read.data()));
    ExpectLastTransactionPec();
    EXPECT_EQ(size, length);
    EXPECT_EQ(block, std::vector<uint8_t>(read.begin(), read.begin() + size));
    EXPECT_EQ(0xEE, read[size]) << "nothing beyond the block is written";
    ExpectControllerReleased();
  }
}

TEST_P(EngineOperations, BlockReadLongerThanTheRoomReportsItsCount) {
  std::vector<uint8_t> block(10, 0x42);
  target().SetBlock(0x90, block);
  std::array<uint8_t, 4> read;
  read.fill(0xEE);
  UINTN length = read.size();
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Execute(kTarget, 0x90, EfiSmbusReadBlock, Pec(), &length, read.data()));
  EXPECT_EQ(10u, length);
  EXPECT_EQ((std::array<uint8_t, 4>{0xEE, 0xEE, 0xEE, 0xEE}), read);
  ExpectNextCallWorks();
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutPec, EngineOperations, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Pec" : "NoPec"; });

class EngineSpd : public EngineEndToEnd {};

// A consumer reads the byte at command 0x12 of the memory at 0x50: the port
// accesses the module makes on the platform, in order.
TEST_F(EngineSpd, OneRequestFromEndToEnd) {
  const size_t from = platform_.Trace().Position();
  uint8_t value = 0;
  UINTN length = 1;
  EXPECT_EQ(EFI_SUCCESS, Execute(kDefaultSpdAddress0, 0x12, EfiSmbusReadByte, false, &length, &value));
  EXPECT_EQ(DefaultSpdImage(0)[0x12], value);

  struct Port {
    bool out;
    uint8_t offset;
    uint8_t value;
    bool operator==(const Port&) const = default;
  };
  std::vector<Port> ports;
  size_t stallsInWait = 0;
  for (const TraceEvent& e : platform_.Trace().EventsSince(from)) {
    if (e.kind == TraceKind::PortIn || e.kind == TraceKind::PortOut) {
      ports.push_back({e.kind == TraceKind::PortOut, static_cast<uint8_t>(e.address - platform_.WindowBase()),
                       static_cast<uint8_t>(e.value)});
    } else if (e.kind == TraceKind::Stall) {
      stallsInWait++;
      EXPECT_EQ(100u, e.value);
    }
  }
  const std::vector<Port> start = {
      {false, 0x00, 0x00},                                          // ready check: free
      {false, 0x02, 0x00},                                          // HostControl read
      {true, 0x00, 0x80},  {true, 0x0D, 0x00}, {true, 0x04, 0xA1},  // HostStatus, AuxControl, HostAddress
      {true, 0x03, 0x12},  {true, 0x02, 0x48},                      // HostCommand, HostControl: start
  };
  const std::vector<Port> end = {
      {false, 0x05, value},  // HostData0
      {true, 0x0D, 0x00},
      {true, 0x00, 0xFF},
      {true, 0x0C, 0x01},  // clean-up
  };
  ASSERT_GT(ports.size(), start.size() + end.size());
  EXPECT_EQ(start, std::vector<Port>(ports.begin(), ports.begin() + start.size()));
  EXPECT_EQ(end, std::vector<Port>(ports.end() - end.size(), ports.end()));
  // Between them, the wait: HostStatus reads only, the last showing Done, one
  // stall after each read before it.
  const std::vector<Port> wait(ports.begin() + static_cast<std::ptrdiff_t>(start.size()),
                               ports.end() - static_cast<std::ptrdiff_t>(end.size()));
  for (size_t i = 0; i < wait.size(); ++i) {
    EXPECT_FALSE(wait[i].out);
    EXPECT_EQ(0x00, wait[i].offset);
    EXPECT_EQ(i + 1 == wait.size(), (wait[i].value & 0x8E) != 0) << "read " << i;
  }
  EXPECT_EQ(0x02, wait.back().value & 0x02);
  EXPECT_EQ(wait.size() - 1, stallsInWait);
}

TEST_F(EngineSpd, ReadsBothMemoriesAcrossTheirPages) {
  for (unsigned slot : {0u, 1u}) {
    SCOPED_TRACE(slot);
    const auto image = DefaultSpdImage(slot);
    const uint8_t address = static_cast<uint8_t>(kDefaultSpdAddress0 + slot);
    // Page 0: the first bytes and the CRC of the base section.
    EXPECT_EQ(EFI_SUCCESS, Execute(kSpdPage0Address, 0, EfiSmbusQuickWrite, false, nullptr, nullptr));
    for (uint8_t offset : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{126}, uint8_t{127}}) {
      uint8_t value = 0;
      EXPECT_EQ(EFI_SUCCESS, ReadByte(address, offset, &value));
      EXPECT_EQ(image[offset], value) << "offset " << int(offset);
    }
    // Page 1: the manufacturer ID at 320..321 is word data at offset 64.
    EXPECT_EQ(EFI_SUCCESS, Execute(kSpdPage1Address, 0, EfiSmbusQuickWrite, false, nullptr, nullptr));
    UINTN length = 2;
    uint8_t id[2] = {};
    EXPECT_EQ(EFI_SUCCESS, Execute(address, 64, EfiSmbusReadWord, false, &length, id));
    EXPECT_EQ(image[320], id[0]);
    EXPECT_EQ(image[321], id[1]);
    // A send byte sets the memory's pointer; receive bytes read on from it.
    uint8_t pointer = 329 - 256;
    length = 1;
    EXPECT_EQ(EFI_SUCCESS, Execute(address, 0, EfiSmbusSendByte, false, &length, &pointer));
    for (unsigned i = 0; i < 4; ++i) {
      uint8_t value = 0;
      length = 1;
      EXPECT_EQ(EFI_SUCCESS, Execute(address, 0, EfiSmbusReceiveByte, false, &length, &value));
      EXPECT_EQ(image[329 + i], value) << "part number byte " << i;
    }
    EXPECT_EQ(EFI_SUCCESS, Execute(kSpdPage0Address, 0, EfiSmbusQuickWrite, false, nullptr, nullptr));
  }
  ExpectControllerReleased();
}

TEST_F(EngineSpd, WriteByteStoresIntoTheMemory) {
  EXPECT_EQ(EFI_SUCCESS, WriteByte(kDefaultSpdAddress1, 0x90, 0x5A));
  EXPECT_EQ(0x5A, platform_.Spd(1)->At(0x90));
  uint8_t value = 0;
  EXPECT_EQ(EFI_SUCCESS, ReadByte(kDefaultSpdAddress1, 0x90, &value));
  EXPECT_EQ(0x5A, value);
}

}  // namespace
