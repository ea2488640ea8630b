// The devices and the configuration space on their own: checksums, the
// default memory modules' SPD contents, the EEPROM's bus behaviour, and the
// controller's PCI function.
#include <gtest/gtest.h>

#include <string>

#include "hostlib/SpdCrc16.h"
#include "sim/Crc.h"
#include "tests/simulator/ModelDriver.h"

namespace smbus::test {
namespace {

using namespace smbus::sim;

// The tests work at two levels. The checksum, SPD and bus tests call the model objects directly,
// and the bus tests play the controller's part with Address, Write and Stop or Abort. The PciTest
// cases go through the platform's PCI configuration PPI, then check the value read back, the
// access log or the function's own bytes. SpdCrc16 is checked against a known value first because
// the SPD test uses it to recompute the stored CRCs. Each test builds its own bus or platform, but
// steps within a test build on each other.
TEST(Checksums, MatchTheirStandardCheckValues) {
  const std::string check = "123456789";
  // The span takes its length from size(), so the string's terminating zero stays out of both
  // checksums.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(check.data()), check.size());
  EXPECT_EQ(Pec(bytes), 0xF4);                // CRC-8, polynomial 0x07, initial 0
  EXPECT_EQ(smbus::SpdCrc16(bytes), 0x31C3);  // CRC-16, polynomial 0x1021, initial 0
}

TEST(DefaultSpd, BothModulesAreValidDdr4WithDifferentContents) {
  const auto first = DefaultSpdImage(0);
  const auto second = DefaultSpdImage(1);
  for (const auto* spd : {&first, &second}) {
    EXPECT_EQ((*spd)[2], 0x0C) << "DDR4 SDRAM";
    EXPECT_EQ((*spd)[3], 0x02) << "unbuffered module";
    // The CRC covers bytes 0 to 125 and is stored just after them, low byte first.
    const uint16_t base = smbus::SpdCrc16(std::span<const uint8_t>(*spd).first(126));
    EXPECT_EQ((*spd)[126], base & 0xFF);
    EXPECT_EQ((*spd)[127], base >> 8);
    // The second block repeats the layout: bytes 128 to 253 are covered, and the CRC sits in 254
    // and 255.
    const uint16_t module = smbus::SpdCrc16(std::span<const uint8_t>(*spd).subspan(128, 126));
    EXPECT_EQ((*spd)[254] | ((*spd)[255] << 8), module);
    // Manufacturer ID code with odd parity, part number in ASCII.
    EXPECT_EQ(__builtin_popcount((*spd)[321]) % 2, 1);
    for (size_t i = 329; i < 349; i++) {
      EXPECT_GE((*spd)[i], 0x20);
      EXPECT_LT((*spd)[i], 0x7F);
    }
  }
  EXPECT_NE(first, second);
  EXPECT_NE(first[12], second[12]) << "one and two ranks";
  // The field is a fixed 20 bytes, so the expected strings keep their trailing spaces: 16
  // characters plus 4 here, 17 plus 3 for the second module.
  const std::string part0(first.begin() + 329, first.begin() + 349);
  const std::string part1(second.begin() + 329, second.begin() + 349);
  EXPECT_EQ(part0, "SIM-D4U8G-2400-A    ");
  EXPECT_EQ(part1, "SIM-D4U16G-3200-B   ");
}

TEST(SerialEepromBus, WriteCommitsAtTheStopAndReadWrapsInsideThePage) {
  SmbusBus bus;
  SerialEeprom& eeprom = bus.Attach(0x52, std::make_unique<SerialEeprom>(2));
  // 0xA4 is address 0x52 shifted left by one, with the read bit clear.
  ASSERT_TRUE(bus.Address(0xA4, false));
  // The first byte after the address sets the pointer; the next three are data for 0xFE, 0xFF and,
  // after the wrap, 0x00.
  EXPECT_TRUE(bus.Write(0xFE));
  EXPECT_TRUE(bus.Write(0x11));
  EXPECT_TRUE(bus.Write(0x22));
  EXPECT_TRUE(bus.Write(0x33));
  EXPECT_EQ(eeprom.At(0xFE), 0xFF) << "nothing stored before the stop";
  bus.Stop();
  EXPECT_EQ(eeprom.At(0xFE), 0x11);
  EXPECT_EQ(eeprom.At(0xFF), 0x22);
  EXPECT_EQ(eeprom.At(0x00), 0x33) << "the pointer wraps inside page 0";
  // This is the first byte of page 1, where the third data byte would land if the pointer carried
  // into the next page.
  EXPECT_EQ(eeprom.At(0x100), 0xFF);

  // At() takes an offset into the whole device, so pointer 0x05 on page 1 is checked as 0x105.
  eeprom.SetPage(1);
  ASSERT_TRUE(bus.Address(0xA4, false));
  EXPECT_TRUE(bus.Write(0x05));
  EXPECT_TRUE(bus.Write(0x44));
  bus.Abort();
  EXPECT_EQ(eeprom.At(0x105), 0xFF) << "an aborted write stores nothing";

  eeprom.SetWriteProtected(true);
  ASSERT_TRUE(bus.Address(0xA4, false));
  EXPECT_TRUE(bus.Write(0x05)) << "the pointer byte is still taken";
  EXPECT_FALSE(bus.Write(0x44));
  bus.Stop();
  // Only the first sequence counts, once for its three bytes; the aborted and the protected write
  // add nothing.
  EXPECT_EQ(eeprom.Commits(), 1u);
}

TEST(SmbusBusAddressing, EmptyAddressesAndRefusedDevicesDoNotAcknowledge) {
  SmbusBus bus;
  EXPECT_FALSE(bus.Address(0xA0, false));
  EXPECT_EQ(bus.Read(false), 0xFF) << "nobody drives the bus";
  SmbusTarget& target = bus.Attach(0x44, std::make_unique<SmbusTarget>());
  EXPECT_TRUE(bus.Address(0x88, false));
  bus.Stop();
  // An address the controller's fault refuses: the device there sees no
  // start, and a repeated start refused leaves the device it followed idle.
  EXPECT_FALSE(bus.Address(0x88, false, true));
  EXPECT_FALSE(bus.Write(0x00)) << "nothing is addressed";
  ASSERT_TRUE(bus.Address(0x88, false));
  // 0x01 selects the register and 0x5A is its value, which is still pending because no stop has
  // been sent.
  EXPECT_TRUE(bus.Write(0x01));
  EXPECT_TRUE(bus.Write(0x5A));
  // 0x89 is the same device with the read bit set, sent without a stop in between, which makes it
  // a repeated start.
  EXPECT_FALSE(bus.Address(0x89, true, true));
  EXPECT_FALSE(bus.Write(0x00)) << "nothing is addressed";
  bus.Stop();
  EXPECT_EQ(target.ByteRegister(0x01), 0x00) << "the refused restart aborted the write";
  bus.Detach(0x44);
  EXPECT_EQ(bus.Find(0x44), nullptr);
}

class PciTest : public ::testing::Test {
 protected:
  // The address encodes bus 0, device 0x1F, function 3. Its low byte is zero, so the register
  // offset can simply be ORed in.
  EFI_STATUS Modify(EFI_PEI_PCI_CFG_PPI_WIDTH width, uint8_t reg, uint32_t set, uint32_t clear) {
    EFI_PEI_PCI_CFG2_PPI* pci = platform_.PciCfg();
    return pci->Modify(platform_.Services(), pci, width, 0x001F0300u | reg, &set, &clear);
  }
  // Takes the full 64-bit address, so tests can reach other functions and the extended register
  // field. The value starts at zero because a narrow read fills only its low bytes.
  uint32_t Read(EFI_PEI_PCI_CFG_PPI_WIDTH width, UINT64 address) {
    uint32_t value = 0;
    EFI_PEI_PCI_CFG2_PPI* pci = platform_.PciCfg();
    EXPECT_EQ(pci->Read(platform_.Services(), pci, width, address, &value), EFI_SUCCESS);
    return value;
  }

  SimPlatform platform_;
};

TEST_F(PciTest, ModifyIsOneLoggedReadModifyWriteOfItsWidth) {
  // The same bits are in both masks and end up set, so clear is applied before set.
  ASSERT_EQ(Modify(EfiPeiPciCfgWidthUint8, 0x64, 0xF0, 0xF0), EFI_SUCCESS);
  ASSERT_EQ(Modify(EfiPeiPciCfgWidthUint8, 0x60, 0x02, 0x0F), EFI_SUCCESS);
  // Starts from the 0x02 left by the previous call: (0x02 & ~0x02) | 0x40 gives 0x40.
  ASSERT_EQ(Modify(EfiPeiPciCfgWidthUint8, 0x60, 0x40, 0x02), EFI_SUCCESS);
  ASSERT_EQ(Modify(EfiPeiPciCfgWidthUint16, 0x04, 0x0001, 0x0000), EFI_SUCCESS);
  ASSERT_EQ(Modify(EfiPeiPciCfgWidthUint32, 0x20, 0xEFA0, 0xFFE0), EFI_SUCCESS);
  // One entry per call, with the width in bytes, the address, the value before, and the written
  // and resulting values, which are equal here.
  const std::vector<PciAccess> expected = {
      {PciAccess::Kind::Modify, 1, 0x001F0364, 0x00, 0xF0, 0xF0},
      {PciAccess::Kind::Modify, 1, 0x001F0360, 0x00, 0x02, 0x02},
      {PciAccess::Kind::Modify, 1, 0x001F0360, 0x02, 0x40, 0x40},
      {PciAccess::Kind::Modify, 2, 0x001F0304, 0x0000, 0x0001, 0x0001},
      {PciAccess::Kind::Modify, 4, 0x001F0320, 0x00000001, 0x0000EFA1, 0x0000EFA1},
  };
  EXPECT_EQ(platform_.Pci().Log(), expected);
}

TEST_F(PciTest, ReadOnlyBitsKeepTheirValue) {
  ASSERT_EQ(Modify(EfiPeiPciCfgWidthUint32, 0x20, 0xFFFFFFFF, 0), EFI_SUCCESS);
  EXPECT_EQ(Read(EfiPeiPciCfgWidthUint32, 0x001F0320), 0x0000FFE1u) << "bit 0 reads 1, bits 15..5 writable";
  ASSERT_EQ(Modify(EfiPeiPciCfgWidthUint32, 0x20, 0, 0xFFFFFFFF), EFI_SUCCESS);
  EXPECT_EQ(Read(EfiPeiPciCfgWidthUint32, 0x001F0320), 0x00000001u);
  // As set wins over clear, this attempts to write 0xFFFF over the identity.
  ASSERT_EQ(Modify(EfiPeiPciCfgWidthUint16, 0x00, 0xFFFF, 0xFFFF), EFI_SUCCESS);
  EXPECT_EQ(Read(EfiPeiPciCfgWidthUint16, 0x001F0300), 0xF00Du) << "identity is read-only";
  // The 16-bit read spans the subclass 0x05 at offset 0x0A and the base class 0x0C at 0x0B.
  EXPECT_EQ(Read(EfiPeiPciCfgWidthUint16, 0x001F030A), 0x0C05u) << "SMBus serial bus controller";
}

TEST_F(PciTest, HostConfigurationKeepsItsBitsButTheSelfClearingReset) {
  ASSERT_EQ(Modify(EfiPeiPciCfgWidthUint8, 0x40, 0x08, 0x00), EFI_SUCCESS);
  // The log keeps what was written apart from what the register then holds, so the reset bit shows
  // in the first only.
  EXPECT_EQ(platform_.Pci().Log().back().written, 0x08u);
  EXPECT_EQ(platform_.Pci().Log().back().value, 0x00u);
  ASSERT_EQ(Modify(EfiPeiPciCfgWidthUint8, 0x40, 0x01, 0x06), EFI_SUCCESS);
  ASSERT_EQ(Modify(EfiPeiPciCfgWidthUint8, 0x40, 0xF0, 0x00), EFI_SUCCESS);
  // 0x01 from the first of these two calls survives the second: 0x01 | 0xF0 gives 0xF1.
  EXPECT_EQ(platform_.SmbusFunction().Byte(0x40), 0xF1);
}

TEST_F(PciTest, MissingFunctionsReadAllOnesAndBadAccessesAreRefused) {
  // Device 0x1E is absent, yet the helper still expects EFI_SUCCESS; only the all-ones value
  // reveals it.
  EXPECT_EQ(Read(EfiPeiPciCfgWidthUint32, 0x001E0300), 0xFFFFFFFFu);
  EXPECT_EQ(Read(EfiPeiPciCfgWidthUint8, 0x001E0304), 0xFFu);
  uint32_t set = 1;
  uint32_t clear = 0;
  EFI_PEI_PCI_CFG2_PPI* pci = platform_.PciCfg();
  EXPECT_EQ(pci->Modify(platform_.Services(), pci, EfiPeiPciCfgWidthUint16, 0x001F0341, &set, &clear),
            EFI_INVALID_PARAMETER)
      << "unaligned";
  // Offset 0x40 is aligned for eight bytes, so the width itself is what gets refused.
  EXPECT_EQ(pci->Modify(platform_.Services(), pci, EfiPeiPciCfgWidthUint64, 0x001F0340, &set, &clear),
            EFI_INVALID_PARAMETER);
  // The extended register field addresses a register of the function too.
  EXPECT_EQ(Read(EfiPeiPciCfgWidthUint16, 0x0000000A001F0300ull), 0x0C05u);
}

}  // namespace
}  // namespace smbus::test
