// DDR4 serial-presence-detect decoding. Byte numbers are those of the DDR4
// SPD layout: bytes 0..127 base configuration, 128..255 module-specific
// section (page 0), 320..383 manufacturing information (page 1).
#include "SpdDecode.h"

#include <array>
#include <utility>

#include "Format.h"

namespace smbusctl {

namespace {

constexpr std::size_t kMemoryType = 2;
constexpr std::size_t kModuleType = 3;
constexpr std::size_t kDensityBanks = 4;
constexpr std::size_t kPackageType = 6;
constexpr std::size_t kModuleOrganization = 12;
constexpr std::size_t kBusWidth = 13;
constexpr std::size_t kTimebases = 17;
constexpr std::size_t kTckMin = 18;
constexpr std::size_t kTckMinFine = 125;
constexpr std::size_t kBaseCrc = 126;
constexpr std::size_t kModuleSection = 128;
constexpr std::size_t kModuleCrc = 254;
constexpr std::size_t kManufacturerId = 320;
constexpr std::size_t kPartNumber = 329;
constexpr std::size_t kPartNumberLength = 20;

constexpr std::uint8_t kTypeDdr4 = 0x0C;
constexpr std::uint8_t kTypeDdr4E = 0x0E;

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

std::string ModuleTypeName(std::uint8_t byte3) {
  static constexpr std::array<const char*, 16> kNames = {
      "extended module type", "RDIMM", "UDIMM", "SO-DIMM", "LRDIMM", "Mini-RDIMM", "Mini-UDIMM", nullptr,
      "72b-SO-RDIMM", "72b-SO-UDIMM", nullptr, nullptr, "16b-SO-DIMM", "32b-SO-DIMM", nullptr,
      "no base memory present"};
  const char* name = kNames[byte3 & 0x0F];
  return name ? name : "reserved (" + HexByte(byte3 & 0x0F) + ")";
}

std::uint16_t StoredCrc(std::span<const std::uint8_t, kSpdImageSize> image, std::size_t at) {
  return static_cast<std::uint16_t>(image[at] | (image[at + 1] << 8));
}

// Data rate of a clock period: two transfers per clock.
std::uint32_t RateForTck(std::uint32_t picoseconds) { return 2'000'000u / picoseconds; }

// The fastest standard grade the module's minimum clock period allows.
std::string SpeedGradeForTck(std::uint32_t picoseconds) {
  static constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 7> kGrades = {{
      {625, 3200}, {682, 2933}, {750, 2666}, {833, 2400}, {938, 2133}, {1071, 1866}, {1250, 1600}}};
  if (picoseconds == 0) {
    return "unknown (tCKmin 0)";
  }
  if (picoseconds >= kGrades.front().first && picoseconds <= kGrades.back().first) {
    for (const auto& [tck, rate] : kGrades) {
      if (tck >= picoseconds) {
        return "DDR4-" + std::to_string(rate);
      }
    }
  }
  return "DDR4-" + std::to_string(RateForTck(picoseconds)) + " (non-standard)";
}

void DecodeDdr4(std::span<const std::uint8_t, kSpdImageSize> image, SpdReport& report) {
  report.moduleType = ModuleTypeName(image[kModuleType]);

  // Capacity: die density / 8 * bus width / device width * logical ranks.
  static constexpr std::array<std::uint32_t, 10> kDieMegabits = {256,  512,   1024,  2048, 4096,
                                                                 8192, 16384, 32768, 12288, 24576};
  const std::uint8_t densityCode = image[kDensityBanks] & 0x0F;
  const std::uint8_t widthCode = image[kModuleOrganization] & 0x07;
  const std::uint8_t busCode = image[kBusWidth] & 0x07;
  const unsigned packageRanks = ((image[kModuleOrganization] >> 3) & 0x07) + 1;
  const unsigned dieCount = ((image[kPackageType] >> 4) & 0x07) + 1;
  const bool stacked3ds = (image[kPackageType] & 0x80) != 0 && (image[kPackageType] & 0x03) == 0x02;
  const unsigned logicalRanks = packageRanks * (stacked3ds ? dieCount : 1);
  const bool ecc = ((image[kBusWidth] >> 3) & 0x03) == 0x01;
  if (densityCode < kDieMegabits.size() && widthCode <= 3 && busCode <= 3) {
    const std::uint32_t dieMegabits = kDieMegabits[densityCode];
    const unsigned deviceWidth = 4u << widthCode;
    const unsigned busWidth = 8u << busCode;
    report.capacityMiB = std::uint64_t{dieMegabits} / 8 * busWidth / deviceWidth * logicalRanks;
    std::string organization = std::to_string(packageRanks) + (packageRanks == 1 ? " rank" : " ranks");
    if (stacked3ds) {
      organization += " of " + std::to_string(dieCount) + "-die 3DS stacks";
    }
    organization += ", x" + std::to_string(deviceWidth) + ", ";
    organization += dieMegabits % 1024 == 0 ? std::to_string(dieMegabits / 1024) + " Gb"
                                            : std::to_string(dieMegabits) + " Mb";
    organization += " dies, " + std::to_string(busWidth) + "-bit bus";
    if (ecc) {
      organization += " + 8-bit ECC";
    }
    report.organization = organization;
  } else {
    report.organization = "reserved code (byte 4 " + HexByte(image[kDensityBanks]) + ", byte 12 " +
                          HexByte(image[kModuleOrganization]) + ", byte 13 " + HexByte(image[kBusWidth]) + ")";
  }

  // tCKAVGmin: medium timebase 125 ps plus a signed fine correction in 1 ps,
  // both only defined for timebase byte 0.
  if (image[kTimebases] == 0x00) {
    const int tck = image[kTckMin] * 125 + static_cast<std::int8_t>(image[kTckMinFine]);
    report.tckPicoseconds = tck > 0 ? static_cast<std::uint32_t>(tck) : 0;
    report.speedGrade = SpeedGradeForTck(report.tckPicoseconds);
  } else {
    report.speedGrade = "unknown (timebases " + HexByte(image[kTimebases]) + ")";
  }

  report.manufacturerBank = image[kManufacturerId];
  report.manufacturerCode = image[kManufacturerId + 1];

  std::string part;
  for (std::size_t i = 0; i < kPartNumberLength; ++i) {
    const std::uint8_t c = image[kPartNumber + i];
    part += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  while (!part.empty() && part.back() == ' ') {
    part.pop_back();
  }
  report.partNumber = part;
}

}  // namespace

std::uint16_t SpdCrc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t byte : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

SpdReport DecodeSpd(std::span<const std::uint8_t, kSpdImageSize> image) {
  SpdReport report;
  report.memoryTypeCode = image[kMemoryType];
  report.memoryType = MemoryTypeName(image[kMemoryType]);
  report.ddr4 = image[kMemoryType] == kTypeDdr4 || image[kMemoryType] == kTypeDdr4E;
  report.baseCrc = {StoredCrc(image, kBaseCrc), SpdCrc16(image.subspan(0, kBaseCrc))};
  report.moduleCrc = {StoredCrc(image, kModuleCrc),
                      SpdCrc16(image.subspan(kModuleSection, kModuleCrc - kModuleSection))};
  if (report.ddr4) {
    DecodeDdr4(image, report);
  }
  return report;
}

std::string FormatCapacity(std::uint64_t mebibytes) {
  if (mebibytes >= 1024 && mebibytes % 1024 == 0) {
    return std::to_string(mebibytes / 1024) + " GiB";
  }
  return std::to_string(mebibytes) + " MiB";
}

}  // namespace smbusctl
