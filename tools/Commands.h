// The commands of smbusctl. Each builds its plan of steps from its arguments,
// hands it to the backend, and prints its output as the results come in.
#ifndef SMBUS_TOOLS_COMMANDS_H_
#define SMBUS_TOOLS_COMMANDS_H_

#include <istream>
#include <ostream>

#include "tools/Backend.h"
#include "tools/Options.h"

namespace smbus::tool {

// Exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitTransactionFailed = 2;
inline constexpr int kExitPlatform = 3;
inline constexpr int kExitOutput = 4;

// Asks on `err` and reads the answer from `in` when the command would write
// to an SPD page-select address or an EEPROM and -y was not given. Returns
// true when the command may go on. Called once the backend is built and
// before it runs anything: the module is not dispatched yet.
bool ConfirmRiskyWrite(const Invocation& invocation, std::istream& in, std::ostream& err);

// Whether the command would ask that confirmation (a write to a page-select
// address or an EEPROM, without -y).
bool AsksConfirmation(const Invocation& invocation);

// Runs the command; the result is the exit status.
int RunCommand(const Invocation& invocation, Backend& backend, std::ostream& out, std::ostream& err);

}  // namespace smbus::tool

#endif  // SMBUS_TOOLS_COMMANDS_H_
