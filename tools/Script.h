// Script mode (--script FILE): the commands of a file, one a line, run on one
// start of the platform. Every line is parsed before anything runs, so a bad
// line ends the run with its line number and nothing has touched the bus.
// The run stops at the first command that fails, unless --keep-going, and
// its exit status is that of the first failure.
//
// On the simulated platform the commands run one after the other on the one
// platform. On the emulator the commands' plans are collected first and run
// as one script in one boot; a command whose later plan depends on an answer
// (set -m, an SPD read falling back to byte reads, a DDR5 hub's pages) runs
// that plan in a boot of its own, as it does outside a script. All of one
// boot's transactions have run by the time the first answer is printed, so
// on the emulator a failure stops the printing, not the transactions after
// it (which no later boot sees: its devices start afresh).
#ifndef SMBUS_TOOLS_SCRIPT_H_
#define SMBUS_TOOLS_SCRIPT_H_

#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/Backend.h"
#include "tools/Options.h"

namespace smbus::tool {

// The largest script read.
inline constexpr std::size_t kMaxScriptBytes = std::size_t{1} << 20;

// One command of a script, parsed, with its line number.
struct ScriptCommand {
  std::size_t line = 0;
  Invocation invocation;
};

// The commands of a script's text, or the refusal of its first bad line
// ("line 3: ADDR missing"), with the command whose usage to show.
std::variant<std::vector<ScriptCommand>, UsageError> ParseScript(const std::vector<std::string>& toolArguments,
                                                                 std::string_view text);

using BackendFactory = std::function<std::unique_ptr<Backend>(const Options&)>;

// Runs the script the invocation names (its file, or `in` for "-"); returns
// the exit status.
int RunScript(const std::vector<std::string>& toolArguments, const Invocation& invocation,
              const BackendFactory& makeBackend, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace smbus::tool

#endif  // SMBUS_TOOLS_SCRIPT_H_
