// Decoding of a DDR4 serial-presence-detect EEPROM image: the fields memory
// initialisation reads first (memory type, module type, capacity, speed
// grade, manufacturer and part number) and the two CRC-16 checks that guard
// the base configuration and the module-specific section.
#ifndef SMBUS_TOOLS_SPD_DECODE_H_
#define SMBUS_TOOLS_SPD_DECODE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace smbusctl {

// Size of a DDR4 SPD image: two 256-byte pages behind one device address.
inline constexpr std::size_t kSpdImageSize = 512;

// CRC-16 with polynomial 0x1021, initial value 0, MSB first, no final XOR:
// the check the DDR4 SPD layout stores little-endian after each block.
std::uint16_t SpdCrc16(std::span<const std::uint8_t> bytes);

struct SpdCrcCheck {
  std::uint16_t stored = 0;
  std::uint16_t computed = 0;
  bool Matches() const { return stored == computed; }
};

struct SpdReport {
  std::uint8_t memoryTypeCode = 0;
  std::string memoryType;                  // "DDR4 SDRAM", "DDR3 SDRAM", "unknown (0x..)"
  bool ddr4 = false;                       // the remaining fields are decoded only for DDR4
  std::string moduleType;                  // "UDIMM", "RDIMM", ...
  std::optional<std::uint64_t> capacityMiB;  // absent when a field holds a reserved code
  std::string organization;                // "2 ranks, x8, 8 Gb dies, 64-bit bus + 8-bit ECC"
  std::uint32_t tckPicoseconds = 0;        // tCKAVGmin
  std::string speedGrade;                  // "DDR4-2400"
  std::uint8_t manufacturerBank = 0;       // JEP-106 continuation byte (parity included)
  std::uint8_t manufacturerCode = 0;       // JEP-106 code (parity included)
  std::string partNumber;                  // trailing spaces removed
  SpdCrcCheck baseCrc;                     // bytes 0..125 against 126..127
  SpdCrcCheck moduleCrc;                   // bytes 128..253 against 254..255
  // JEP-106 bytes carry odd parity in bit 7.
  bool ManufacturerParityOk() const {
    return __builtin_parity(manufacturerBank) == 1 && __builtin_parity(manufacturerCode) == 1;
  }
  bool CrcMatches() const { return baseCrc.Matches() && moduleCrc.Matches(); }
};

// Decodes a full two-page image (512 bytes).
SpdReport DecodeSpd(std::span<const std::uint8_t, kSpdImageSize> image);

// Text of a capacity, "8 GiB" or "512 MiB".
std::string FormatCapacity(std::uint64_t mebibytes);

}  // namespace smbusctl

#endif  // SMBUS_TOOLS_SPD_DECODE_H_
