// The parsed command line of smbusctl: the platform options shared by every
// command and the arguments of the one command given. Parsing checks every
// argument before anything touches a bus, so a malformed or out-of-range
// value ends the run with its reason and the command's usage. That includes
// the files the options name (an EEPROM image, an SPD dump) and the fault
// descriptions: they are read and checked here, and the platforms take them
// as values.
#ifndef SMBUS_TOOLS_OPTIONS_H_
#define SMBUS_TOOLS_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hostlib/FaultPlan.h"

namespace smbus::tool {

// Sim: the simulated platform; Qemu: the firmware test image under the
// emulator; Pei: the virtual-machine firmware's own PEI phase under the
// emulator, with the module and a request module in its PEI volume. Pei takes
// the emulator's options.
enum class Platform { Sim, Qemu, Pei };

// The architecture of the PEI phase --platform pei runs: the IA-32 module
// under the firmware whose PEI phase is IA-32, or the X64 module under the
// one whose PEI phase runs in 64-bit mode.
enum class Arch { Ia32, X64 };

enum class CommandKind { None, Detect, Get, Set, Call, Dump, Spd, Boot };

// Transfer modes in the letters of the common I2C command-line tools.
enum class Mode {
  Byte,       // c: send byte / receive byte (get: write the command, then receive)
  ByteData,   // b: read/write byte data
  WordData,   // w: read/write word data
  WordPairs,  // W: dump only, read word data at the even registers
  Block,      // s: SMBus block read/write
};

enum class ProbeMode { Auto, Quick, Read };

// An EEPROM the simulated platform is to hold: its address and contents,
// read and checked while parsing.
struct EepromImage {
  std::uint8_t address = 0;
  std::string source;  // the file, or the name of the built-in image
  std::vector<std::uint8_t> bytes;
  // A fresh one-page (256-byte) memory in place of whatever is at the
  // address; otherwise the image preloads the memory already there.
  bool onePage = false;
};

struct Options {
  Platform platform = Platform::Sim;
  bool trace = false;
  bool time = false;
  bool yes = false;
  bool allAddresses = false;  // -a: allow the reserved addresses 0x00-0x07 and 0x78-0x7f
  bool afterMemory = false;   // deliver the permanent-memory notification before the command
  std::vector<EepromImage> eeproms;
  std::optional<std::uint32_t> busClockHz;
  std::optional<std::uint32_t> stallResolution;
  std::vector<smbus::FaultPlan> faults;
  Arch arch = Arch::Ia32;
  // --arch x64 makes it qemu-system-x86_64 unless --qemu named one.
  std::string qemu = "qemu-system-i386";
  bool qemuGiven = false;  // --qemu named the emulator
  std::string image;       // empty: the default location of the firmware test image
  unsigned qemuTimeoutSeconds = 60;
  // --ddr5: the addresses of the DDR5 SPD hubs to attach, each holding the
  // built-in DDR5 example image.
  std::vector<std::uint8_t> ddr5Hubs;
  // --state: the file the simulated bus's devices are loaded from and saved
  // to; empty for a fresh platform.
  std::string stateFile;
};

// An SPD image read from a dump in the common tools' text format.
struct SpdDump {
  std::string file;
  std::vector<std::uint8_t> bytes;  // 256 or 512
};

struct Invocation {
  Options options;
  CommandKind command = CommandKind::None;
  bool help = false;
  bool version = false;

  // detect
  std::uint8_t first = 0x08;
  std::uint8_t last = 0x77;
  ProbeMode probe = ProbeMode::Auto;
  bool functionality = false;  // -F: list what Execute offers instead of probing addresses
  bool listBus = false;        // -l: name the one bus and its platform instead of probing
  // get, set, call, dump
  std::uint8_t address = 0;
  std::optional<std::uint8_t> dataAddress;  // CMD; absent for a plain receive byte
  Mode mode = Mode::ByteData;
  bool modeGiven = false;
  bool pec = false;
  std::vector<std::uint32_t> values;  // set: bytes or one word; call: one word
  bool readBack = false;              // set -r (and set -m)
  std::optional<std::uint32_t> mask;  // set -m: the bits the write changes
  // dump -r
  std::uint8_t firstRegister = 0x00;
  std::uint8_t lastRegister = 0xFF;
  // spd
  std::vector<std::uint8_t> spdAddresses;
  bool byteReads = false;       // spd -b: byte reads only
  std::optional<SpdDump> from;  // spd --from: decode a dump instead of the bus

  // --script: the file of commands to run, one a line ("-" for standard
  // input), in place of a command; --keep-going runs on past a failure.
  std::optional<std::string> script;
  bool keepGoing = false;
};

// A bad command line: the reason, and the command whose usage to show.
class UsageError : public std::runtime_error {
 public:
  UsageError(const std::string& reason, CommandKind command) : std::runtime_error(reason), command_(command) {}
  CommandKind Command() const { return command_; }

 private:
  CommandKind command_;
};

// The whole command line, argv without the program name. Returns the
// invocation or the reason it was refused; prints nothing, exits nothing and
// touches no bus. Files named by options are read (regular files only, each
// within its size limit).
std::variant<Invocation, UsageError> ParseArguments(const std::vector<std::string>& arguments);

// The same, throwing the UsageError.
Invocation ParseCommandLine(const std::vector<std::string>& arguments);

// One line of a script: its words (comments removed), or nothing for a
// blank or comment line. Words are separated by blanks; '#' at the start of
// a word begins a comment.
std::vector<std::string> ScriptWords(std::string_view line);

// One command of a script, run on the platform the tool's own command line
// (`toolArguments`, without --script and --keep-going) chose. The line may
// carry the command's own options and -y, -a; an option of the platform
// (--fault, --platform, ...) is refused, because the platform is started once
// for the whole script.
std::variant<Invocation, UsageError> ParseScriptCommand(const std::vector<std::string>& toolArguments,
                                                        const std::vector<std::string>& lineWords);

// A hex number with or without 0x, at most `max`. Throws UsageError naming
// `what` for anything else.
std::uint32_t ParseHex(std::string_view text, std::uint32_t max, std::string_view what, CommandKind command);

// The synopsis of one command, or of the tool for CommandKind::None.
std::string Usage(CommandKind command);
// The full --help text of one command, or of the tool.
std::string Help(CommandKind command);
// "smbusctl 1.0.0".
std::string VersionLine();

std::string_view CommandName(CommandKind command);

// The option table as the tool reads it, for its tests and tools/README.md.
struct OptionInfo {
  std::string_view longName;                                     // "--bus-clock", or empty
  char shortName = 0;                                            // 'y', or 0
  std::string_view valueName;                                    // "HZ"; empty for a flag
  std::optional<std::pair<std::uint32_t, std::uint32_t>> range;  // of a number
  bool hex = false;                                              // the number is hex
  bool onSim = true;
  bool onQemu = true;
  std::vector<CommandKind> commands;  // empty: every command
  std::string_view help;
  std::string synopsis;                // "-y, --yes", "--bus-clock HZ"
  std::vector<std::string> helpLines;  // the help as --help prints it, range included
  // The value's words (--platform sim|qemu|pei: sim, qemu, pei; --fault: the
  // fault names), for completion; empty where the value is free.
  std::vector<std::string> valueWords;
  bool valueIsFile = false;  // the value names a file (FILE, PATH)
};
std::vector<OptionInfo> OptionTable();

// The commands as the help describes them.
struct CommandInfoText {
  CommandKind kind;
  std::string_view name;
  std::string_view synopsis;
  std::string_view description;
};
std::vector<CommandInfoText> CommandTable();
// What the tool is, in one line, as --help opens with it.
std::string_view ToolSummary();
// The exit statuses, as --help ends with them.
std::string_view ExitStatusHelp();
// "smbusctl [OPTIONS] --script FILE [--keep-going]": a run of one command a
// line.
std::string_view ScriptSynopsis();
// tools/README.md's option tables (Markdown), made from the option table.
std::string OptionsMarkdown();

}  // namespace smbus::tool

#endif  // SMBUS_TOOLS_OPTIONS_H_
