// The DDR5 SPD hub on its own bus: the device-type registers, page selection
// through MR11 in the one-byte addressing mode, reads that wrap inside their
// space, the write cycle at the stop, and write protection per 64-byte block.
#include <gtest/gtest.h>

#include <memory>

#include "sim/Ddr5SpdHub.h"
#include "sim/Devices.h"
#include "sim/SmbusBus.h"

namespace smbus::test {
namespace {

using namespace smbus::sim;

constexpr uint8_t kAddress = 0x53;
constexpr uint8_t kWrite = kAddress << 1;
constexpr uint8_t kRead = (kAddress << 1) | 1;

// A pattern in which every byte of every page differs from its neighbours
// and from the same offset of every other page.
std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> bytes(Ddr5SpdHub::kMemoryBytes);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 7) * 31 + 1);
  }
  return bytes;
}

class HubBus : public ::testing::Test {
 protected:
  void SetUp() override { hub_.Load(Pattern()); }

  // A write of `bytes` (the pointer first) ended by a stop; the acknowledges.
  std::vector<bool> WriteBytes(std::initializer_list<uint8_t> bytes) {
    std::vector<bool> acks;
    EXPECT_TRUE(bus_.Address(kWrite, false));
    for (uint8_t byte : bytes) {
      acks.push_back(bus_.Write(byte));
    }
    bus_.Stop();
    return acks;
  }
  // A read of `count` bytes from `pointer`, as read byte / read word do it.
  std::vector<uint8_t> ReadFrom(uint8_t pointer, size_t count) {
    EXPECT_TRUE(bus_.Address(kWrite, false));
    EXPECT_TRUE(bus_.Write(pointer));
    EXPECT_TRUE(bus_.Address(kRead, true));
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) {
      bytes.push_back(bus_.Read(i + 1 < count));
    }
    bus_.Stop();
    return bytes;
  }

  SmbusBus bus_;
  Ddr5SpdHub& hub_ = bus_.Attach(kAddress, std::make_unique<Ddr5SpdHub>());
};

TEST_F(HubBus, DeviceTypeRegistersAnswerAndStayReadOnly) {
  EXPECT_EQ(ReadFrom(0x00, 2), (std::vector<uint8_t>{0x51, 0x18}));
  EXPECT_EQ(WriteBytes({0x00, 0x12, 0x34}), (std::vector<bool>{true, true, true})) << "acknowledged";
  EXPECT_EQ(ReadFrom(0x00, 2), (std::vector<uint8_t>{0x51, 0x18})) << "and changes nothing";
  // The register space wraps at MR127 to MR0, not into the memory.
  EXPECT_EQ(ReadFrom(0x7F, 2), (std::vector<uint8_t>{0x00, 0x51}));
}

TEST_F(HubBus, Mr11SelectsEachOfTheEightPages) {
  const auto image = Pattern();
  for (uint8_t page = 0; page < 8; ++page) {
    SCOPED_TRACE(static_cast<int>(page));
    EXPECT_EQ(WriteBytes({11, page}), (std::vector<bool>{true, true}));
    EXPECT_EQ(hub_.Page(), page);
    EXPECT_EQ(ReadFrom(11, 1), (std::vector<uint8_t>{page}));
    const size_t base = size_t{page} * 128u;
    EXPECT_EQ(ReadFrom(0x80, 2), (std::vector<uint8_t>{image[base], image[base + 1]}));
    // The last byte of the page, then the pointer wraps to the page's first.
    EXPECT_EQ(ReadFrom(0xFF, 2), (std::vector<uint8_t>{image[base + 127], image[base]}));
  }
}

TEST_F(HubBus, TwoByteAddressingIsRefusedAndPageBitsAloneAreKept) {
  const struct {
    uint8_t value;
    bool acknowledged;
    unsigned page;
  } cases[] = {{0x08, false, 0}, {0x0D, false, 0}, {0x05, true, 5}, {0xF3, true, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.value));
    WriteBytes({11, 0x00});
    EXPECT_EQ(WriteBytes({11, c.value}), (std::vector<bool>{true, c.acknowledged}));
    EXPECT_EQ(hub_.Page(), c.page);
    EXPECT_EQ(hub_.Register(11) & ~Ddr5SpdHub::kPageMask, 0) << "no other bit is kept";
  }
}

TEST_F(HubBus, DataIsStoredAtTheStopOnly) {
  WriteBytes({11, 0x02});
  ASSERT_TRUE(bus_.Address(kWrite, false));
  EXPECT_TRUE(bus_.Write(0x90));
  EXPECT_TRUE(bus_.Write(0xA5));
  EXPECT_NE(hub_.Contents()[2 * 128 + 0x10], 0xA5) << "nothing stored before the stop";
  // A repeated start drops the written data.
  EXPECT_TRUE(bus_.Address(kRead, true));
  bus_.Stop();
  EXPECT_NE(hub_.Contents()[2 * 128 + 0x10], 0xA5);
  ASSERT_TRUE(bus_.Address(kWrite, false));
  EXPECT_TRUE(bus_.Write(0x90));
  EXPECT_TRUE(bus_.Write(0xA5));
  bus_.Abort();
  EXPECT_NE(hub_.Contents()[2 * 128 + 0x10], 0xA5) << "an aborted write stores nothing";
  EXPECT_EQ(WriteBytes({0xFF, 0x11, 0x22}), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(hub_.Contents()[2 * 128 + 127], 0x11);
  EXPECT_EQ(hub_.Contents()[2 * 128 + 0], 0x22) << "the pointer wraps inside the page";
  EXPECT_EQ(hub_.Commits(), 2u) << "the MR11 write and the data";
}

TEST_F(HubBus, AProtectedBlockRefusesItsBytesAndItsNeighboursTakeTheirs) {
  // Block b is bytes 64b..64b+63: page b/2, the low or high half of 0x80-0xff.
  for (const unsigned block : {0u, 1u, 7u, 8u, 14u, 15u}) {
    SCOPED_TRACE(block);
    hub_.Reset();
    hub_.Load(Pattern());
    const uint8_t low = block < 8 ? static_cast<uint8_t>(1u << block) : 0;
    const uint8_t high = block < 8 ? 0 : static_cast<uint8_t>(1u << (block - 8));
    WriteBytes({12, low, high});
    EXPECT_TRUE(hub_.BlockProtected(block));
    WriteBytes({11, static_cast<uint8_t>(block / 2)});
    const uint8_t first = block % 2 == 0 ? 0x80 : 0xC0;
    const size_t offset = size_t{block} * 64u;
    const uint8_t before = hub_.Contents()[offset];
    EXPECT_EQ(WriteBytes({first, 0x5A}), (std::vector<bool>{true, false}));
    EXPECT_EQ(hub_.Contents()[offset], before);
    // A write that runs into this block from the other half of the page
    // (upward from the low half, or wrapping from the page's end) is refused
    // at the first byte that would land in it; the byte before it is stored.
    const uint8_t lastOfOther = block % 2 == 0 ? 0xFF : 0xBF;
    EXPECT_EQ(WriteBytes({lastOfOther, 0x66, 0x77}), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(hub_.Contents()[(block / 2) * 128u + (lastOfOther & 0x7Fu)], 0x66);
    EXPECT_EQ(hub_.Contents()[offset], before);
    // The other half of the page is another block, unprotected.
    const uint8_t other = block % 2 == 0 ? 0xC0 : 0x80;
    EXPECT_EQ(WriteBytes({other, 0x5A}), (std::vector<bool>{true, true}));
    EXPECT_EQ(hub_.Contents()[size_t{block ^ 1u} * 64u], 0x5A);
  }
}

TEST_F(HubBus, ResetReturnsToTheStartState) {
  WriteBytes({11, 0x06});
  WriteBytes({12, 0xFF, 0xFF});
  hub_.SetPointer(0x93);
  hub_.Reset();
  EXPECT_EQ(hub_.Page(), 0u);
  EXPECT_EQ(hub_.Register(12), 0x00);
  EXPECT_EQ(hub_.Register(13), 0x00);
  EXPECT_EQ(hub_.Register(0), 0x51);
  EXPECT_EQ(hub_.Pointer(), 0x00);
  EXPECT_EQ(hub_.Commits(), 0u);
  for (uint8_t byte : hub_.Contents()) {
    ASSERT_EQ(byte, 0xFF) << "erased";
  }
}

TEST_F(HubBus, TheDdr4PageSelectsLeaveTheHubAlone) {
  bus_.Attach(0x37, std::make_unique<SpdPageSelect>(bus_, 1));
  SerialEeprom& eeprom = bus_.Attach(0x50, std::make_unique<SerialEeprom>(2));
  ASSERT_TRUE(bus_.Address(0x37 << 1, false));
  bus_.Stop();
  EXPECT_EQ(eeprom.Page(), 1u);
  EXPECT_EQ(hub_.Page(), 0u);
  EXPECT_EQ(ReadFrom(0x80, 1), (std::vector<uint8_t>{Pattern()[0]}));
}

}  // namespace
}  // namespace smbus::test
