// The tables and values smbusctl prints.
#include "tools/Format.h"

#include "hostlib/EfiNames.h"
#include "hostlib/Printf.h"

#include <iterator>

namespace smbus::tool {

// Formats smbusctl's tables and values as text; nothing is printed here and no state is kept
// between calls. A table is a header followed by rows, each returned with its newline. A row
// starts with a four-character address prefix and continues in cells of fixed width, three
// characters for an address or byte and five for a word. Blank, failed and filled cells take the
// same width, which keeps the columns under the header's digits. Missing results arrive as empty
// optionals, so the row builders need no error codes.
std::string DetectHeader() { return "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"; }

std::string DetectRow(std::uint8_t row, std::span<const std::optional<bool>, 16> answered) {
  std::string line = smbus::Printf("%02x: ", row);
  for (unsigned i = 0; i < 16; ++i) {
    if (!answered[i]) {
      line += "   ";
    } else if (*answered[i]) {
      // The cell shows the full address: row 0x50 with i = 3 prints 53.
      line += smbus::Printf("%02x ", row + i);
    } else {
      line += "-- ";
    }
  }
  return line + "\n";
}

std::string DumpByteHeader() { return "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"; }

std::string DumpByteRow(std::uint8_t row, std::span<const std::optional<std::uint8_t>, 16> values, unsigned firstShown,
                        unsigned lastShown) {
  // Both bounds are inclusive: firstShown 3 and lastShown 15 blank columns 0 to 2 in the hex and
  // the ASCII part alike.
  auto shown = [&](std::size_t i) { return i >= firstShown && i <= lastShown; };
  std::string line = smbus::Printf("%02x: ", row);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& value = values[i];
    if (!shown(i)) {
      line += "   ";
    } else if (value) {
      line += smbus::Printf("%02x ", *value);
    } else {
      line += "XX ";
    }
  }
  // With the space that ends the last cell this makes the header's four-space gap.
  line += "   ";
  // The ASCII column: '.' for 0x00 and 0xff, '?' for other unprintables.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& value = values[i];
    if (!shown(i)) {
      line += ' ';
    } else if (!value) {
      line += 'X';
    } else if (*value == 0x00 || *value == 0xFF) {
      line += '.';
    } else if (*value < 0x20 || *value >= 0x7F) {
      line += '?';
    } else {
      line += static_cast<char>(*value);
    }
  }
  return line + "\n";
}

std::string DumpWordHeader() { return "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n"; }

std::string DumpWordPairsHeader() { return "     0,1  2,3  4,5  6,7  8,9  a,b  c,d  e,f\n"; }

std::string DumpWordRow(std::uint8_t row, std::span<const std::optional<std::uint16_t>, 8> values, unsigned firstShown,
                        unsigned lastShown) {
  std::string line = smbus::Printf("%02x: ", row);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& value = values[i];
    if (i < firstShown || i > lastShown) {
      line += "     ";
    } else if (value) {
      line += smbus::Printf("%04x ", *value);
    } else {
      line += "XXXX ";
    }
  }
  return line + "\n";
}

const char* OperationName(EFI_SMBUS_OPERATION operation) {
  // Indexed by the operation's numeric value, so the order must follow the enumeration from 0.
  static constexpr const char* kNames[] = {"EfiSmbusQuickRead",  "EfiSmbusQuickWrite",  "EfiSmbusReceiveByte",
                                           "EfiSmbusSendByte",   "EfiSmbusReadByte",    "EfiSmbusWriteByte",
                                           "EfiSmbusReadWord",   "EfiSmbusWriteWord",   "EfiSmbusReadBlock",
                                           "EfiSmbusWriteBlock", "EfiSmbusProcessCall", "EfiSmbusBWBRProcessCall"};
  // As unsigned, a negative value becomes a large one, so the single comparison below covers both
  // ends.
  const auto index = static_cast<unsigned>(operation);
  return index < std::size(kNames) ? kNames[index] : "(operation out of range)";
}

std::string HexByte(std::uint8_t value) { return smbus::Printf("0x%02x", value); }

std::string HexWord(std::uint16_t value) { return smbus::Printf("0x%04x", value); }

std::string StatusText(EFI_STATUS status) {
  const char* meaning = nullptr;
  switch (status) {
    case EFI_DEVICE_ERROR: meaning = "no device acknowledged, or the device refused"; break;
    case EFI_TIMEOUT: meaning = "the controller stayed busy or in use past the wait"; break;
    case EFI_CRC_ERROR: meaning = "the packet error check byte did not match"; break;
    case EFI_INVALID_PARAMETER: meaning = "the module refused the request's arguments"; break;
    case EFI_UNSUPPORTED: meaning = "the module does not offer this operation"; break;
    case EFI_BUFFER_TOO_SMALL: meaning = "the device sent more than the buffer holds"; break;
    default: break;
  }
  return meaning == nullptr ? smbus::StatusName(status) : smbus::StatusName(status) + ": " + meaning;
}

}  // namespace smbus::tool
