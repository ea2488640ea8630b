// The DDR4 SPD decoder against images built field by field.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "SpdDecode.h"

namespace {

using smbusctl::DecodeSpd;
using smbusctl::kSpdImageSize;
using smbusctl::SpdCrc16;

// A DDR4 image with the fields the decoder reads and both CRCs in place.
struct Ddr4Image {
  std::array<std::uint8_t, kSpdImageSize> bytes{};

  Ddr4Image() {
    bytes[0] = 0x23;  // 384 bytes used, 512 total
    bytes[1] = 0x11;
    bytes[2] = 0x0C;  // DDR4 SDRAM
    bytes[3] = 0x02;  // UDIMM
    bytes[4] = 0x45;  // 8 Gb dies, 4 banks, 2 bank groups
    bytes[5] = 0x21;
    bytes[6] = 0x00;  // monolithic
    bytes[12] = 0x01;  // x8, 1 rank
    bytes[13] = 0x03;  // 64-bit bus
    bytes[17] = 0x00;
    bytes[18] = 0x07;  // 875 ps
    bytes[125] = 0xD6;  // -42 ps: 833 ps, DDR4-2400
    bytes[320] = 0x80;
    bytes[321] = 0x2C;
    SetPart("TEST-PART-8G");
    Seal();
  }
  void SetPart(const char* part) {
    std::memset(&bytes[329], ' ', 20);
    std::memcpy(&bytes[329], part, std::strlen(part));
  }
  void Seal() {
    const std::uint16_t base = SpdCrc16(std::span(bytes).subspan(0, 126));
    const std::uint16_t module = SpdCrc16(std::span(bytes).subspan(128, 126));
    bytes[126] = base & 0xFF;
    bytes[127] = base >> 8;
    bytes[254] = module & 0xFF;
    bytes[255] = module >> 8;
  }
};

TEST(SpdCrc, IsTheXmodemCrc) {
  const char* text = "123456789";
  EXPECT_EQ(0x31C3, SpdCrc16(std::span(reinterpret_cast<const std::uint8_t*>(text), 9)));
  EXPECT_EQ(0x0000, SpdCrc16({}));
}

TEST(SpdDecode, DefaultFields) {
  Ddr4Image image;
  const auto report = DecodeSpd(image.bytes);
  EXPECT_TRUE(report.ddr4);
  EXPECT_EQ("DDR4 SDRAM", report.memoryType);
  EXPECT_EQ("UDIMM", report.moduleType);
  ASSERT_TRUE(report.capacityMiB);
  EXPECT_EQ(8192u, *report.capacityMiB);
  EXPECT_EQ("1 rank, x8, 8 Gb dies, 64-bit bus", report.organization);
  EXPECT_EQ(833u, report.tckPicoseconds);
  EXPECT_EQ("DDR4-2400", report.speedGrade);
  EXPECT_EQ(0x80, report.manufacturerBank);
  EXPECT_EQ(0x2C, report.manufacturerCode);
  EXPECT_TRUE(report.ManufacturerParityOk());
  EXPECT_EQ("TEST-PART-8G", report.partNumber);
  EXPECT_TRUE(report.CrcMatches());
}

TEST(SpdDecode, CapacityAndOrganization) {
  struct Case {
    std::uint8_t density, package, organization, busWidth;
    std::uint64_t mebibytes;
    const char* text;
  };
  const Case cases[] = {
      {0x45, 0x00, 0x01, 0x03, 8192, "1 rank, x8, 8 Gb dies, 64-bit bus"},
      {0x45, 0x00, 0x09, 0x0B, 16384, "2 ranks, x8, 8 Gb dies, 64-bit bus + 8-bit ECC"},
      {0x44, 0x00, 0x00, 0x03, 8192, "1 rank, x4, 4 Gb dies, 64-bit bus"},
      {0x46, 0x00, 0x02, 0x03, 8192, "1 rank, x16, 16 Gb dies, 64-bit bus"},
      {0x08, 0x00, 0x01, 0x03, 12288, "1 rank, x8, 12 Gb dies, 64-bit bus"},
      {0x01, 0x00, 0x01, 0x03, 512, "1 rank, x8, 512 Mb dies, 64-bit bus"},
      // 3DS: two package ranks of four-die stacks are eight logical ranks.
      {0x45, 0xB2, 0x09, 0x0B, 65536, "2 ranks of 4-die 3DS stacks, x8, 8 Gb dies, 64-bit bus + 8-bit ECC"},
      // A non-3DS multi-die package counts package ranks only.
      {0x45, 0x91, 0x09, 0x03, 16384, "2 ranks, x8, 8 Gb dies, 64-bit bus"},
  };
  for (const auto& c : cases) {
    Ddr4Image image;
    image.bytes[4] = c.density;
    image.bytes[6] = c.package;
    image.bytes[12] = c.organization;
    image.bytes[13] = c.busWidth;
    image.Seal();
    const auto report = DecodeSpd(image.bytes);
    ASSERT_TRUE(report.capacityMiB) << c.text;
    EXPECT_EQ(c.mebibytes, *report.capacityMiB) << c.text;
    EXPECT_EQ(c.text, report.organization);
  }
  Ddr4Image reserved;
  reserved.bytes[4] = 0x0F;
  EXPECT_FALSE(DecodeSpd(reserved.bytes).capacityMiB);
}

TEST(SpdDecode, SpeedGrades) {
  struct Case {
    std::uint8_t medium, fine;
    std::uint32_t picoseconds;
    const char* grade;
  };
  const Case cases[] = {
      {0x05, 0x00, 625, "DDR4-3200"},  {0x06, 0xBC, 682, "DDR4-2933"}, {0x06, 0x00, 750, "DDR4-2666"},
      {0x07, 0xD6, 833, "DDR4-2400"},  {0x08, 0xC2, 938, "DDR4-2133"}, {0x09, 0xCA, 1071, "DDR4-1866"},
      {0x0A, 0x00, 1250, "DDR4-1600"},
      // Between two grades: the slower one the module can reach.
      {0x06, 0x0A, 760, "DDR4-2400"},
      // Outside the standard bins: the data rate the period gives.
      {0x04, 0x00, 500, "DDR4-4000 (non-standard)"},
  };
  for (const auto& c : cases) {
    Ddr4Image image;
    image.bytes[18] = c.medium;
    image.bytes[125] = c.fine;
    const auto report = DecodeSpd(image.bytes);
    EXPECT_EQ(c.picoseconds, report.tckPicoseconds) << c.grade;
    EXPECT_EQ(c.grade, report.speedGrade);
  }
}

TEST(SpdDecode, CrcMismatchInEitherBlock) {
  Ddr4Image image;
  image.bytes[125] ^= 0x01;  // inside the base block, after sealing
  auto report = DecodeSpd(image.bytes);
  EXPECT_FALSE(report.baseCrc.Matches());
  EXPECT_TRUE(report.moduleCrc.Matches());
  EXPECT_FALSE(report.CrcMatches());

  Ddr4Image second;
  second.bytes[253] ^= 0x80;  // last byte of the module-specific block
  report = DecodeSpd(second.bytes);
  EXPECT_TRUE(report.baseCrc.Matches());
  EXPECT_FALSE(report.moduleCrc.Matches());

  // Page 1 is outside both blocks.
  Ddr4Image third;
  third.bytes[400] = 0x55;
  EXPECT_TRUE(DecodeSpd(third.bytes).CrcMatches());

  // The stored value is little-endian.
  Ddr4Image fourth;
  fourth.bytes[126] = 0x34;
  fourth.bytes[127] = 0x12;
  EXPECT_EQ(0x1234, DecodeSpd(fourth.bytes).baseCrc.stored);
}

TEST(SpdDecode, ModuleTypesAndOtherMemory) {
  Ddr4Image image;
  image.bytes[3] = 0x01;
  EXPECT_EQ("RDIMM", DecodeSpd(image.bytes).moduleType);
  image.bytes[3] = 0x83;  // hybrid bits do not change the base type
  EXPECT_EQ("SO-DIMM", DecodeSpd(image.bytes).moduleType);
  image.bytes[3] = 0x07;
  EXPECT_EQ("reserved (0x07)", DecodeSpd(image.bytes).moduleType);

  image.bytes[2] = 0x0B;
  const auto ddr3 = DecodeSpd(image.bytes);
  EXPECT_FALSE(ddr3.ddr4);
  EXPECT_EQ("DDR3 SDRAM", ddr3.memoryType);
  image.bytes[2] = 0xFF;
  EXPECT_EQ("unknown (0xff)", DecodeSpd(image.bytes).memoryType);
}

TEST(SpdDecode, PartNumberAndManufacturer) {
  Ddr4Image image;
  image.SetPart("AB\x01" "C");
  image.bytes[321] = 0x2D;  // even parity
  const auto report = DecodeSpd(image.bytes);
  EXPECT_EQ("AB?C", report.partNumber);
  EXPECT_FALSE(report.ManufacturerParityOk());
}

}  // namespace
