// The fuzz target of the fault descriptions smbusctl takes with --fault
// (smbus::ParseFault): every text is answered with a plan or with a
// reason. A plan must be what the text says: its kind's name starts the
// text, and its text form (FormatFault) reads back as the same plan and is
// its own text form again; a refusal must say why. Anything else prints the
// text and aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hostlib/FaultPlan.h"

namespace {

[[noreturn]] void Breach(std::string_view text, const std::string& what) {
  std::fprintf(stderr, "\nBREACH for the fault '%.*s': %s\n", static_cast<int>(text.size()), text.data(), what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  const std::optional<smbus::FaultPlan> plan = smbus::ParseFault(text, &why);
  if (!plan) {
    if (why.empty()) {
      Breach(text, "refused without a reason");
    }
    return 0;
  }
  const std::string_view name = smbus::FaultName(plan->kind);
  if (text.substr(0, name.size()) != name ||
      (text.size() > name.size() && text[name.size()] != '@' && text[name.size()] != ',')) {
    Breach(text, "accepted as '" + std::string(name) + "', which is not the name the text starts with");
  }
  const std::string canonical = smbus::FormatFault(*plan);
  std::string again;
  const std::optional<smbus::FaultPlan> reread = smbus::ParseFault(canonical, &again);
  if (!reread || !(*reread == *plan)) {
    Breach(text, "its text form '" + canonical + "' does not read back as the same plan (" + again + ")");
  }
  if (smbus::FormatFault(*reread) != canonical) {
    Breach(text, "its text form '" + canonical + "' is not stable");
  }
  return 0;
}
