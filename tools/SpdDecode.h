// Decoding of a serial-presence-detect EEPROM image of a DDR5, DDR4 or DDR3
// module: the fields memory initialisation reads first (memory type, module
// type, capacity, speed grade, manufacturer and part number) and the CRC-16
// checks that guard them (DDR4: the base configuration and the
// module-specific section; DDR3: one over the first 117 or 126 bytes; DDR5:
// one over the first 510). Also
// the reading of such an image from a dump in the common I2C tools' text
// format.
#ifndef SMBUS_TOOLS_SPD_DECODE_H_
#define SMBUS_TOOLS_SPD_DECODE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace smbus::tool {

// An SPD EEPROM page, as one device address shows it at a time.
inline constexpr std::size_t kSpdPageSize = 256;
// Size of a DDR4 SPD image: two pages behind one device address, switched by
// the page-select addresses. A DDR3 image is one page.
inline constexpr std::size_t kSpdImageSize = 2 * kSpdPageSize;
inline constexpr std::size_t kDdr3SpdImageSize = kSpdPageSize;
// Size of a DDR5 SPD image: eight 128-byte pages behind the module's SPD hub,
// selected through the hub's register MR11.
inline constexpr std::size_t kDdr5SpdImageSize = 1024;

// The CRC each SPD block stores little-endian after it is
// smbus::SpdCrc16 (hostlib/SpdCrc16.h).

struct SpdCrcCheck {
  std::uint16_t stored = 0;
  std::uint16_t computed = 0;
  bool Matches() const { return stored == computed; }
};

struct SpdReport {
  std::uint8_t memoryTypeCode = 0;
  std::string memoryType;                    // "DDR4 SDRAM", "DDR3 SDRAM", "unknown (0x..)"
  bool ddr4 = false;                         // the remaining fields are decoded only for DDR4
  bool ddr3 = false;                         // and DDR3
  bool ddr5 = false;                         // and DDR5
  std::string moduleType;                    // "UDIMM", "RDIMM", ...
  std::optional<std::uint64_t> capacityMiB;  // absent when a field holds a reserved code
  std::string organization;                  // "2 ranks, x8, 8 Gb dies, 64-bit bus + 8-bit ECC"
  std::uint32_t tckPicoseconds = 0;          // tCKAVGmin
  std::string speedGrade;                    // "DDR4-2400"
  std::uint8_t manufacturerBank = 0;         // JEP-106 continuation byte (parity included)
  std::uint8_t manufacturerCode = 0;         // JEP-106 code (parity included)
  std::string partNumber;                    // trailing spaces removed
  SpdCrcCheck baseCrc;                       // DDR4: bytes 0..125 against 126..127; DDR3, DDR5: see baseCrcLast
  SpdCrcCheck moduleCrc;                     // DDR4: bytes 128..253 against 254..255; DDR3: unused
  std::size_t baseCrcLast = 125;             // the last byte the base CRC covers (DDR3: 116 or 125; DDR5: 509)
  // The manufacturer and part number were in the bytes decoded (a DDR4
  // image's page 1, a DDR5 image's bytes 512 on).
  bool identityKnown = false;
  // Why the fields past the memory type are not decoded, where the image is
  // too short for them (a DDR5 dump of one page); empty otherwise.
  std::string notDecoded;
  // JEP-106 bytes carry odd parity in bit 7.
  bool ManufacturerParityOk() const {
    return __builtin_parity(manufacturerBank) == 1 && __builtin_parity(manufacturerCode) == 1;
  }
  bool CrcMatches() const { return baseCrc.Matches() && (ddr3 || ddr5 || moduleCrc.Matches()); }
};

// Decodes a full two-page image (512 bytes); a DDR3 image is its first page
// (the rest is not read).
SpdReport DecodeSpd(std::span<const std::uint8_t, kSpdImageSize> image);

// Decodes an image of 256, 512 or 1,024 bytes, as much of it as there is: a
// DDR4 image of one page without its manufacturing data, a DDR5 image of
// fewer than 1,024 bytes without its manufacturer and part number.
SpdReport DecodeSpdImage(std::span<const std::uint8_t> bytes);

// Whether an image is blank: every byte 0x00, or every byte 0xFF (an erased
// or never-written memory); the byte, or nothing.
std::optional<std::uint8_t> BlankByte(std::span<const std::uint8_t> image);

// The bytes of a dump in the text format of the common I2C tools' dump
// command (and of smbusctl dump): rows "00: 23 11 0c ..." of 16 bytes with
// any ASCII column after them, the column header and notes skipped. One page
// (rows 00 to f0), two (the rows again, or 100 to 1f0) or four (a DDR5
// image, to 3f0) give 256, 512 or 1,024 bytes. Anything else, an unread byte (XX) included, is refused with the
// reason.
std::variant<std::vector<std::uint8_t>, std::string> ParseSpdDump(std::string_view text);

// Text of a capacity, "8 GiB" or "512 MiB".
std::string FormatCapacity(std::uint64_t mebibytes);

}  // namespace smbus::tool

#endif  // SMBUS_TOOLS_SPD_DECODE_H_
