// The fuzz target of the state file reader of smbusctl --state
// (smbus::tool::ParseStateFile): any text is answered with a bus or with a
// reason. An accepted bus holds what the format allows (devices at 7-bit
// addresses in rising order, at most 128 of them, kinds and field names of
// the format's characters, no field over its bound), and written out again
// it reads back to the same text. Any breach prints the text and aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "tools/StateFile.h"

namespace {

[[noreturn]] void Breach(std::string_view text, const std::string& what) {
  std::fprintf(stderr, "\nBREACH: %s\n  text (%zu bytes): \"%.*s\"\n", what.c_str(), text.size(),
               static_cast<int>(std::min<size_t>(text.size(), 2000)), text.data());
  std::abort();
}

bool IsName(const std::string& name) {
  return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = smbus::tool::ParseStateFile(text);
  if (const auto* why = std::get_if<std::string>(&parsed)) {
    if (why->empty()) {
      Breach(text, "refused without a reason");
    }
    return 0;
  }
  const auto& bus = std::get<smbus::tool::BusState>(parsed);
  if (!IsName(bus.platform) || bus.devices.size() > smbus::tool::kMaxStateDevices) {
    Breach(text, "accepted a platform name or a device count the format does not allow");
  }
  for (std::size_t i = 0; i < bus.devices.size(); ++i) {
    const auto& device = bus.devices[i];
    if (device.address > 0x7F || (i > 0 && device.address <= bus.devices[i - 1].address) || !IsName(device.kind)) {
      Breach(text, "accepted a device address out of range or order, or a kind of other characters");
    }
    for (const auto& field : device.fields) {
      // The last line may start at the bound's last offset with 32 bytes.
      if (!IsName(field.name) || field.bytes.size() > smbus::tool::kMaxStateFieldBytes) {
        Breach(text, "accepted a field name of other characters, or a field over its bound");
      }
    }
  }
  const std::string written = smbus::tool::FormatStateFile(bus);
  const auto again = smbus::tool::ParseStateFile(written);
  if (!std::holds_alternative<smbus::tool::BusState>(again) ||
      smbus::tool::FormatStateFile(std::get<smbus::tool::BusState>(again)) != written) {
    Breach(text, "the accepted bus, written out, does not read back as itself");
  }
  return 0;
}
