// The parsed command line of smbusctl: the platform options shared by every
// command and the arguments of the one command given. Parsing checks every
// argument before anything touches a bus, so a malformed or out-of-range
// value ends the run with its reason and the command's usage.
#ifndef SMBUS_TOOLS_OPTIONS_H_
#define SMBUS_TOOLS_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace smbusctl {

// Sim: the simulated platform; Qemu: the firmware test image under the
// emulator; Pei: the virtual-machine firmware's own PEI phase under the
// emulator, with the module and a request module in its PEI volume.
enum class Platform { Sim, Qemu, Pei };

enum class CommandKind { None, Detect, Get, Set, Call, Dump, Spd, Boot };

// Transfer modes in the letters of the common I2C command-line tools.
enum class Mode {
  Byte,      // c: send byte / receive byte (get: write the command, then receive)
  ByteData,  // b: read/write byte data
  WordData,  // w: read/write word data
  Block,     // s: SMBus block read/write
};

enum class ProbeMode { Auto, Quick, Read };

struct EepromImage {
  std::uint8_t address = 0;
  std::string file;
};

struct Options {
  Platform platform = Platform::Sim;
  bool trace = false;
  bool time = false;
  bool yes = false;
  bool allAddresses = false;
  bool afterMemory = false;   // deliver the permanent-memory notification before the command  // -a: allow the reserved addresses 0x00-0x07 and 0x78-0x7f
  std::vector<EepromImage> eeproms;
  std::optional<std::uint32_t> busClockHz;
  std::optional<std::uint32_t> stallResolution;
  std::vector<std::string> faults;
  std::string qemu = "qemu-system-i386";
  std::string image;  // empty: the default test image (qemu) or flash image (pei)
  unsigned qemuTimeoutSeconds = 60;
};

struct Invocation {
  Options options;
  CommandKind command = CommandKind::None;
  bool help = false;

  // detect
  std::uint8_t first = 0x08;
  std::uint8_t last = 0x77;
  ProbeMode probe = ProbeMode::Auto;
  // get, set, call, dump
  std::uint8_t address = 0;
  std::optional<std::uint8_t> dataAddress;  // CMD; absent for a plain receive byte
  Mode mode = Mode::ByteData;
  bool modeGiven = false;
  bool pec = false;
  std::vector<std::uint32_t> values;  // set: bytes or one word; call: one word
  bool readBack = false;              // set -r
  // spd
  std::vector<std::uint8_t> spdAddresses;
};

// A bad command line: the reason, and the command whose usage to show.
class UsageError : public std::runtime_error {
 public:
  UsageError(const std::string& reason, CommandKind command) : std::runtime_error(reason), command_(command) {}
  CommandKind Command() const { return command_; }

 private:
  CommandKind command_;
};

// Throws UsageError; reads no file and touches no bus.
Invocation ParseCommandLine(const std::vector<std::string>& arguments);

// A hex number with or without 0x, at most `max`. Throws UsageError naming
// `what` for anything else.
std::uint32_t ParseHex(std::string_view text, std::uint32_t max, std::string_view what, CommandKind command);

// The synopsis of one command, or of the tool for CommandKind::None.
std::string Usage(CommandKind command);
// The full --help text of one command, or of the tool.
std::string Help(CommandKind command);

std::string_view CommandName(CommandKind command);

}  // namespace smbusctl

#endif  // SMBUS_TOOLS_OPTIONS_H_
