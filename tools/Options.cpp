// Command-line parsing for smbusctl, in the conventions of the common I2C
// tools: addresses and values in hex with or without 0x, transfer modes as
// letters with a trailing p for packet error checking, -y to skip the
// confirmation of a risky write, and options anywhere on the line.
#include "Options.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "Format.h"

namespace smbusctl {

namespace {

struct CommandInfo {
  CommandKind kind;
  std::string_view name;
  std::string_view synopsis;
  std::string_view description;
};

constexpr std::array<CommandInfo, 7> kCommands = {{
    {CommandKind::Detect, "detect", "smbusctl [OPTIONS] detect [-q|-r] [FIRST LAST]",
     "Probes every address from FIRST to LAST (default 0x08 to 0x77, with -a 0x00 to 0x7f)\n"
     "and prints the 16-column address grid: the address where a device answered,\n"
     "-- where none did. Addresses 0x30-0x37 and 0x50-0x5f are probed with a receive\n"
     "byte (the EEPROM and page-select ranges, which a quick write could disturb),\n"
     "all others with a quick write.\n"
     "  -q   probe every address with a quick write\n"
     "  -r   probe every address with a receive byte\n"},
    {CommandKind::Get, "get", "smbusctl [OPTIONS] get ADDR [CMD [MODE]]",
     "Reads from the device at ADDR and prints the value in hex.\n"
     "Without CMD: a receive byte. With CMD, MODE is one of\n"
     "  b   read byte data (the default)\n"
     "  w   read word data\n"
     "  c   send CMD as a byte, then receive a byte\n"
     "  s   SMBus block read (prints every byte of the block)\n"
     "Append p to the mode (bp, wp, cp, sp) for packet error checking.\n"},
    {CommandKind::Set, "set", "smbusctl [OPTIONS] set [-y] [-r] ADDR CMD [VALUE...] [MODE]",
     "Writes to the device at ADDR. MODE is one of\n"
     "  c   send CMD as a byte; no VALUE (the default without VALUE)\n"
     "  b   write byte data, one VALUE 0x00-0xff (the default with one VALUE)\n"
     "  w   write word data, one VALUE 0x0000-0xffff, low byte first on the bus\n"
     "  s   SMBus block write, 1 to 32 VALUEs 0x00-0xff\n"
     "Append p to the mode (cp, bp, wp, sp) for packet error checking. A VALUE that\n"
     "reads as a mode letter (b, c) is given with its 0x prefix. Writes to the SPD\n"
     "page-select addresses 0x36 and 0x37 and to the EEPROM range 0x50-0x57 ask\n"
     "for confirmation unless -y is given.\n"
     "  -y   write without asking\n"
     "  -r   read the value back after writing it (modes b, w, s) and compare\n"},
    {CommandKind::Call, "call", "smbusctl [OPTIONS] call [-y] ADDR CMD WORD [w|wp]",
     "Runs a process call: sends WORD (0x0000-0xffff, low byte first) to register\n"
     "CMD of the device at ADDR and prints the word it returns. wp adds packet\n"
     "error checking. A process call to an SPD page-select address or an EEPROM\n"
     "asks for confirmation unless -y is given.\n"},
    {CommandKind::Dump, "dump", "smbusctl [OPTIONS] dump ADDR [MODE]",
     "Reads registers 0x00 to 0xff of the device at ADDR and prints them as a table,\n"
     "XX where a read failed. MODE is one of\n"
     "  b   read byte data of each register, 16 a row with an ASCII column (default)\n"
     "  w   read word data at each register, 8 a row\n"
     "  c   send command 0x00, then 256 receive bytes (an EEPROM's address counter)\n"
     "Append p to the mode (bp, wp, cp) for packet error checking.\n"},
    {CommandKind::Spd, "spd", "smbusctl [OPTIONS] spd [ADDR...]",
     "Reads the serial-presence-detect EEPROM of each memory module (ADDR 0x50-0x57,\n"
     "default 0x50 0x51), both 256-byte pages through the page-select addresses 0x36\n"
     "and 0x37, leaves page 0 selected, and prints per slot the memory type, module\n"
     "type, capacity, speed grade, manufacturer code, part number and whether the\n"
     "two CRCs match.\n"},
    {CommandKind::Boot, "boot", "smbusctl [OPTIONS] boot",
     "Dispatches the module and prints what its start did: the configuration\n"
     "accesses, the status write, the PPI it installed and the notification it\n"
     "registered, followed by the controller's configuration registers.\n"},
}};

constexpr std::string_view kOptionsHelp =
    "Options (anywhere on the line):\n"
    "  --platform sim|qemu  the simulated platform (default) or the firmware test\n"
    "                       image under the emulator's q35 machine\n"
    "  --trace              print the register-level trace with the output\n"
    "  --time               print the time the command took on the bus\n"
    "  --after-memory       install permanent memory after the start, so that the\n"
    "                       module runs on what its notification found\n"
    "  -y, --yes            do not ask before a risky write\n"
    "  -a                   allow the reserved addresses 0x00-0x07 and 0x78-0x7f\n"
    "  -h, --help           print this help (after a command: that command's help)\n"
    "Simulated platform:\n"
    "  --eeprom ADDR=FILE   attach an EEPROM at ADDR (0x50-0x57) holding FILE\n"
    "                       (up to 512 bytes), or preload the module already there\n"
    "  --bus-clock HZ       SMBus clock in Hz, decimal, k and M allowed (10k-1M)\n"
    "  --resolution US      the Stall PPI's resolution in microseconds (0-1000000)\n"
    "  --fault FAULT        inject a fault of the controller model; repeatable.\n"
    "                       FAULT is NAME[@N][xC|+][,byte=K][,for=US]: NAME one of\n"
    "                       bus-error, nack, hang, in-use, busy, bad-pec,\n"
    "                       no-byte-done, endless-block, late-device-error;\n"
    "                       from the Nth transaction (default 1),\n"
    "                       for C transactions or (+) every one after\n"
    "Emulator:\n"
    "  --qemu PATH          the emulator (default qemu-system-i386 on PATH)\n"
    "  --image FILE         the firmware test image\n"
    "  --qemu-timeout S     seconds before the emulator is stopped (default 60)\n";

constexpr std::string_view kExitHelp =
    "Exit status: 0 success; 1 bad command line or write not confirmed;\n"
    "2 a transaction failed (the status is named) or read back differently;\n"
    "3 the platform could not run.\n";

const CommandInfo* FindCommand(std::string_view name) {
  for (const auto& info : kCommands) {
    if (info.name == name) {
      return &info;
    }
  }
  return nullptr;
}

const CommandInfo& InfoOf(CommandKind kind) {
  return *std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandInfo& i) { return i.kind == kind; });
}

std::string Hex(std::uint32_t value, int digits) { return Printf("0x%0*x", digits, value); }

std::uint32_t ParseDecimal(std::string_view text, std::uint32_t min, std::uint32_t max, std::string_view what,
                           CommandKind command, bool allowSuffix) {
  std::uint64_t scale = 1;
  std::string_view digits = text;
  if (allowSuffix && !digits.empty()) {
    const char suffix = digits.back();
    if (suffix == 'k' || suffix == 'K') {
      scale = 1000;
      digits.remove_suffix(1);
    } else if (suffix == 'M') {
      scale = 1000000;
      digits.remove_suffix(1);
    }
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
    throw UsageError(std::string(what) + " '" + std::string(text) + "' is not a decimal number", command);
  }
  value *= scale;
  if (value < min || value > max) {
    throw UsageError(std::string(what) + " " + std::string(text) + " out of range (" + std::to_string(min) + "-" +
                         std::to_string(max) + ")",
                     command);
  }
  return static_cast<std::uint32_t>(value);
}

struct ParsedMode {
  Mode mode;
  bool pec;
};

std::optional<ParsedMode> ModeOf(std::string_view text) {
  if (text.empty() || text.size() > 2 || (text.size() == 2 && text[1] != 'p')) {
    return std::nullopt;
  }
  const bool pec = text.size() == 2;
  switch (text[0]) {
    case 'b': return ParsedMode{Mode::ByteData, pec};
    case 'w': return ParsedMode{Mode::WordData, pec};
    case 'c': return ParsedMode{Mode::Byte, pec};
    case 's': return ParsedMode{Mode::Block, pec};
    default: return std::nullopt;
  }
}

ParsedMode ParseMode(std::string_view text, std::string_view allowed, CommandKind command) {
  const auto parsed = ModeOf(text);
  if (!parsed || allowed.find(text[0]) == std::string_view::npos) {
    std::string list;
    for (char letter : allowed) {
      list += list.empty() ? "" : ", ";
      list += letter;
    }
    throw UsageError("MODE '" + std::string(text) + "' is not one of " + list + " (p appended for PEC)", command);
  }
  return *parsed;
}

// Sets the invocation's mode and PEC flag from a MODE argument.
void ApplyMode(Invocation& inv, std::string_view text, std::string_view allowed) {
  const ParsedMode m = ParseMode(text, allowed, inv.command);
  inv.mode = m.mode;
  inv.pec = m.pec;
  inv.modeGiven = true;
}

struct Line {
  Invocation invocation;
  std::vector<std::string> positional;
  bool quickProbe = false;
  bool readProbe = false;
};

// Options that take a value, in the --name=value or --name value forms.
void ApplyValueOption(std::string_view name, const std::string& value, Invocation& inv) {
  Options& o = inv.options;
  const CommandKind c = inv.command;
  if (name == "--platform") {
    if (value == "sim") {
      o.platform = Platform::Sim;
    } else if (value == "qemu") {
      o.platform = Platform::Qemu;
    } else {
      throw UsageError("--platform '" + value + "' is not one of sim, qemu", c);
    }
  } else if (name == "--eeprom") {
    const auto equals = value.find('=');
    if (equals == std::string::npos || equals + 1 == value.size()) {
      throw UsageError("--eeprom '" + value + "' is not ADDR=FILE", c);
    }
    const auto address = ParseHex(std::string_view(value).substr(0, equals), 0xFF, "--eeprom ADDR", c);
    if (address < 0x50 || address > 0x57) {
      throw UsageError("--eeprom ADDR " + Hex(address, 2) + " out of range (0x50-0x57)", c);
    }
    o.eeproms.push_back({static_cast<std::uint8_t>(address), value.substr(equals + 1)});
  } else if (name == "--bus-clock") {
    o.busClockHz = ParseDecimal(value, 10'000, 1'000'000, "--bus-clock", c, true);
  } else if (name == "--resolution") {
    o.stallResolution = ParseDecimal(value, 0, 1'000'000, "--resolution", c, false);
  } else if (name == "--fault") {
    if (value.empty()) {
      throw UsageError("--fault needs a FAULT", c);
    }
    o.faults.push_back(value);
  } else if (name == "--qemu") {
    o.qemu = value;
  } else if (name == "--image") {
    o.image = value;
  } else if (name == "--qemu-timeout") {
    o.qemuTimeoutSeconds = ParseDecimal(value, 1, 600, "--qemu-timeout", c, false);
  }
}

constexpr std::array<std::string_view, 7> kValueOptions = {"--platform", "--eeprom",     "--bus-clock",
                                                           "--resolution", "--fault", "--qemu", "--image"};

bool TakesValue(std::string_view name) {
  return name == "--qemu-timeout" || std::find(kValueOptions.begin(), kValueOptions.end(), name) != kValueOptions.end();
}

Line Split(const std::vector<std::string>& arguments) {
  Line line;
  Invocation& inv = line.invocation;
  // The command is the first positional argument; find it first so that an
  // error in an option before it still shows that command's usage.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a.size() > 1 && a[0] == '-') {
      if (a.rfind("--", 0) == 0 && a.find('=') == std::string::npos && TakesValue(a)) {
        ++i;
      }
      continue;
    }
    if (const CommandInfo* info = FindCommand(a)) {
      inv.command = info->kind;
    }
    break;
  }

  bool onlyPositional = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (onlyPositional || a.size() < 2 || a[0] != '-') {
      line.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyPositional = true;
      continue;
    }
    if (a.rfind("--", 0) == 0) {
      const auto equals = a.find('=');
      const std::string name = a.substr(0, equals);
      if (TakesValue(name)) {
        std::string value;
        if (equals != std::string::npos) {
          value = a.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
          value = arguments[++i];
        } else {
          throw UsageError(name + " needs a value", inv.command);
        }
        ApplyValueOption(name, value, inv);
      } else if (equals != std::string::npos) {
        throw UsageError("option " + name + " takes no value", inv.command);
      } else if (name == "--trace") {
        inv.options.trace = true;
      } else if (name == "--time") {
        inv.options.time = true;
      } else if (name == "--after-memory") {
        inv.options.afterMemory = true;
      } else if (name == "--yes") {
        inv.options.yes = true;
      } else if (name == "--help") {
        inv.help = true;
      } else {
        throw UsageError("unknown option " + name, inv.command);
      }
      continue;
    }
    // A cluster of one-letter flags, such as -ya.
    for (char flag : std::string_view(a).substr(1)) {
      switch (flag) {
        case 'y': inv.options.yes = true; break;
        case 'a': inv.options.allAddresses = true; break;
        case 'h': inv.help = true; break;
        case 'q': line.quickProbe = true; break;
        case 'r': line.readProbe = true; break;
        default: throw UsageError(std::string("unknown option -") + flag, inv.command);
      }
    }
  }
  return line;
}

std::uint8_t ParseAddress(const std::string& text, const Invocation& inv) {
  const std::uint32_t min = inv.options.allAddresses ? 0x00 : 0x08;
  const std::uint32_t max = inv.options.allAddresses ? 0x7F : 0x77;
  const std::uint32_t value = ParseHex(text, 0xFFFF, "ADDR", inv.command);
  if (value < min || value > max) {
    throw UsageError("ADDR " + Hex(value, 2) + " out of range (" + Hex(min, 2) + "-" + Hex(max, 2) + ")",
                     inv.command);
  }
  return static_cast<std::uint8_t>(value);
}

std::uint8_t ParseCommandByte(const std::string& text, CommandKind command) {
  return static_cast<std::uint8_t>(ParseHex(text, 0xFF, "CMD", command));
}

void ParseDetect(Line& line) {
  Invocation& inv = line.invocation;
  const auto& p = line.positional;
  if (line.quickProbe && line.readProbe) {
    throw UsageError("-q and -r exclude each other", inv.command);
  }
  inv.probe = line.quickProbe ? ProbeMode::Quick : line.readProbe ? ProbeMode::Read : ProbeMode::Auto;
  if (inv.options.allAddresses) {
    inv.first = 0x00;
    inv.last = 0x7F;
  }
  if (p.size() == 1) {
    throw UsageError("FIRST given without LAST", inv.command);
  }
  if (p.size() > 2) {
    throw UsageError("too many arguments", inv.command);
  }
  if (p.size() == 2) {
    inv.first = static_cast<std::uint8_t>(ParseHex(p[0], 0x7F, "FIRST", inv.command));
    const std::uint32_t last = ParseHex(p[1], 0xFFFF, "LAST", inv.command);
    if (last < inv.first || last > 0x7F) {
      throw UsageError("LAST " + Hex(last, 2) + " out of range (" + Hex(inv.first, 2) + "-0x7f)", inv.command);
    }
    inv.last = static_cast<std::uint8_t>(last);
  }
}

void ParseGet(Line& line) {
  Invocation& inv = line.invocation;
  const auto& p = line.positional;
  if (p.empty()) {
    throw UsageError("ADDR missing", inv.command);
  }
  if (p.size() > 3) {
    throw UsageError("too many arguments", inv.command);
  }
  inv.address = ParseAddress(p[0], inv);
  inv.mode = Mode::Byte;
  if (p.size() >= 2) {
    inv.dataAddress = ParseCommandByte(p[1], inv.command);
    inv.mode = Mode::ByteData;
  }
  if (p.size() == 3) {
    ApplyMode(inv, p[2], "bwcs");
  }
}

void ParseSet(Line& line) {
  Invocation& inv = line.invocation;
  auto p = line.positional;
  if (p.size() < 2) {
    throw UsageError(p.empty() ? "ADDR missing" : "CMD missing", inv.command);
  }
  inv.address = ParseAddress(p[0], inv);
  inv.dataAddress = ParseCommandByte(p[1], inv.command);
  std::vector<std::string> values(p.begin() + 2, p.end());
  if (!values.empty() && ModeOf(values.back())) {
    ApplyMode(inv, values.back(), "cbws");
    values.pop_back();
  } else {
    inv.mode = values.empty() ? Mode::Byte : Mode::ByteData;
  }
  if (inv.readBack && inv.mode == Mode::Byte) {
    throw UsageError("-r needs mode b, w or s", inv.command);
  }
  switch (inv.mode) {
    case Mode::Byte:
      if (!values.empty()) {
        throw UsageError("mode c takes no VALUE", inv.command);
      }
      break;
    case Mode::ByteData:
    case Mode::WordData:
      if (values.size() != 1) {
        throw UsageError(values.empty() ? "VALUE missing"
                                        : "mode " + std::string(inv.mode == Mode::ByteData ? "b" : "w") +
                                              " takes one VALUE (several need mode s)",
                         inv.command);
      }
      inv.values.push_back(ParseHex(values[0], inv.mode == Mode::ByteData ? 0xFF : 0xFFFF, "VALUE", inv.command));
      break;
    case Mode::Block:
      if (values.empty() || values.size() > 32) {
        throw UsageError("mode s takes 1 to 32 VALUEs, not " + std::to_string(values.size()), inv.command);
      }
      for (const auto& v : values) {
        inv.values.push_back(ParseHex(v, 0xFF, "VALUE", inv.command));
      }
      break;
  }
}

void ParseCall(Line& line) {
  Invocation& inv = line.invocation;
  const auto& p = line.positional;
  if (p.size() < 3) {
    throw UsageError(p.empty() ? "ADDR missing" : p.size() == 1 ? "CMD missing" : "WORD missing", inv.command);
  }
  if (p.size() > 4) {
    throw UsageError("too many arguments", inv.command);
  }
  inv.address = ParseAddress(p[0], inv);
  inv.dataAddress = ParseCommandByte(p[1], inv.command);
  inv.values.push_back(ParseHex(p[2], 0xFFFF, "WORD", inv.command));
  inv.mode = Mode::WordData;
  if (p.size() == 4) {
    ApplyMode(inv, p[3], "w");
  }
}

void ParseDump(Line& line) {
  Invocation& inv = line.invocation;
  const auto& p = line.positional;
  if (p.empty()) {
    throw UsageError("ADDR missing", inv.command);
  }
  if (p.size() > 2) {
    throw UsageError("too many arguments", inv.command);
  }
  inv.address = ParseAddress(p[0], inv);
  inv.mode = Mode::ByteData;
  if (p.size() == 2) {
    ApplyMode(inv, p[1], "bwc");
  }
}

void ParseSpd(Line& line) {
  Invocation& inv = line.invocation;
  for (const auto& text : line.positional) {
    const std::uint32_t address = ParseHex(text, 0xFFFF, "ADDR", inv.command);
    if (address < 0x50 || address > 0x57) {
      throw UsageError("ADDR " + Hex(address, 2) + " out of range (0x50-0x57)", inv.command);
    }
    if (std::find(inv.spdAddresses.begin(), inv.spdAddresses.end(), address) != inv.spdAddresses.end()) {
      throw UsageError("ADDR " + Hex(address, 2) + " given twice", inv.command);
    }
    inv.spdAddresses.push_back(static_cast<std::uint8_t>(address));
  }
  if (inv.spdAddresses.empty()) {
    inv.spdAddresses = {0x50, 0x51};
  }
}

}  // namespace

std::uint32_t ParseHex(std::string_view text, std::uint32_t max, std::string_view what, CommandKind command) {
  std::string_view digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
  }
  std::uint64_t value = 0;
  // `end` points into `digits`; cppcheck mistakes it for a pointer to the `values` of the parsers above.
  // cppcheck-suppress invalidLifetime
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (digits.empty() || end != digits.data() + digits.size() || (error != std::errc{} &&
                                                                   error != std::errc::result_out_of_range)) {
    throw UsageError(std::string(what) + " '" + std::string(text) + "' is not a hex number", command);
  }
  if (error == std::errc::result_out_of_range || value > max) {
    const int width = max > 0xFF ? 4 : 2;
    throw UsageError(std::string(what) + " " + std::string(text) + " out of range (" + Hex(0, width) + "-" +
                         Hex(max, width) + ")",
                     command);
  }
  return static_cast<std::uint32_t>(value);
}

Invocation ParseCommandLine(const std::vector<std::string>& arguments) {
  Line line = Split(arguments);
  Invocation& inv = line.invocation;
  if (line.positional.empty()) {
    if (inv.help) {
      return inv;
    }
    throw UsageError("no command given", CommandKind::None);
  }
  if (!FindCommand(line.positional.front())) {
    throw UsageError("unknown command '" + line.positional.front() + "'", CommandKind::None);
  }
  line.positional.erase(line.positional.begin());
  if (inv.help) {
    return inv;
  }
  if (line.quickProbe && inv.command != CommandKind::Detect) {
    throw UsageError("option -q applies to detect only", inv.command);
  }
  if (line.readProbe && inv.command != CommandKind::Detect && inv.command != CommandKind::Set) {
    throw UsageError("option -r applies to detect and set only", inv.command);
  }
  if (line.readProbe && inv.command == CommandKind::Set) {
    inv.readBack = true;
  }
  const Options& o = inv.options;
  if (o.platform == Platform::Qemu) {
    const char* simOnly = !o.eeproms.empty()         ? "--eeprom"
                          : o.busClockHz             ? "--bus-clock"
                          : o.stallResolution        ? "--resolution"
                          : !o.faults.empty()        ? "--fault"
                                                     : nullptr;
    if (simOnly) {
      throw UsageError(std::string(simOnly) + " applies to the simulated platform only", inv.command);
    }
  }
  switch (inv.command) {
    case CommandKind::Detect: ParseDetect(line); break;
    case CommandKind::Get: ParseGet(line); break;
    case CommandKind::Set: ParseSet(line); break;
    case CommandKind::Call: ParseCall(line); break;
    case CommandKind::Dump: ParseDump(line); break;
    case CommandKind::Spd: ParseSpd(line); break;
    case CommandKind::Boot:
      if (!line.positional.empty()) {
        throw UsageError("boot takes no arguments", inv.command);
      }
      break;
    case CommandKind::None: break;
  }
  return inv;
}

std::string_view CommandName(CommandKind command) {
  return command == CommandKind::None ? "smbusctl" : InfoOf(command).name;
}

std::string Usage(CommandKind command) {
  if (command != CommandKind::None) {
    return "usage: " + std::string(InfoOf(command).synopsis) + "\n";
  }
  std::string text = "usage: smbusctl [OPTIONS] COMMAND [ARGS]\n";
  for (const auto& info : kCommands) {
    text += "       " + std::string(info.synopsis) + "\n";
  }
  return text;
}

std::string Help(CommandKind command) {
  if (command != CommandKind::None) {
    const CommandInfo& info = InfoOf(command);
    return "usage: " + std::string(info.synopsis) + "\n\n" + std::string(info.description) + "\n" +
           std::string(kOptionsHelp) + "\n" + std::string(kExitHelp);
  }
  std::string text = "smbusctl: runs SMBus transactions through the SMBus PEI module's Execute.\n\n";
  for (const auto& info : kCommands) {
    text += "  " + std::string(info.synopsis) + "\n";
  }
  text += "\nsmbusctl COMMAND --help describes one command.\n\n";
  text += std::string(kOptionsHelp) + "\n" + std::string(kExitHelp);
  return text;
}

}  // namespace smbusctl
