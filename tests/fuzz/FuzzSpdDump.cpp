// The fuzz target of the SPD dump reader of smbusctl spd --from
// (smbus::tool::ParseSpdDump): any text is answered with 256, 512 or 1,024
// bytes or with a reason. Accepted bytes must be those of the text's rows,
// read here a second time with the standard library (a row is a line
// labelled "hh:" or "0hh:" to "3hh:" holding sixteen " hh" cells), and the
// tool's own dump rows of those bytes must read back as the same bytes. The
// accepted image is then decoded as spd --from decodes it (DDR5, DDR4 or
// DDR3): a capacity it names is not zero, and a DDR5 image's CRC is the one
// computed here over its first 510 bytes. Any breach prints the text and
// aborts.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hostlib/SpdCrc16.h"
#include "tools/Format.h"
#include "tools/SpdDecode.h"

namespace {

[[noreturn]] void Breach(std::string_view text, const std::string& what) {
  std::fprintf(stderr, "\nBREACH: %s\n  text (%zu bytes): \"%.*s\"\n", what.c_str(), text.size(),
               static_cast<int>(std::min<size_t>(text.size(), 2000)), text.data());
  std::abort();
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The bytes of every row line of the text, in order; a row whose cells are
// not sixteen hex bytes gives nothing for the rest of the text.
std::vector<uint8_t> RowBytes(std::string_view text) {
  std::vector<uint8_t> bytes;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end;
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    const size_t colon = line.find(':');
    const bool row = (colon == 2 && IsHex(line[0]) && IsHex(line[1])) ||
                     (colon == 3 && line[0] >= '0' && line[0] <= '3' && IsHex(line[1]) && IsHex(line[2]));
    if (!row) {
      continue;
    }
    for (size_t i = 0; i < 16; i++) {
      const size_t at = colon + 1 + 3 * i;
      if (line.size() < at + 3 || line[at] != ' ' || !IsHex(line[at + 1]) || !IsHex(line[at + 2])) {
        return bytes;
      }
      bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(line.substr(at + 1, 2)), nullptr, 16)));
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = smbus::tool::ParseSpdDump(text);
  if (const auto* why = std::get_if<std::string>(&parsed)) {
    if (why->empty()) {
      Breach(text, "refused without a reason");
    }
    return 0;
  }
  const std::vector<uint8_t>& bytes = std::get<std::vector<uint8_t>>(parsed);
  if (bytes.size() != 256 && bytes.size() != 512 && bytes.size() != 1024) {
    Breach(text, "accepted " + std::to_string(bytes.size()) + " bytes");
  }
  if (RowBytes(text) != bytes) {
    Breach(text, "accepted bytes that are not those of its rows");
  }
  // The tool's own dump of the bytes (page 1 labelled 00 to f0 again, as the
  // tool prints it) reads back the same.
  std::string dump = smbus::tool::DumpByteHeader();
  for (size_t row = 0; row < bytes.size() / 16; row++) {
    std::array<std::optional<uint8_t>, 16> values;
    for (size_t i = 0; i < 16; i++) {
      values[i] = bytes[row * 16 + i];
    }
    dump += smbus::tool::DumpByteRow(static_cast<uint8_t>(row * 16), values);
  }
  const auto again = smbus::tool::ParseSpdDump(dump);
  if (!std::holds_alternative<std::vector<uint8_t>>(again) || std::get<std::vector<uint8_t>>(again) != bytes) {
    Breach(text, "the tool's own dump of the accepted bytes does not read back as them");
  }
  const smbus::tool::SpdReport report = smbus::tool::DecodeSpdImage(bytes);
  if (report.memoryType.empty() || (report.capacityMiB && *report.capacityMiB == 0)) {
    Breach(text, "decoded without a memory type, or with a capacity of 0");
  }
  // A DDR5 image is decoded from 512 bytes on: one page holds neither its
  // organisation nor its CRC.
  if (report.memoryTypeCode == 0x12 && report.ddr5 != (bytes.size() >= 512)) {
    Breach(text, "a DDR5 image decoded from one page, or not decoded from two or four");
  }
  if (report.ddr5 && (report.baseCrc.computed != smbus::SpdCrc16(std::span<const uint8_t>(bytes).first(510)) ||
                      report.baseCrcLast != 509)) {
    Breach(text, "a DDR5 image's CRC is not the one over bytes 0-509");
  }
  return 0;
}
