// smbusctl's manual page and its bash completion, made from the same option
// and command tables as the tool's --help and tools/README.md's option list,
// so that none of them can name an option the tool does not take.
#ifndef SMBUS_TOOLS_MANUAL_H_
#define SMBUS_TOOLS_MANUAL_H_

#include <string>

namespace smbus::tool {

// The manual page, smbusctl(1), in the man(7) macros.
std::string ManPage();

// A bash completion script: the commands, each command's options, and the
// values of the options whose values are words or files.
std::string BashCompletion();

}  // namespace smbus::tool

#endif  // SMBUS_TOOLS_MANUAL_H_
