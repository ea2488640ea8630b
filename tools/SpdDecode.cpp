// Serial-presence-detect decoding. Byte numbers are those of the DDR4 SPD
// layout (bytes 0..127 base configuration, 128..255 module-specific section
// on page 0, 320..383 manufacturing information on page 1) and of the DDR3
// one (one 256-byte page: 0..59 general and timing parameters, 117..125
// module identity, 126..127 the CRC, 128..145 the part number) and the DDR5
// one (1,024 bytes: 0..127 base configuration and DRAM parameters, 192..239
// common module parameters, 510..511 the CRC over 0..509, 512..553
// manufacturing information).
#include "tools/SpdDecode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "hostlib/Printf.h"
#include "hostlib/SpdCrc16.h"
#include "tools/Format.h"

namespace smbus::tool {

namespace {

// Bytes 2 and 3 mean the same in the three layouts decoded here, so the DDR3 and DDR5 decoders use
// these two constants as well. The other offsets are for DDR4, and their namesakes in ddr3 and
// ddr5 must be written with the namespace, or the wrong byte is read without a compile error.
constexpr std::size_t kMemoryType = 2;
constexpr std::size_t kModuleType = 3;
constexpr std::size_t kDensityBanks = 4;
constexpr std::size_t kPackageType = 6;
constexpr std::size_t kModuleOrganization = 12;
constexpr std::size_t kBusWidth = 13;
constexpr std::size_t kTimebases = 17;
constexpr std::size_t kTckMin = 18;
constexpr std::size_t kTckMinFine = 125;
// A CRC is stored right after the bytes it covers: 0..125 for this one, 128..253 for the module
// section's at 254.
constexpr std::size_t kBaseCrc = 126;
constexpr std::size_t kModuleSection = 128;
constexpr std::size_t kModuleCrc = 254;
// From here on the offsets lie in the second page, so an image of 256 bytes has none of this data.
constexpr std::size_t kManufacturerId = 320;
constexpr std::size_t kPartNumber = 329;
constexpr std::size_t kPartNumberLength = 20;

constexpr std::uint8_t kTypeDdr3 = 0x0B;
constexpr std::uint8_t kTypeDdr4 = 0x0C;
constexpr std::uint8_t kTypeDdr4E = 0x0E;

// The DDR3 layout's bytes.
namespace ddr3 {
constexpr std::size_t kCrcCoverage = 0;  // bit 7: the CRC covers bytes 0..116 only
constexpr std::size_t kDensityBanks = 4;
constexpr std::size_t kModuleOrganization = 7;
constexpr std::size_t kBusWidth = 8;
constexpr std::size_t kFineTimebase = 9;
constexpr std::size_t kMediumTimebaseDividend = 10;
constexpr std::size_t kMediumTimebaseDivisor = 11;
constexpr std::size_t kTckMin = 12;
constexpr std::size_t kTckMinFine = 34;
constexpr std::size_t kManufacturerId = 117;
// The last byte covered, not a count: the CRC then runs over 117 bytes.
constexpr std::size_t kShortCrcLast = 116;
constexpr std::size_t kCrc = 126;
constexpr std::size_t kPartNumber = 128;
constexpr std::size_t kPartNumberLength = 18;
}  // namespace ddr3

// The DDR5 layout's bytes.
namespace ddr5 {
constexpr std::size_t kDensityPackage = 4;        // bits 4..0 die density, 7..5 dies per package
constexpr std::size_t kIoWidth = 6;               // bits 7..5
constexpr std::size_t kTckAvgMin = 20;            // 20..21, in ps, low byte first
constexpr std::size_t kModuleOrganization = 234;  // bits 5..3 package ranks per sub-channel - 1
constexpr std::size_t kBusWidth = 235;            // bits 6..5 sub-channels, 4..3 ECC bits, 2..0 primary width
constexpr std::size_t kCrc = 510;
constexpr std::size_t kManufacturerId = 512;
constexpr std::size_t kPartNumber = 521;
constexpr std::size_t kPartNumberLength = 30;
constexpr std::size_t kIdentityEnd = 554;  // the manufacturing data decoded ends before 554
}  // namespace ddr5

constexpr std::uint8_t kTypeDdr5 = 0x12;

// A standard speed grade: the shortest clock period of the bin and its data
// rate in MT/s.
struct SpeedGrade {
  std::uint32_t tckPicoseconds;
  std::uint32_t rate;
};
// Each grade table must run from the shortest period to the longest. SpeedGradeForTck takes its
// first and last entries as the range of standard grades and stops at the first entry that is long
// enough.
constexpr std::array<SpeedGrade, 7> kDdr4Grades = {
    {{625, 3200}, {682, 2933}, {750, 2666}, {833, 2400}, {938, 2133}, {1071, 1866}, {1250, 1600}}};
constexpr std::array<SpeedGrade, 14> kDdr5Grades = {{{238, 8400},
                                                     {250, 8000},
                                                     {263, 7600},
                                                     {277, 7200},
                                                     {294, 6800},
                                                     {312, 6400},
                                                     {333, 6000},
                                                     {357, 5600},
                                                     {384, 5200},
                                                     {416, 4800},
                                                     {454, 4400},
                                                     {500, 4000},
                                                     {555, 3600},
                                                     {625, 3200}}};
constexpr std::array<SpeedGrade, 6> kDdr3Grades = {
    {{938, 2133}, {1071, 1866}, {1250, 1600}, {1500, 1333}, {1875, 1066}, {2500, 800}}};

std::string MemoryTypeName(std::uint8_t code) {
  switch (code) {
    case 0x01: return "FPM DRAM";
    case 0x02: return "EDO";
    case 0x04: return "SDRAM";
    case 0x07: return "DDR SDRAM";
    case 0x08: return "DDR2 SDRAM";
    case 0x0B: return "DDR3 SDRAM";
    case 0x0C: return "DDR4 SDRAM";
    case 0x0E: return "DDR4E SDRAM";
    case 0x0F: return "LPDDR3 SDRAM";
    case 0x10: return "LPDDR4 SDRAM";
    case 0x11: return "LPDDR4X SDRAM";
    case 0x12: return "DDR5 SDRAM";
    case 0x13: return "LPDDR5 SDRAM";
    default: return "unknown (" + HexByte(code) + ")";
  }
}

// The low four bits index the table, so the index stays within its 16 entries; the high bits are
// ignored. A null entry marks a reserved code and must be tested, since a std::string cannot be
// made from a null pointer.
std::string ModuleTypeName(std::uint8_t byte3, const std::array<const char*, 16>& names) {
  const char* name = names[byte3 & 0x0F];
  return name ? name : "reserved (" + HexByte(byte3 & 0x0F) + ")";
}

constexpr std::array<const char*, 16> kDdr4ModuleTypes = {"extended module type",
                                                          "RDIMM",
                                                          "UDIMM",
                                                          "SO-DIMM",
                                                          "LRDIMM",
                                                          "Mini-RDIMM",
                                                          "Mini-UDIMM",
                                                          nullptr,
                                                          "72b-SO-RDIMM",
                                                          "72b-SO-UDIMM",
                                                          nullptr,
                                                          nullptr,
                                                          "16b-SO-DIMM",
                                                          "32b-SO-DIMM",
                                                          nullptr,
                                                          "no base memory present"};
// The codes are not those of DDR4: 4 is a Micro-DIMM here and an LRDIMM there, so each generation
// needs its own table.
constexpr std::array<const char*, 16> kDdr3ModuleTypes = {
    nullptr,        "RDIMM",        "UDIMM",        "SO-DIMM", "Micro-DIMM",  "Mini-RDIMM",  "Mini-UDIMM", "Mini-CDIMM",
    "72b-SO-UDIMM", "72b-SO-RDIMM", "72b-SO-CDIMM", "LRDIMM",  "16b-SO-DIMM", "32b-SO-DIMM", nullptr,      nullptr};

// Low byte first: 0x34 followed by 0x12 is 0x1234. The caller must see to it that at + 1 lies
// within the image.
std::uint16_t StoredCrc(std::span<const std::uint8_t> image, std::size_t at) {
  return static_cast<std::uint16_t>(image[at] | (image[at + 1] << 8));
}

// Data rate of a clock period: two transfers per clock.
std::uint32_t RateForTck(std::uint32_t picoseconds) { return 2'000'000u / picoseconds; }

// The fastest standard grade the module's minimum clock period allows.
std::string SpeedGradeForTck(std::uint32_t picoseconds, std::span<const SpeedGrade> grades,
                             std::string_view generation) {
  // Decoders also pass 0 for a period that came out negative, so this covers nonsense timing bytes
  // as well as an empty field.
  if (picoseconds == 0) {
    return "unknown (tCKmin 0)";
  }
  const std::string prefix = std::string(generation) + "-";
  // Within the table's range a period between two grades takes the slower one, because the module
  // cannot run faster than its minimum period: 700 ps skips 625 and 682 and gives DDR4-2666 at
  // 750. Outside the range the rate is computed: 600 ps gives "DDR4-3333 (non-standard)".
  if (picoseconds >= grades.front().tckPicoseconds && picoseconds <= grades.back().tckPicoseconds) {
    for (const auto& grade : grades) {
      if (grade.tckPicoseconds >= picoseconds) {
        return prefix + std::to_string(grade.rate);
      }
    }
  }
  return prefix + std::to_string(RateForTck(picoseconds)) + " (non-standard)";
}

// Capacity: die density / 8 * bus width / device width * logical ranks,
// and the organisation in words.
void SetCapacity(SpdReport& report, std::uint32_t dieMegabits, unsigned deviceWidth, unsigned busWidth,
                 unsigned packageRanks, unsigned logicalRanks, std::string_view stacks, bool ecc) {
  // Megabits / 8 gives MiB per die, and bus width / device width is the number of devices in a
  // rank. Multiplying by the bus width before dividing keeps the integer result exact. For 8192 Mb
  // dies, x8 devices, a 64-bit bus and 2 ranks: 1024 * 64 / 8 * 2 = 16384 MiB. The 64-bit type
  // keeps the product from overflowing, and ECC devices are not counted.
  report.capacityMiB = std::uint64_t{dieMegabits} / 8 * busWidth / deviceWidth * logicalRanks;
  std::string organization = std::to_string(packageRanks) + (packageRanks == 1 ? " rank" : " ranks");
  organization += stacks;
  organization += ", x" + std::to_string(deviceWidth) + ", ";
  organization +=
      dieMegabits % 1024 == 0 ? std::to_string(dieMegabits / 1024) + " Gb" : std::to_string(dieMegabits) + " Mb";
  organization += " dies, " + std::to_string(busWidth) + "-bit bus";
  if (ecc) {
    organization += " + 8-bit ECC";
  }
  report.organization = organization;
}

// Printable ASCII, others as '?', trailing spaces removed.
std::string PartNumber(std::span<const std::uint8_t> bytes) {
  std::string part;
  for (const std::uint8_t c : bytes) {
    // Replacing other bytes keeps control characters out of the terminal. A field of zeros becomes
    // a row of '?' and not an empty string, as only spaces are trimmed.
    part += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  while (!part.empty() && part.back() == ' ') {
    part.pop_back();
  }
  return part;
}

void DecodeDdr4(std::span<const std::uint8_t, kSpdImageSize> image, SpdReport& report) {
  report.moduleType = ModuleTypeName(image[kModuleType], kDdr4ModuleTypes);

  // The position is the code, so the table cannot be sorted: codes 8 and 9 are the 12 Gb and 24 Gb
  // dies that follow 32 Gb.
  static constexpr std::array<std::uint32_t, 10> kDieMegabits = {256,  512,   1024,  2048,  4096,
                                                                 8192, 16384, 32768, 12288, 24576};
  const std::uint8_t densityCode = image[kDensityBanks] & 0x0F;
  const std::uint8_t widthCode = image[kModuleOrganization] & 0x07;
  const std::uint8_t busCode = image[kBusWidth] & 0x07;
  // Rank and die counts are stored less one. Byte 12 = 0x09 has 1 in bits 5..3, hence 2 ranks, and
  // 1 in its low bits, hence x8 devices.
  const unsigned packageRanks = ((image[kModuleOrganization] >> 3) & 0x07) + 1;
  const unsigned dieCount = ((image[kPackageType] >> 4) & 0x07) + 1;
  // Only 3DS stacks multiply the ranks. Byte 6 = 0xB2 has bit 7 set, 3 in bits 6..4 and 2 in its
  // low bits: stacks of 4 dies, so one package rank counts as 4 logical ranks. In other multi-die
  // packages the die count leaves the capacity as it is.
  const bool stacked3ds = (image[kPackageType] & 0x80) != 0 && (image[kPackageType] & 0x03) == 0x02;
  const unsigned logicalRanks = packageRanks * (stacked3ds ? dieCount : 1);
  const bool ecc = ((image[kBusWidth] >> 3) & 0x03) == 0x01;
  // The density test keeps the table index in range, and the other two limit the shifts to the
  // defined widths: x4 to x32 devices and 8 to 64 bits of bus. On a reserved code the capacity is
  // left untouched and the raw bytes are shown instead.
  if (densityCode < kDieMegabits.size() && widthCode <= 3 && busCode <= 3) {
    SetCapacity(report, kDieMegabits[densityCode], 4u << widthCode, 8u << busCode, packageRanks, logicalRanks,
                stacked3ds ? " of " + std::to_string(dieCount) + "-die 3DS stacks" : std::string(), ecc);
  } else {
    report.organization = "reserved code (byte 4 " + HexByte(image[kDensityBanks]) + ", byte 12 " +
                          HexByte(image[kModuleOrganization]) + ", byte 13 " + HexByte(image[kBusWidth]) + ")";
  }

  // tCKAVGmin: medium timebase 125 ps plus a signed fine correction in 1 ps,
  // both only defined for timebase byte 0.
  if (image[kTimebases] == 0x00) {
    // The fine byte is two's complement, so the cast to a signed type is essential. Medium 7 with
    // fine 0xD6 (-42) is 875 - 42 = 833 ps, which is DDR4-2400; read as unsigned it would be 1089
    // ps and a slower grade.
    const int tck = image[kTckMin] * 125 + static_cast<std::int8_t>(image[kTckMinFine]);
    report.tckPicoseconds = tck > 0 ? static_cast<std::uint32_t>(tck) : 0;
    report.speedGrade = SpeedGradeForTck(report.tckPicoseconds, kDdr4Grades, "DDR4");
  } else {
    report.speedGrade = "unknown (timebases " + HexByte(image[kTimebases]) + ")";
  }

  // Both identifier bytes are passed on as stored, with no parity check or name lookup here.
  report.manufacturerBank = image[kManufacturerId];
  report.manufacturerCode = image[kManufacturerId + 1];

  report.partNumber = PartNumber(image.subspan(kPartNumber, kPartNumberLength));
}

void DecodeDdr3(std::span<const std::uint8_t, kSpdImageSize> image, SpdReport& report) {
  report.moduleType = ModuleTypeName(image[kModuleType], kDdr3ModuleTypes);

  static constexpr std::array<std::uint32_t, 7> kDieMegabits = {256, 512, 1024, 2048, 4096, 8192, 16384};
  const std::uint8_t densityCode = image[ddr3::kDensityBanks] & 0x0F;
  const std::uint8_t widthCode = image[ddr3::kModuleOrganization] & 0x07;
  const std::uint8_t rankCode = (image[ddr3::kModuleOrganization] >> 3) & 0x07;
  const std::uint8_t busCode = image[ddr3::kBusWidth] & 0x07;
  const bool ecc = ((image[ddr3::kBusWidth] >> 3) & 0x03) == 0x01;
  // The rank code is tested too, unlike in DDR4, as values above 3 are treated as reserved.
  // Package and logical ranks are the same here because no stacking is decoded.
  if (densityCode < kDieMegabits.size() && widthCode <= 3 && rankCode <= 3 && busCode <= 3) {
    SetCapacity(report, kDieMegabits[densityCode], 4u << widthCode, 8u << busCode, rankCode + 1u, rankCode + 1u, {},
                ecc);
  } else {
    report.organization = "reserved code (byte 4 " + HexByte(image[ddr3::kDensityBanks]) + ", byte 7 " +
                          HexByte(image[ddr3::kModuleOrganization]) + ", byte 8 " + HexByte(image[ddr3::kBusWidth]) +
                          ")";
  }

  // tCKmin: a multiple of the medium timebase (dividend / divisor ns) plus a
  // signed correction in fine-timebase units (dividend / divisor ps);
  // computed in femtoseconds.
  const unsigned mtbDividend = image[ddr3::kMediumTimebaseDividend];
  const unsigned mtbDivisor = image[ddr3::kMediumTimebaseDivisor];
  const unsigned ftbDividend = image[ddr3::kFineTimebase] >> 4;
  const unsigned ftbDivisor = image[ddr3::kFineTimebase] & 0x0F;
  // The three divisors and the dividend come from the image, so zeros must be caught before
  // dividing. A fine dividend of 0 is allowed and merely makes the correction nothing.
  if (mtbDividend != 0 && mtbDivisor != 0 && ftbDivisor != 0) {
    const long long mtbFs = 1'000'000LL * mtbDividend / mtbDivisor;
    const long long ftbFs = 1'000LL * ftbDividend / ftbDivisor;
    // With a medium timebase of 1/8 ns (125,000 fs) and a fine one of 1/1 ps (1,000 fs), a count
    // of 9 and a correction of 0xCA (-54) give 1,125,000 - 54,000 = 1,071,000 fs. That is 1071 ps,
    // DDR3-1866.
    const long long tckFs = image[ddr3::kTckMin] * mtbFs + static_cast<std::int8_t>(image[ddr3::kTckMinFine]) * ftbFs;
    // Adding 500 rounds to the nearest picosecond. The grade table holds whole picoseconds, so a
    // dropped fraction could move the period into a neighbouring grade.
    report.tckPicoseconds = tckFs > 0 ? static_cast<std::uint32_t>((tckFs + 500) / 1000) : 0;
    report.speedGrade = SpeedGradeForTck(report.tckPicoseconds, kDdr3Grades, "DDR3");
  } else {
    report.speedGrade = "unknown (timebases " + HexByte(image[ddr3::kFineTimebase]) + ", " +
                        HexByte(image[ddr3::kMediumTimebaseDividend]) + "/" +
                        HexByte(image[ddr3::kMediumTimebaseDivisor]) + ")";
  }

  report.manufacturerBank = image[ddr3::kManufacturerId];
  report.manufacturerCode = image[ddr3::kManufacturerId + 1];
  report.partNumber = PartNumber(image.subspan(ddr3::kPartNumber, ddr3::kPartNumberLength));
}

constexpr std::array<const char*, 16> kDdr5ModuleTypes = {
    nullptr, "RDIMM", "UDIMM", "SO-DIMM",     "LRDIMM", "CUDIMM", "CSODIMM", "MRDIMM",
    "CAMM2", nullptr, "DDIMM", "solder-down", nullptr,  nullptr,  nullptr,   nullptr};

// DDR5: capacity = sub-channels x (primary bus width / device width) x dies
// per package x (die density / 8) x package ranks; tCKAVGmin in whole
// picoseconds. `size` is how much of the image there is.
void DecodeDdr5(std::span<const std::uint8_t, kDdr5SpdImageSize> image, std::size_t size, SpdReport& report) {
  report.moduleType = ModuleTypeName(image[kModuleType], kDdr5ModuleTypes);

  // Code 0 and the zeros in the dies table stand for codes without a usable value. The test below
  // turns them away, so they do not become a capacity of 0.
  static constexpr std::array<std::uint32_t, 9> kDieMegabits = {0,     4096,  8192,  12288, 16384,
                                                                24576, 32768, 49152, 65536};
  static constexpr std::array<unsigned, 8> kDiesPerPackage = {1, 0, 2, 4, 8, 16, 0, 0};
  const std::uint8_t densityCode = image[ddr5::kDensityPackage] & 0x1F;
  // The three top bits can only be 0 to 7, so they index the eight entries without a range check.
  const unsigned dies = kDiesPerPackage[image[ddr5::kDensityPackage] >> 5];
  const std::uint8_t widthCode = image[ddr5::kIoWidth] >> 5;
  const unsigned ranks = ((image[ddr5::kModuleOrganization] >> 3) & 0x07) + 1;
  const unsigned subChannels = ((image[ddr5::kBusWidth] >> 5) & 0x03) + 1;
  const std::uint8_t eccCode = (image[ddr5::kBusWidth] >> 3) & 0x03;
  const std::uint8_t busCode = image[ddr5::kBusWidth] & 0x07;
  // Each code is checked before it is used as an index or shift, and a single reserved one gives
  // up the whole organisation, since the capacity is a product of them all.
  if (densityCode != 0 && densityCode < kDieMegabits.size() && dies != 0 && widthCode <= 3 && subChannels <= 2 &&
      eccCode <= 2 && busCode <= 3) {
    const std::uint32_t dieMegabits = kDieMegabits[densityCode];
    const unsigned deviceWidth = 4u << widthCode;
    const unsigned busWidth = 8u << busCode;
    // Byte 4 = 0x04 (16 Gb, one die), byte 6 = 0x20 (x8), byte 234 = 0x00 (1 rank) and byte 235 =
    // 0x22 (2 sub-channels of 32 bits) give 2 * (32 / 8) * 1 * 2048 * 1 = 16384 MiB. The ECC width
    // is left out of the product.
    report.capacityMiB = std::uint64_t{subChannels} * (busWidth / deviceWidth) * dies * (dieMegabits / 8) * ranks;
    std::string organization = std::to_string(ranks) + (ranks == 1 ? " rank" : " ranks");
    organization += ", x" + std::to_string(deviceWidth) + ", ";
    organization +=
        dieMegabits % 1024 == 0 ? std::to_string(dieMegabits / 1024) + " Gb" : std::to_string(dieMegabits) + " Mb";
    organization += dies == 1 ? " dies" : " dies in packages of " + std::to_string(dies);
    organization += ", " + std::to_string(subChannels) + " x " + std::to_string(busWidth) + "-bit sub-channel";
    organization += subChannels == 1 ? "" : "s";
    if (eccCode != 0) {
      // The ECC code counts steps of 4 bits per sub-channel: 1 is 4 bits and 2 is 8.
      organization += " + " + std::to_string(4u * eccCode) + "-bit ECC each";
    }
    report.organization = organization;
  } else {
    report.organization = "reserved code (byte 4 " + HexByte(image[ddr5::kDensityPackage]) + ", byte 6 " +
                          HexByte(image[ddr5::kIoWidth]) + ", byte 234 " + HexByte(image[ddr5::kModuleOrganization]) +
                          ", byte 235 " + HexByte(image[ddr5::kBusWidth]) + ")";
  }

  // No timebases here: the two bytes are the period itself. 0xA0 followed by 0x01 is 416 ps, which
  // matches DDR5-4800 exactly.
  report.tckPicoseconds = static_cast<std::uint32_t>(image[ddr5::kTckAvgMin] | (image[ddr5::kTckAvgMin + 1] << 8));
  report.speedGrade = SpeedGradeForTck(report.tckPicoseconds, kDdr5Grades, "DDR5");

  // The fields below are filled in even when this is false, then from zero padding, so readers of
  // the report must look at identityKnown first.
  report.identityKnown = size >= ddr5::kIdentityEnd;
  report.manufacturerBank = image[ddr5::kManufacturerId];
  report.manufacturerCode = image[ddr5::kManufacturerId + 1];
  report.partNumber = PartNumber(image.subspan(ddr5::kPartNumber, ddr5::kPartNumberLength));
}

// Accepts exactly two hex digits in either case. from_chars skips no spaces and takes no "0x", and
// comparing `end` with the end of the text turns down a half-parsed pair such as "1g". `value` is
// written only on success.
bool HexDigitPair(std::string_view text, std::uint8_t* value) {
  unsigned parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 16);
  if (text.size() != 2 || error != std::errc{} || end != text.data() + text.size()) {
    return false;
  }
  *value = static_cast<std::uint8_t>(parsed);
  return true;
}

}  // namespace

SpdReport DecodeSpd(std::span<const std::uint8_t, kSpdImageSize> image) {
  SpdReport report;
  report.memoryTypeCode = image[kMemoryType];
  report.memoryType = MemoryTypeName(image[kMemoryType]);
  report.ddr4 = image[kMemoryType] == kTypeDdr4 || image[kMemoryType] == kTypeDdr4E;
  report.ddr3 = image[kMemoryType] == kTypeDdr3;
  if (report.ddr3) {
    // Bit 7 of byte 0 shortens the range to 0..116, which leaves the module identity at 117..125
    // out of the CRC. Without it the range is 0..125. The + 1 below turns the last byte into a
    // count of 117 or 126.
    report.baseCrcLast = (image[ddr3::kCrcCoverage] & 0x80) != 0 ? ddr3::kShortCrcLast : ddr3::kCrc - 1;
    report.baseCrc = {StoredCrc(image, ddr3::kCrc), smbus::SpdCrc16(image.subspan(0, report.baseCrcLast + 1))};
    DecodeDdr3(image, report);
    return report;
  }
  // Both CRCs are worked out for other memory types too, at the DDR4 positions, although only DDR4
  // and DDR4E are decoded further. The report carries stored and computed values side by side and
  // passes no verdict here.
  report.baseCrc = {StoredCrc(image, kBaseCrc), smbus::SpdCrc16(image.subspan(0, kBaseCrc))};
  report.moduleCrc = {StoredCrc(image, kModuleCrc),
                      smbus::SpdCrc16(image.subspan(kModuleSection, kModuleCrc - kModuleSection))};
  if (report.ddr4) {
    DecodeDdr4(image, report);
  }
  return report;
}

SpdReport DecodeSpdImage(std::span<const std::uint8_t> bytes) {
  // The decoders take spans of fixed size, so shorter input is padded with zeros and longer input
  // cut at 1,024 bytes. The real length has to come from `bytes`, as `image` can no longer tell
  // padding from data.
  std::array<std::uint8_t, kDdr5SpdImageSize> image{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
  if (image[kMemoryType] != kTypeDdr5) {
    SpdReport report = DecodeSpd(std::span<const std::uint8_t, kSpdImageSize>(image.data(), kSpdImageSize));
    // Overrides whatever DecodeSpd left. DDR3 keeps its identity in the first page, so one page is
    // enough; the others need 512 bytes because the manufacturing data starts at 320.
    report.identityKnown = report.ddr3 || bytes.size() >= kSpdImageSize;
    return report;
  }
  SpdReport report;
  report.memoryTypeCode = image[kMemoryType];
  report.memoryType = MemoryTypeName(image[kMemoryType]);
  report.ddr5 = true;
  report.baseCrcLast = ddr5::kCrc - 1;
  // One page holds neither the module's organisation (bytes 234-235) nor
  // the CRC (510-511): nothing past the type is decoded from padding.
  if (bytes.size() < ddr5::kCrc + 2) {
    // Clearing the flag keeps the report from being taken for a decoded DDR5 module. The memory
    // type stays set, and notDecoded gives the reason.
    report.ddr5 = false;
    report.notDecoded = "a DDR5 image of " + std::to_string(bytes.size()) +
                        " bytes, without its module organisation (bytes 234-235) and CRC (bytes 510-511)";
    return report;
  }
  report.baseCrc = {StoredCrc(image, ddr5::kCrc),
                    smbus::SpdCrc16(std::span<const std::uint8_t>(image).subspan(0, ddr5::kCrc))};
  DecodeDdr5(image, bytes.size(), report);
  return report;
}

// Tells an image of nothing but 0x00 or nothing but 0xFF, as an unprogrammed or unanswering part
// would give, and returns that byte. An empty image, or one filled with another value such as
// 0x55, is not blank.
std::optional<std::uint8_t> BlankByte(std::span<const std::uint8_t> image) {
  if (image.empty() || (image[0] != 0x00 && image[0] != 0xFF) ||
      !std::all_of(image.begin(), image.end(), [&](std::uint8_t b) { return b == image[0]; })) {
    return std::nullopt;
  }
  return image[0];
}

// Collects rows of 16 bytes and returns them, or a message about the first row that does not fit.
// Text that is not a row is skipped, so a terminal capture can be given whole. Because each
// accepted row adds exactly 16 bytes, bytes.size() is both the amount read and the offset the next
// row must have.
std::variant<std::vector<std::uint8_t>, std::string> ParseSpdDump(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // A last line without a newline is taken whole and leaves the text empty, which ends the loop.
    // `line` still views the same characters after the prefix is dropped.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    const std::size_t colon = line.find(':');
    const std::string where = "line " + std::to_string(lineNumber);
    // A row label is two hex digits, or three (000 to 3f0, as dumps of
    // more than 256 bytes label them); anything else (the column
    // header, a note such as "No size specified") is not a row.
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    // The colon's position decides the form before the digits are looked at, so lines without a
    // colon fall through to the skip below. The first of three digits may only be 0 to 3, which
    // keeps labels below 1,024.
    const bool twoDigits = colon == 2 && HexDigitPair(line.substr(0, 2), &low);
    const bool threeDigits = colon == 3 && line[0] >= '0' && line[0] <= '3' && HexDigitPair(line.substr(1, 2), &low);
    if (!twoDigits && !threeDigits) {
      continue;
    }
    high = threeDigits ? static_cast<std::uint8_t>(line[0] - '0') : 0;
    // "1f0" gives 1 * 256 + 0xF0 = 496; a two-digit label has high 0 and stays below 256.
    const std::size_t label = std::size_t{high} * 256 + low;
    // Tested before the page name is looked up: with fewer than 1,024 bytes the page index is at
    // most 3, the last entry of kPageNames.
    if (bytes.size() >= kDdr5SpdImageSize) {
      return where + ": more than " + std::to_string(kDdr5SpdImageSize) + " bytes";
    }
    // Two-digit labels restart at 00 for each later page.
    static constexpr std::array<const char*, 4> kPageNames = {"", " of the second page", " of the third page",
                                                              " of the fourth page"};
    const std::size_t expected = bytes.size();
    // After 256 bytes the next row may be labelled "100" or "00", since 256 % 256 is 0. A
    // three-digit label must match the full offset. A repeated, skipped or misplaced row is
    // refused here, as it would shift all bytes after it.
    if (label != expected && !(twoDigits && label == expected % kSpdPageSize)) {
      return where + ": row " + smbus::Printf("%02zx", label) + " where row " +
             smbus::Printf("%02zx", expected % kSpdPageSize) + kPageNames[expected / kSpdPageSize] + " belongs";
    }
    const std::string_view cells = line.substr(colon + 1);
    for (std::size_t i = 0; i < 16; ++i) {
      // A cell is a space and two characters, so cell i starts at 3 * i and the row needs 48
      // characters after the colon.
      const std::size_t at = 3 * i;
      if (cells.size() < at + 3 || cells[at] != ' ') {
        return where + ": row " + smbus::Printf("%02zx", low) + " has " + std::to_string(i) + " bytes, not 16";
      }
      std::uint8_t value = 0;
      const std::string_view cell = cells.substr(at + 1, 2);
      // Blank cells: the row ends early (a dump of part of the registers).
      if (cell == "  ") {
        return where + ": row " + smbus::Printf("%02zx", low) + " has " + std::to_string(i) + " bytes, not 16";
      }
      // A byte that could not be read has no value to put in, so the dump is refused. The offset
      // in the message counts from the start of the image, not of the row.
      if (cell == "XX") {
        return where + ": byte " + smbus::Printf("0x%03zx", expected + i) + " was not read (XX)";
      }
      if (!HexDigitPair(cell, &value)) {
        return where + ": '" + std::string(cell) + "' is not a hex byte";
      }
      bytes.push_back(value);
    }
    // After the last cell's space the ASCII column follows three more spaces
    // on; a seventeenth byte would stand right there.
    if (cells.size() > 16 * 3 + 2 && cells[16 * 3 + 1] != ' ') {
      return where + ": row " + smbus::Printf("%02zx", low) + " has more than 16 bytes";
    }
  }
  if (bytes.empty()) {
    return std::string("no dump rows (\"00: 23 11 0c ...\") in it");
  }
  // Catches a dump cut off between rows, which the row checks cannot see: 240 or 768 bytes are in
  // perfect order and still not a whole image.
  if (bytes.size() != kSpdPageSize && bytes.size() != kSpdImageSize && bytes.size() != kDdr5SpdImageSize) {
    return "it ends after " + std::to_string(bytes.size()) + " bytes; an SPD dump is one page (" +
           std::to_string(kSpdPageSize) + " bytes), two (" + std::to_string(kSpdImageSize) + ") or, for DDR5, four (" +
           std::to_string(kDdr5SpdImageSize) + ")";
  }
  return bytes;
}

std::string FormatCapacity(std::uint64_t mebibytes) {
  // GiB only when it comes out even: 16384 gives "16 GiB", while 1536 stays "1536 MiB" instead of
  // being rounded. Values under 1024, 0 among them, are shown in MiB.
  if (mebibytes >= 1024 && mebibytes % 1024 == 0) {
    return std::to_string(mebibytes / 1024) + " GiB";
  }
  return std::to_string(mebibytes) + " MiB";
}

}  // namespace smbus::tool
