// Output formats of smbusctl, kept to those of the common I2C command-line
// tools so that what a firmware engineer reads, and what scripts parse, looks
// the same: the detect grid, the dump tables and the value formats of get.
#ifndef SMBUS_TOOLS_FORMAT_H_
#define SMBUS_TOOLS_FORMAT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "EfiTypes.h"
#include "TraceLog.h"

namespace smbusctl {

// "EFI_DEVICE_ERROR", or the value in hex for a status without a name: the
// same names the platform trace prints.
using smbus_sim::StatusName;
// printf into a std::string, the helper the platform trace formats with.
using smbus_sim::Printf;

// The column header of the detect grid.
std::string DetectHeader();
// One row of the grid: `row` is the first address of the row (a multiple of
// 16); answered[i] is set for each address of the row that was probed, true
// where a device answered. Unprobed addresses are blank.
std::string DetectRow(std::uint8_t row, std::span<const std::optional<bool>, 16> answered);

// Byte-mode dump: header, and one row of 16 registers with its ASCII column;
// a register whose read failed is XX (X in the ASCII column).
std::string DumpByteHeader();
std::string DumpByteRow(std::uint8_t row, std::span<const std::optional<std::uint8_t>, 16> values);
// Word-mode dump: header, and one row of 8 words.
std::string DumpWordHeader();
std::string DumpWordRow(std::uint8_t row, std::span<const std::optional<std::uint16_t>, 8> values);

// "0x5a", "0x1234".
std::string HexByte(std::uint8_t value);
std::string HexWord(std::uint16_t value);

}  // namespace smbusctl

#endif  // SMBUS_TOOLS_FORMAT_H_
