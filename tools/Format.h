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

#include "include/EfiTypes.h"
#include "include/SmbusPpi.h"

namespace smbus::tool {

// The column header of the detect grid.
std::string DetectHeader();
// One row of the grid: `row` is the first address of the row (a multiple of
// 16); answered[i] is set for each address of the row that was probed, true
// where a device answered. Unprobed addresses are blank.
std::string DetectRow(std::uint8_t row, std::span<const std::optional<bool>, 16> answered);

// Byte-mode dump: header, and one row of 16 registers with its ASCII column;
// a register whose read failed is XX (X in the ASCII column). Cells before
// firstShown and after lastShown (a dump of part of the registers) are
// blank.
std::string DumpByteHeader();
std::string DumpByteRow(std::uint8_t row, std::span<const std::optional<std::uint8_t>, 16> values,
                        unsigned firstShown = 0, unsigned lastShown = 15);
// Word-mode dump: header, and one row of 8 words; the row of a word at each
// register starts at any multiple of 8, that of a word at each even register
// (mode W, its own header) at a multiple of 16.
std::string DumpWordHeader();
std::string DumpWordPairsHeader();
std::string DumpWordRow(std::uint8_t row, std::span<const std::optional<std::uint16_t>, 8> values,
                        unsigned firstShown = 0, unsigned lastShown = 7);

// "EfiSmbusReadByte", the operation's name in the SMBus PPI.
const char* OperationName(EFI_SMBUS_OPERATION operation);

// A failed status as the user reads it: its name and what it means on the
// bus, "EFI_DEVICE_ERROR: no device acknowledged, or the device refused";
// the name alone for a status the module does not return.
std::string StatusText(EFI_STATUS status);

// "0x5a", "0x1234".
std::string HexByte(std::uint8_t value);
std::string HexWord(std::uint16_t value);

}  // namespace smbus::tool

#endif  // SMBUS_TOOLS_FORMAT_H_
