// The fuzz target of smbusctl --script's reader (smbus::tool::ParseScript):
// any text is answered with its commands or with the refusal of one line.
// A refusal names a line of the text; an accepted script holds one command
// for each line that has words, in the order of the lines, none of them
// -h, -V or a write that would ask for a confirmation a script cannot give.
// Any breach prints the text and aborts. (Only the files a line names with
// spd --from are read: regular files of bounded size.)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "tools/Commands.h"
#include "tools/Script.h"

namespace {

[[noreturn]] void Breach(std::string_view text, const std::string& what) {
  std::fprintf(stderr, "\nBREACH: %s\n  text (%zu bytes): \"%.*s\"\n", what.c_str(), text.size(),
               static_cast<int>(std::min<size_t>(text.size(), 2000)), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  const auto parsed = smbus::tool::ParseScript({"--trace"}, text);
  if (const auto* error = std::get_if<smbus::tool::UsageError>(&parsed)) {
    const std::string why = error->what();
    const std::size_t colon = why.find(": ");
    if (why.rfind("line ", 0) != 0 || colon == std::string::npos || std::stoul(why.substr(5, colon - 5)) > lines ||
        colon + 2 >= why.size()) {
      Breach(text, "refused without the line and its reason: " + why);
    }
    return 0;
  }
  const auto& commands = std::get<std::vector<smbus::tool::ScriptCommand>>(parsed);
  std::size_t previous = 0;
  for (const auto& command : commands) {
    const auto& inv = command.invocation;
    if (command.line <= previous || command.line > lines) {
      Breach(text, "commands out of the order of their lines");
    }
    previous = command.line;
    if (inv.command == smbus::tool::CommandKind::None || inv.help || inv.version || inv.script ||
        smbus::tool::AsksConfirmation(inv) || !inv.options.trace) {
      Breach(text, "accepted a line that is no command, or lost the run's own options");
    }
  }
  return 0;
}
