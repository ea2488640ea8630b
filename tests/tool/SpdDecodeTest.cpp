// The DDR4 SPD decoder against images built field by field.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "hostlib/Ddr5ExampleSpd.h"
#include "hostlib/SpdCrc16.h"
#include "tools/SpdDecode.h"

namespace {

using smbus::SpdCrc16;
using smbus::tool::DecodeSpd;
using smbus::tool::kSpdImageSize;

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
    bytes[6] = 0x00;   // monolithic
    // With 8 Gb dies, eight x8 chips fill the 64-bit bus: 8 × 1 GiB gives the 8192 MiB expected
    // below.
    bytes[12] = 0x01;  // x8, 1 rank
    bytes[13] = 0x03;  // 64-bit bus
    bytes[17] = 0x00;
    bytes[18] = 0x07;   // 875 ps
    // The fine offset is a signed byte: 0xD6 is 214 - 256 = -42, so 7 × 125 ps - 42 ps = 833 ps.
    bytes[125] = 0xD6;  // -42 ps: 833 ps, DDR4-2400
    bytes[320] = 0x80;
    bytes[321] = 0x2C;
    SetPart("TEST-PART-8G");
    // Runs last, because the base CRC covers the fields set above.
    Seal();
  }
  void SetPart(const char* part) {
    // The field is 20 bytes, padded with spaces and without a terminator, so part may have at most
    // 20 characters. It lies outside both CRC ranges and can change without a new Seal.
    std::memset(&bytes[329], ' ', 20);
    std::memcpy(&bytes[329], part, std::strlen(part));
  }
  void Seal() {
    // The base CRC covers bytes 0..125 and the module CRC 128..253. Neither includes its own two
    // stored bytes, so sealing again gives the same result.
    const std::uint16_t base = SpdCrc16(std::span(bytes).subspan(0, 126));
    const std::uint16_t module = SpdCrc16(std::span(bytes).subspan(128, 126));
    // Stored low byte first.
    bytes[126] = base & 0xFF;
    bytes[127] = base >> 8;
    bytes[254] = module & 0xFF;
    bytes[255] = module >> 8;
  }
};

TEST(SpdCrc, IsTheXmodemCrc) {
  const char* text = "123456789";
  // The result 0x31C3 is the published check value of this CRC for the nine digits; the length of
  // 9 leaves out the terminating zero.
  EXPECT_EQ(0x31C3, SpdCrc16(std::span(reinterpret_cast<const std::uint8_t*>(text), 9)));
  // The CRC starts from zero, so no input gives zero.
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
  // Parity is odd in each byte: 0x80 has one bit set and 0x2C has three.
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
  // Capacity is die size / 8 × bus width / chip width × ranks, with the ECC bits left out.
  // Twelve-gigabit x8 dies give 1.5 GiB × 8 = 12288 MiB, and 16 Gb x16 dies give 2 GiB × 4 = 8192
  // MiB.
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
    // The changed bytes all lie in the base block, so its CRC has to be recomputed to keep the
    // image consistent.
    image.Seal();
    const auto report = DecodeSpd(image.bytes);
    ASSERT_TRUE(report.capacityMiB) << c.text;
    EXPECT_EQ(c.mebibytes, *report.capacityMiB) << c.text;
    EXPECT_EQ(c.text, report.organization);
  }
  Ddr4Image reserved;
  // A density code with no die size gives no capacity at all, not a capacity of 0.
  reserved.bytes[4] = 0x0F;
  EXPECT_FALSE(DecodeSpd(reserved.bytes).capacityMiB);
}

TEST(SpdDecode, SpeedGrades) {
  struct Case {
    std::uint8_t medium, fine;
    std::uint32_t picoseconds;
    const char* grade;
  };
  // The period is medium × 125 ps plus the signed fine offset: 0x06 with 0xBC is 750 - 68 = 682
  // ps. At 760 ps the module misses the 750 ps of DDR4-2666 and drops to DDR4-2400. For 500 ps the
  // rate is 2000000 / 500 = 4000.
  const Case cases[] = {
      {0x05, 0x00, 625, "DDR4-3200"},
      {0x06, 0xBC, 682, "DDR4-2933"},
      {0x06, 0x00, 750, "DDR4-2666"},
      {0x07, 0xD6, 833, "DDR4-2400"},
      {0x08, 0xC2, 938, "DDR4-2133"},
      {0x09, 0xCA, 1071, "DDR4-1866"},
      {0x0A, 0x00, 1250, "DDR4-1600"},
      // Between two grades: the slower one the module can reach.
      {0x06, 0x0A, 760, "DDR4-2400"},
      // Outside the standard bins: the data rate the period gives.
      {0x04, 0x00, 500, "DDR4-4000 (non-standard)"},
  };
  for (const auto& c : cases) {
    Ddr4Image image;
    // Not sealed again: the decoder still has to report the fields when the base CRC no longer
    // matches.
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
  // One failing block is enough to fail the combined result.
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
  // The low four bits select the type, so 0x83 decodes like 0x03.
  image.bytes[3] = 0x83;  // hybrid bits do not change the base type
  EXPECT_EQ("SO-DIMM", DecodeSpd(image.bytes).moduleType);
  image.bytes[3] = 0x07;
  EXPECT_EQ("reserved (0x07)", DecodeSpd(image.bytes).moduleType);

  // Only the memory type changes, so the report must follow byte 2 and no longer call the image
  // DDR4.
  image.bytes[2] = 0x0B;
  const auto ddr3 = DecodeSpd(image.bytes);
  EXPECT_FALSE(ddr3.ddr4);
  EXPECT_EQ("DDR3 SDRAM", ddr3.memoryType);
  image.bytes[2] = 0xFF;
  EXPECT_EQ("unknown (0xff)", DecodeSpd(image.bytes).memoryType);
}

TEST(SpdDecode, PartNumberAndManufacturer) {
  Ddr4Image image;
  // Split into two literals because a hex escape takes all hex digits that follow; "\x01C" would
  // be one character. The control byte must come out as '?'.
  image.SetPart(
      "AB\x01"
      "C");
  // 0x2D has four bits set, which breaks the odd parity. The byte lies outside both CRC ranges.
  image.bytes[321] = 0x2D;  // even parity
  const auto report = DecodeSpd(image.bytes);
  EXPECT_EQ("AB?C", report.partNumber);
  EXPECT_FALSE(report.ManufacturerParityOk());
}

}  // namespace

namespace {

using smbus::tool::ParseSpdDump;

// A DDR3 image with the fields the decoder reads and its CRC in place.
struct Ddr3Image {
  std::array<std::uint8_t, kSpdImageSize> bytes{};

  Ddr3Image() {
    bytes[0] = 0x92;   // CRC over 0..116
    bytes[2] = 0x0B;   // DDR3 SDRAM
    bytes[3] = 0x03;   // SO-DIMM
    bytes[4] = 0x03;   // 2 Gb dies
    bytes[7] = 0x09;   // two ranks of x8
    bytes[8] = 0x0B;   // 64-bit bus + ECC
    bytes[9] = 0x11;   // fine timebase 1 ps
    bytes[10] = 0x01;  // medium timebase 1/8 ns
    bytes[11] = 0x08;
    bytes[12] = 0x0C;  // 1.5 ns: DDR3-1333
    // Twelve medium units of 1/8 ns, or 125 ps each, make 1500 ps.
    bytes[117] = 0x80;
    bytes[118] = 0x2C;
    // An 18-byte field padded with spaces, starting behind the stored CRC and so outside its
    // coverage.
    std::memset(&bytes[128], ' ', 18);
    std::memcpy(&bytes[128], "D3-PART", 7);
    Seal();
  }
  void Seal() {
    // The top bit of byte 0 chooses the coverage: set, it ends at 116; clear, at 125. Byte 0 must
    // therefore hold its final value before sealing.
    const std::size_t last = (bytes[0] & 0x80) != 0 ? 116 : 125;
    // subspan takes a length, so the index of the last covered byte needs one added.
    const std::uint16_t crc = SpdCrc16(std::span(bytes).subspan(0, last + 1));
    bytes[126] = crc & 0xFF;
    bytes[127] = crc >> 8;
  }
};

TEST(SpdDecodeDdr3, Fields) {
  Ddr3Image image;
  const auto report = DecodeSpd(image.bytes);
  EXPECT_TRUE(report.ddr3);
  EXPECT_FALSE(report.ddr4);
  EXPECT_EQ("DDR3 SDRAM", report.memoryType);
  EXPECT_EQ("SO-DIMM", report.moduleType);
  ASSERT_TRUE(report.capacityMiB);
  // Eight x8 chips of 2 Gb make 2 GiB per rank, and two ranks make 4096 MiB; the ECC chips don't
  // count.
  EXPECT_EQ(4096u, *report.capacityMiB);
  EXPECT_EQ("2 ranks, x8, 2 Gb dies, 64-bit bus + 8-bit ECC", report.organization);
  EXPECT_EQ(1500u, report.tckPicoseconds);
  EXPECT_EQ("DDR3-1333", report.speedGrade);
  EXPECT_EQ(0x80, report.manufacturerBank);
  EXPECT_EQ(0x2C, report.manufacturerCode);
  EXPECT_EQ("D3-PART", report.partNumber);
  EXPECT_TRUE(report.CrcMatches());
  EXPECT_EQ(116u, report.baseCrcLast);
}

TEST(SpdDecodeDdr3, SpeedGradesFromBothTimebases) {
  struct Case {
    std::uint8_t ftb, mtbDividend, mtbDivisor, tck, fine;
    std::uint32_t picoseconds;
    const char* grade;
  };
  // With a medium unit of 1/16 ns, 20 units are 20 × 62.5 = 1250 ps. There the fine unit is 5/10 =
  // 0.5 ps, so 0xFC, which is -4, takes off 2 ps and leaves 1248. Both still count as DDR3-1600.
  const Case cases[] = {
      {0x11, 1, 8, 0x14, 0x00, 2500, "DDR3-800"},
      {0x11, 1, 8, 0x0F, 0x00, 1875, "DDR3-1066"},
      {0x11, 1, 8, 0x0A, 0x00, 1250, "DDR3-1600"},
      {0x11, 1, 8, 0x09, 0xCA, 1071, "DDR3-1866"},
      {0x11, 1, 8, 0x08, 0xC2, 938, "DDR3-2133"},
      // A medium timebase of 1/16 ns and a fine one of 5/10 ps.
      {0x5A, 1, 16, 0x14, 0x00, 1250, "DDR3-1600"},
      {0x5A, 1, 16, 0x14, 0xFC, 1248, "DDR3-1600"},
      {0x11, 1, 8, 0x04, 0x00, 500, "DDR3-4000 (non-standard)"},
  };
  for (const auto& c : cases) {
    Ddr3Image image;
    image.bytes[9] = c.ftb;
    image.bytes[10] = c.mtbDividend;
    image.bytes[11] = c.mtbDivisor;
    image.bytes[12] = c.tck;
    image.bytes[34] = c.fine;
    const auto report = DecodeSpd(image.bytes);
    EXPECT_EQ(c.picoseconds, report.tckPicoseconds) << c.grade;
    EXPECT_EQ(c.grade, report.speedGrade);
  }
  Ddr3Image zero;
  // A zero divisor leaves no period to compute, so the grade shows the raw timebase bytes instead
  // of dividing by zero.
  zero.bytes[11] = 0;  // no medium timebase
  EXPECT_EQ("unknown (timebases 0x11, 0x01/0x00)", DecodeSpd(zero.bytes).speedGrade);
}

TEST(SpdDecodeDdr3, TheCrcCoversWhatByteZeroSays) {
  // Bytes 117..125 are outside the short coverage and inside the long one.
  Ddr3Image shortCoverage;
  // Changed after sealing, yet the CRC must still match, as coverage stops at 116.
  shortCoverage.bytes[120] ^= 0xFF;
  EXPECT_TRUE(DecodeSpd(shortCoverage.bytes).CrcMatches());
  Ddr3Image longCoverage;
  longCoverage.bytes[0] = 0x12;
  // Clearing the top bit of byte 0 changes both that byte and the coverage, so the stored CRC must
  // be made again.
  longCoverage.Seal();
  EXPECT_EQ(125u, DecodeSpd(longCoverage.bytes).baseCrcLast);
  EXPECT_TRUE(DecodeSpd(longCoverage.bytes).CrcMatches());
  longCoverage.bytes[120] ^= 0xFF;
  const auto report = DecodeSpd(longCoverage.bytes);
  EXPECT_FALSE(report.CrcMatches());
  EXPECT_EQ(SpdCrc16(std::span(longCoverage.bytes).subspan(0, 126)), report.baseCrc.computed);
  // A DDR3 image has no module CRC to fail: bytes 254..255 are not read.
  Ddr3Image page;
  page.bytes[254] = 0x12;
  EXPECT_TRUE(DecodeSpd(page.bytes).CrcMatches());
}

// Rows of a one-page dump of `value` at every byte, with a header and note.
std::string Page(std::uint8_t value, const char* labelFormat = "%02x: ", unsigned base = 0) {
  std::string text =
      "No size specified (using byte-data access)\n"
      "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
  for (unsigned row = 0; row < 256; row += 16) {
    char line[96];
    // A label format and base other than the defaults let a second page go on counting from 100
    // instead of starting again at 00.
    int at = std::snprintf(line, sizeof line, labelFormat, base + row);
    for (int i = 0; i < 16; ++i) {
      // Appends at the running offset and passes the space that is left. A row needs four label
      // characters and 48 for its cells, well within the buffer.
      at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02x ", value);
    }
    // The ASCII part is dots whatever the value is, so a dump parses only if the parser ignores
    // that column.
    text += std::string(line) + "   ................\n";
  }
  return text;
}

TEST(SpdDump, PagesAndRefusals) {
  const auto one = ParseSpdDump(Page(0x5A));
  ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(one));
  EXPECT_EQ(std::vector<std::uint8_t>(256, 0x5A), std::get<std::vector<std::uint8_t>>(one));
  std::string crlf;
  for (char c : Page(0x11) + Page(0x22)) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  const std::vector<std::string> twoPages = {Page(0x11) + Page(0x22), Page(0x11) + Page(0x22, "%03x: ", 256), crlf};
  for (const std::string& two : twoPages) {
    const auto parsed = ParseSpdDump(two);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(parsed));
    const auto& bytes = std::get<std::vector<std::uint8_t>>(parsed);
    ASSERT_EQ(512u, bytes.size());
    EXPECT_EQ(0x11, bytes[255]);
    EXPECT_EQ(0x22, bytes[256]);
  }
  // Four pages, a DDR5 image: two-digit labels restarting, or three digits.
  for (const std::string& four : {Page(1) + Page(2) + Page(3) + Page(4),
                                  Page(1) + Page(2, "%03x: ", 256) + Page(3, "%03x: ", 512) + Page(4, "%03x: ", 768)}) {
    const auto parsed = ParseSpdDump(four);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(parsed));
    const auto& bytes = std::get<std::vector<std::uint8_t>>(parsed);
    ASSERT_EQ(1024u, bytes.size());
    EXPECT_EQ(0x01, bytes[255]);
    EXPECT_EQ(0x02, bytes[256]);
    EXPECT_EQ(0x03, bytes[767]);
    EXPECT_EQ(0x04, bytes[768]);
    EXPECT_EQ(0x04, bytes[1023]);
  }
  struct Case {
    std::string text;
    const char* reason;
  };
  std::string unread = Page(0);
  unread.replace(unread.find("20: 00 00") + 7, 2, "XX");
  // A row of a partial dump: blank cells after the third.
  std::string shortRow = Page(0);
  constexpr std::size_t kCell = 3;
  shortRow.replace(shortRow.find("30: ") + 4 + kCell * 3, kCell * 13, std::string(kCell * 13, ' '));
  std::string outOfOrder = Page(0);
  outOfOrder.replace(outOfOrder.find("40: "), 2, "50");
  std::string notHex = Page(0);
  notHex.replace(notHex.find("10: ") + 4, 2, "zz");
  std::string seventeen = Page(0);
  seventeen.replace(seventeen.find("00: ") + 4 + kCell * 16, 3, "00 ");
  const Case cases[] = {
      {"", "no dump rows (\"00: 23 11 0c ...\") in it"},
      {"hello\n", "no dump rows (\"00: 23 11 0c ...\") in it"},
      {unread, "line 5: byte 0x021 was not read (XX)"},
      {shortRow, "line 6: row 30 has 3 bytes, not 16"},
      {outOfOrder, "line 7: row 50 where row 40 belongs"},
      {notHex, "line 4: 'zz' is not a hex byte"},
      {seventeen, "line 3: row 00 has more than 16 bytes"},
      {Page(0).substr(0, Page(0).find("80: ")),
       "it ends after 128 bytes; an SPD dump is one page (256 bytes), two (512) or, for DDR5, four (1024)"},
      {Page(0) + Page(0) + Page(0),
       "it ends after 768 bytes; an SPD dump is one page (256 bytes), two (512) or, for DDR5, four (1024)"},
      // Eighteen lines a page: the fifth page's first row is line 75.
      {Page(0) + Page(0) + Page(0) + Page(0) + Page(0), "line 75: more than 1024 bytes"},
      // A three-digit label of the fourth page where the third page's row belongs.
      {Page(0) + Page(0) + Page(0, "%03x: ", 768), "line 39: row 300 where row 00 of the third page belongs"},
      // Labels above 3f0 are no rows of an SPD dump: skipped, so too few bytes.
      {Page(0) + Page(0) + Page(0) + Page(0, "%03x: ", 1024),
       "it ends after 768 bytes; an SPD dump is one page (256 bytes), two (512) or, for DDR5, four (1024)"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseSpdDump(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.reason;
    EXPECT_EQ(c.reason, std::get<std::string>(parsed));
  }
}

}  // namespace

namespace {

using smbus::tool::BlankByte;
using smbus::tool::DecodeSpdImage;
using smbus::tool::kDdr5SpdImageSize;

// A worked DDR5 example, every field set by hand from the DDR5 SPD layout:
// a 64 GiB DDR5-4800 registered module of two ranks of x4 devices, 16 Gb
// monolithic dies, two 32-bit sub-channels with 8 ECC bits each.
//   capacity = sub-channels 2 x (32 bits / x4 = 8 devices) x 1 die per package
//              x (16 Gb / 8 = 2 GiB) x 2 ranks = 2 x 8 x 2 GiB x 2 = 64 GiB
//   tCKAVGmin = 0x01a0 = 416 ps; 2 transfers a clock: 2 / 0.416 ns = 4807 MT/s,
//              the bin of DDR5-4800 (whose tCKAVGmin is 0.416 ns)
std::array<std::uint8_t, kDdr5SpdImageSize> WorkedDdr5Image() {
  std::array<std::uint8_t, kDdr5SpdImageSize> spd{};
  spd[0] = 0x30;   // 1,024-byte SPD device
  spd[1] = 0x10;   // revision 1.0
  spd[2] = 0x12;   // DDR5 SDRAM
  spd[3] = 0x01;   // RDIMM
  spd[4] = 0x04;   // bits 7..5 000: one die a package; bits 4..0 00100: 16 Gb
  spd[6] = 0x00;   // bits 7..5 000: x4
  spd[20] = 0xA0;  // tCKAVGmin 416 ps, low byte first
  spd[21] = 0x01;
  spd[234] = 0x08;  // bits 5..3 001: two package ranks
  spd[235] = 0x32;  // bits 6..5 01: two sub-channels; 4..3 10: 8 ECC bits; 2..0 010: 32 bits
  const std::uint16_t crc = SpdCrc16(std::span<const std::uint8_t>(spd).first(510));
  spd[510] = static_cast<std::uint8_t>(crc);
  spd[511] = static_cast<std::uint8_t>(crc >> 8);
  spd[512] = 0x80;  // bank 1 (no continuation), parity bit set
  spd[513] = 0x2C;  // code 0x2c: three bits set, odd
  const char part[] = "HAND-D5R64G-4800";
  std::memcpy(spd.data() + 521, part, sizeof part - 1);
  std::memset(spd.data() + 521 + sizeof part - 1, ' ', 30 - (sizeof part - 1));
  return spd;
}

TEST(SpdDecodeDdr5, TheWorkedExample) {
  const auto image = WorkedDdr5Image();
  const auto report = DecodeSpdImage(image);
  EXPECT_TRUE(report.ddr5);
  EXPECT_FALSE(report.ddr4 || report.ddr3);
  EXPECT_EQ("DDR5 SDRAM", report.memoryType);
  EXPECT_EQ("RDIMM", report.moduleType);
  ASSERT_TRUE(report.capacityMiB);
  EXPECT_EQ(64u * 1024u, *report.capacityMiB);
  EXPECT_EQ("2 ranks, x4, 16 Gb dies, 2 x 32-bit sub-channels + 8-bit ECC each", report.organization);
  EXPECT_EQ(416u, report.tckPicoseconds);
  EXPECT_EQ("DDR5-4800", report.speedGrade);
  EXPECT_EQ(0x80, report.manufacturerBank);
  EXPECT_EQ(0x2C, report.manufacturerCode);
  EXPECT_TRUE(report.ManufacturerParityOk());
  EXPECT_EQ("HAND-D5R64G-4800", report.partNumber);
  EXPECT_TRUE(report.identityKnown);
  EXPECT_EQ(509u, report.baseCrcLast);
  EXPECT_TRUE(report.CrcMatches());
}

TEST(SpdDecodeDdr5, OrganisationsAndSpeedsByHand) {
  struct Case {
    std::uint8_t byte4, byte6, byte234, byte235;
    std::uint16_t tck;
    std::uint64_t mebibytes;  // computed by hand in the comment
    const char* speed;
  };
  const Case cases[] = {
      // 1 sub-channel x (32 / x8 = 4) x 1 die x (8 Gb / 8 = 1 GiB) x 1 rank = 4 GiB
      {0x02, 0x20, 0x00, 0x02, 625, 4096, "DDR5-3200"},
      // 2 x (32 / x16 = 2) x 1 x (24 Gb / 8 = 3 GiB) x 1 = 12 GiB
      {0x05, 0x40, 0x00, 0x22, 357, 12288, "DDR5-5600"},
      // 2 x (32 / x4 = 8) x 4 dies (code 011) x (32 Gb / 8 = 4 GiB) x 2 = 512 GiB
      {0x66, 0x00, 0x08, 0x22, 312, 524288, "DDR5-6400"},
      // 2 x (32 / x8 = 4) x 2 dies (code 010) x 2 GiB x 8 ranks (111) = 256 GiB
      {0x44, 0x20, 0x38, 0x22, 416, 262144, "DDR5-4800"},
      // tCK 400 ps is no bin: 2 / 0.4 ns = 5000 MT/s, the next slower bin 4800
      {0x04, 0x20, 0x00, 0x22, 400, 16384, "DDR5-4800"},
      // Slower than the slowest bin: named by its rate.
      {0x04, 0x20, 0x00, 0x22, 1000, 16384, "DDR5-2000 (non-standard)"},
  };
  for (const auto& c : cases) {
    auto image = WorkedDdr5Image();
    image[4] = c.byte4;
    image[6] = c.byte6;
    image[234] = c.byte234;
    image[235] = c.byte235;
    image[20] = static_cast<std::uint8_t>(c.tck);
    image[21] = static_cast<std::uint8_t>(c.tck >> 8);
    const auto report = DecodeSpdImage(image);
    SCOPED_TRACE(report.organization);
    ASSERT_TRUE(report.capacityMiB);
    EXPECT_EQ(c.mebibytes, *report.capacityMiB);
    EXPECT_EQ(c.speed, report.speedGrade);
    EXPECT_FALSE(report.CrcMatches()) << "the bytes changed under the CRC";
  }
}

TEST(SpdDecodeDdr5, ReservedCodesAndWhatADumpLacks) {
  // Reserved codes: no capacity, the bytes named.
  const struct {
    std::size_t at;
    std::uint8_t value;
  } reserved[] = {{4, 0x00}, {4, 0x09}, {4, 0x24}, {6, 0x80}, {235, 0x42}, {235, 0x1A}, {235, 0x04}};
  for (const auto& r : reserved) {
    auto image = WorkedDdr5Image();
    image[r.at] = r.value;
    const auto report = DecodeSpdImage(image);
    EXPECT_FALSE(report.capacityMiB) << r.at << " " << int{r.value};
    EXPECT_EQ(0u, report.organization.rfind("reserved code (byte 4 ", 0)) << report.organization;
  }
  // A 512-byte dump holds the CRC's bytes but not the manufacturing data.
  const auto image = WorkedDdr5Image();
  const auto half = DecodeSpdImage(std::span<const std::uint8_t>(image).first(512));
  EXPECT_TRUE(half.ddr5);
  EXPECT_TRUE(half.CrcMatches());
  EXPECT_FALSE(half.identityKnown);
  EXPECT_EQ(64u * 1024u, half.capacityMiB.value_or(0));
  // One page holds neither the organisation nor the CRC: nothing past the
  // type is decoded.
  const auto page = DecodeSpdImage(std::span<const std::uint8_t>(image).first(256));
  EXPECT_FALSE(page.ddr5);
  EXPECT_EQ("DDR5 SDRAM", page.memoryType);
  EXPECT_FALSE(page.capacityMiB);
  EXPECT_EQ("a DDR5 image of 256 bytes, without its module organisation (bytes 234-235) and CRC (bytes 510-511)",
            page.notDecoded);
  // A stored CRC one bit off.
  auto bad = image;
  bad[511] ^= 0x01;
  const auto mismatch = DecodeSpdImage(bad);
  EXPECT_FALSE(mismatch.CrcMatches());
  EXPECT_EQ(mismatch.baseCrc.computed, static_cast<std::uint16_t>(image[510] | (image[511] << 8)));
}

TEST(SpdDecodeDdr5, TheBuiltInExampleIsValid) {
  const auto image = smbus::Ddr5ExampleSpdImage();
  const auto report = DecodeSpdImage(image);
  EXPECT_EQ("UDIMM", report.moduleType);
  EXPECT_EQ(32u * 1024u, report.capacityMiB.value_or(0));
  EXPECT_EQ("DDR5-5600", report.speedGrade);
  EXPECT_EQ("SIM-D5U32G-5600-A", report.partNumber);
  EXPECT_TRUE(report.ManufacturerParityOk());
  EXPECT_TRUE(report.CrcMatches());
}

TEST(SpdBlank, AllZeroOrAllOnesOnly) {
  const struct {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint8_t> blank;
  } cases[] = {
      {std::vector<std::uint8_t>(256, 0x00), 0x00},
      {std::vector<std::uint8_t>(512, 0xFF), 0xFF},
      {std::vector<std::uint8_t>(256, 0x5A), std::nullopt},
      {{}, std::nullopt},
      {[] {
         std::vector<std::uint8_t> v(256, 0x00);
         v[255] = 0x01;
         return v;
       }(),
       std::nullopt},
      {[] {
         std::vector<std::uint8_t> v(256, 0xFF);
         v[0] = 0x00;
         return v;
       }(),
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.blank, BlankByte(c.bytes));
  }
}

}  // namespace
