// Command-line parsing for smbusctl, in the conventions of the common I2C
// tools: addresses and values in hex with or without 0x, transfer modes as
// letters with a trailing p for packet error checking, -y to skip the
// confirmation of a risky write, and options anywhere on the line.
//
// Every option is one row of kOptions: its names, its value and range, the
// platforms and commands that take it, its help line and how it applies.
// The scanner, the help texts, the platform check and tools/README.md's option
// table are all made from that one table.
#include "tools/Options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "hostlib/Ddr3ExampleSpd.h"
#include "hostlib/FaultPlan.h"
#include "hostlib/Printf.h"
#include "tools/Format.h"
#include "tools/InputFile.h"
#include "tools/SpdDecode.h"

#ifndef SMBUSCTL_VERSION
// Used when the build defines no version; VersionLine then prints "smbusctl unknown". A definition
// from the build must be a string, since it is appended to one.
#define SMBUSCTL_VERSION "unknown"
#endif

namespace smbus::tool {

namespace {

// One command as the scanner and the texts see it. The description is complete text with its own
// line breaks and a final newline, since Help and CommandTable pass it on as it stands.
struct CommandInfo {
  CommandKind kind;
  std::string_view name;
  std::string_view synopsis;
  std::string_view description;
};

// The row order is the order in which Usage, Help, CommandTable and the refusals list the
// commands. The count is part of the type: with a new row it must grow too, or the array does not
// compile. A count too large would leave a blank row, whose empty name FindCommand would match
// against an empty word.
constexpr std::array<CommandInfo, 7> kCommands = {{
    {CommandKind::Detect, "detect", "smbusctl [OPTIONS] detect [-q|-r] [FIRST LAST] | detect -F | detect -l",
     "Probes every address from FIRST to LAST (default 0x08 to 0x77, with -a 0x00 to 0x7f;\n"
     "outside 0x08-0x77 only with -a) and prints the 16-column address grid: the\n"
     "address where a device answered, -- where none did. Addresses 0x30-0x37 and\n"
     "0x50-0x5f are probed with a receive byte (the EEPROM and page-select ranges,\n"
     "which a quick write could disturb), all others with a quick write.\n"
     "With -F, lists instead each operation of the SMBus PPI, with and without PEC,\n"
     "and whether the module's Execute takes it: each is asked once, with a zero\n"
     "Length (which a supported data operation refuses before the bus), the two\n"
     "quick commands at the reserved address 0x7f.\n"
     "With -l, names the one bus smbusctl drives and its platform, in the columns of\n"
     "the common tools' bus list; nothing runs on the bus.\n"},
    {CommandKind::Get, "get", "smbusctl [OPTIONS] get ADDR [CMD [MODE]]",
     "Reads from the device at ADDR and prints the value in hex.\n"
     "Without CMD: a receive byte. With CMD, MODE is one of\n"
     "  b   read byte data (the default)\n"
     "  w   read word data\n"
     "  c   send CMD as a byte, then receive a byte\n"
     "  s   SMBus block read (prints every byte of the block)\n"
     "Append p to the mode (bp, wp, cp, sp) for packet error checking.\n"},
    {CommandKind::Set, "set", "smbusctl [OPTIONS] set [-y] [-r] [-m MASK] ADDR CMD [VALUE...] [MODE]",
     "Writes to the device at ADDR. MODE is one of\n"
     "  c   send CMD as a byte; no VALUE (the default without VALUE)\n"
     "  b   write byte data, one VALUE 0x00-0xff (the default with one VALUE)\n"
     "  w   write word data, one VALUE 0x0000-0xffff, low byte first on the bus\n"
     "  s   SMBus block write, 1 to 32 VALUEs 0x00-0xff\n"
     "Append p to the mode (cp, bp, wp, sp) for packet error checking. A VALUE that\n"
     "reads as a mode letter (b, c) is given with its 0x prefix. With -m only the\n"
     "bits set in MASK change: the register is read, VALUE's masked bits merged into\n"
     "it, the result written and read back. Writes to the SPD page-select addresses\n"
     "0x36 and 0x37 and to the EEPROM range 0x50-0x57 ask for confirmation unless\n"
     "-y is given.\n"},
    {CommandKind::Call, "call", "smbusctl [OPTIONS] call [-y] ADDR CMD WORD [w|wp]",
     "Runs a process call: sends WORD (0x0000-0xffff, low byte first) to register\n"
     "CMD of the device at ADDR and prints the word it returns. wp adds packet\n"
     "error checking. A process call to an SPD page-select address or an EEPROM\n"
     "asks for confirmation unless -y is given.\n"},
    {CommandKind::Dump, "dump", "smbusctl [OPTIONS] dump [-r FIRST-LAST] ADDR [MODE]",
     "Reads registers 0x00 to 0xff (or FIRST to LAST) of the device at ADDR and\n"
     "prints them as a table, XX where a read failed. MODE is one of\n"
     "  b   read byte data of each register, 16 a row with an ASCII column (default)\n"
     "  w   read word data at each register, 8 a row\n"
     "  W   read word data at each even register, 8 words (16 registers) a row\n"
     "  c   send command FIRST (0x00), then receive bytes (an EEPROM's address counter)\n"
     "  s   one SMBus block read of command FIRST (0x00); its bytes from register FIRST\n"
     "Append p to the mode (bp, wp, Wp, cp, sp) for packet error checking.\n"},
    {CommandKind::Spd, "spd", "smbusctl [OPTIONS] spd [-b] [ADDR...] | spd --from FILE",
     "Reads the serial-presence-detect EEPROM of each memory module (ADDR 0x50-0x57,\n"
     "default 0x50 0x51), both 256-byte pages through the page-select addresses 0x36\n"
     "and 0x37, leaves page 0 selected, and prints per slot the memory type, module\n"
     "type, capacity, speed grade, manufacturer code, part number and whether the\n"
     "CRCs match. DDR5, DDR4 and DDR3 modules are decoded; a DDR5 module's SPD hub\n"
     "(found by its device type in registers 0 and 1) is read page by page through\n"
     "its MR11. The pages are read with word reads (two bytes each) where the EEPROM\n"
     "answers them, else with byte reads.\n"
     "With --from, decodes a dump file instead of reading the bus.\n"},
    {CommandKind::Boot, "boot", "smbusctl [OPTIONS] boot",
     "Dispatches the module and prints what its start did: the configuration\n"
     "accesses, the status write, the PPI it installed and the notification it\n"
     "registered, followed by the controller's configuration registers.\n"},
}};

// Kept outside kCommands because a script run has no command word; Usage and Help append it after
// the commands' own lines.
constexpr std::string_view kScriptSynopsis = "smbusctl [OPTIONS] --script FILE [--keep-going]";

// Shared by the full help, each command's help and ExitStatusHelp, so a changed exit status is
// described in one place.
constexpr std::string_view kExitHelp =
    "Exit status: 0 success; 1 bad command line or write not confirmed;\n"
    "2 a transaction failed (the status is named) or read back differently;\n"
    "3 the platform could not run (or the tool failed); 4 the output could not\n"
    "be written.\n";

// The largest dump file spd --from reads: two pages of rows with their
// ASCII column and a header take about 2.5 KiB.
constexpr std::size_t kMaxDumpFileBytes = std::size_t{64} * 1024;

// Exact, case-sensitive match; null for an unknown word. The pointer is into the constant table,
// so it stays valid for the whole run and callers may keep it.
const CommandInfo* FindCommand(std::string_view name) {
  for (const auto& info : kCommands) {
    if (info.name == name) {
      return &info;
    }
  }
  return nullptr;
}

// The search result is dereferenced without a test against end(), so the kind must have a row in
// kCommands. CommandKind::None has none: CommandName, Usage and Help each branch on it before they
// call this.
const CommandInfo& InfoOf(CommandKind kind) {
  return *std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandInfo& i) { return i.kind == kind; });
}

// The digit count is a minimum, padded with zeros: Hex(0x8, 2) gives 0x08, while Hex(0x123, 2)
// still gives 0x123 in full.
std::string Hex(std::uint32_t value, int digits) { return smbus::Printf("0x%0*x", digits, value); }

// A hex number of any size: nullopt where it is none; `overflow` set where
// it does not fit 32 bits.
std::optional<std::uint32_t> HexValue(std::string_view text, bool* overflow) {
  std::string_view digits = text;
  // The prefix is dropped only when something follows it. A bare "0x" keeps both characters,
  // from_chars stops at the x, and the text is refused as no number.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
  }
  std::uint64_t value = 0;
  // from_chars takes no 0x, no sign for an unsigned type and no leading blanks, so "-5" and " 5"
  // are no hex numbers here.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  // The end pointer must reach the end of the text, so "5g" is refused. A number too large for 64
  // bits still consumes its digits and reports result_out_of_range; it counts as a number that
  // overflows, so the caller can say "out of range" instead of "not a hex number".
  if (digits.empty() || end != digits.data() + digits.size() ||
      (error != std::errc{} && error != std::errc::result_out_of_range)) {
    return std::nullopt;
  }
  *overflow = error == std::errc::result_out_of_range || value > std::numeric_limits<std::uint32_t>::max();
  // An overflowing number comes back as 0, which could lie within a caller's range. Callers
  // therefore have to test the overflow flag as well as the value.
  return *overflow ? 0 : static_cast<std::uint32_t>(value);
}

// A hex number from min to max; out of range, the value is named in hex
// ("ADDR 0x12345 out of range (0x08-0x77)").
std::uint32_t ParseHexIn(std::string_view text, std::uint32_t min, std::uint32_t max, std::string_view what,
                         CommandKind command) {
  bool overflow = false;
  const auto value = HexValue(text, &overflow);
  if (!value) {
    throw UsageError(std::string(what) + " '" + std::string(text) + "' is not a hex number", command);
  }
  // Overflow is tested first because the value is then a meaningless 0, which would pass for a
  // range that starts at 0.
  if (overflow || *value < min || *value > max) {
    // The width follows the upper limit, so both ends of the range and the value line up: two
    // digits up to 0xff, four above it, as in 0x0001-0xffff.
    const int width = max > 0xFF ? 4 : 2;
    // An overflowing number is quoted as typed, because its value was not kept; any other is
    // printed in the normal 0x form, so "5" for an ADDR is reported as 0x05.
    throw UsageError(std::string(what) + " " + (overflow ? std::string(text) : Hex(*value, width)) + " out of range (" +
                         Hex(min, width) + "-" + Hex(max, width) + ")",
                     command);
  }
  return *value;
}

// Converts a decimal number, with allowSuffix also one ending in k, K or M. "400k" becomes the
// digits 400 and the scale 1000, and returns 400000. The limits apply to that scaled result, and a
// refusal shows them unscaled too.
std::uint32_t ParseDecimal(std::string_view text, std::uint32_t min, std::uint32_t max, std::string_view what,
                           CommandKind command, bool allowSuffix) {
  std::uint64_t scale = 1;
  std::string_view digits = text;
  if (allowSuffix && !digits.empty()) {
    const char suffix = digits.back();
    // One suffix letter is removed at most, so "1kk" leaves "1k" and is refused as no decimal
    // number. A lone "k" leaves no digits and is refused the same way. A lowercase m is not taken
    // for M.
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
  // As in HexValue, a number too long for 64 bits passes this test and is reported below as out of
  // range, not as malformed.
  if (digits.empty() || end != digits.data() + digits.size() ||
      (error != std::errc{} && error != std::errc::result_out_of_range)) {
    throw UsageError(std::string(what) + " '" + std::string(text) + "' is not a decimal number", command);
  }
  // The range is checked on the scaled value, which must not wrap first.
  if (error == std::errc::result_out_of_range || value > std::numeric_limits<std::uint64_t>::max() / scale ||
      value * scale < min || value * scale > max) {
    // The text is quoted as typed beside the plain limits: "--bus-clock 5k out of range
    // (10000-1000000)", since 5k scales to 5000.
    throw UsageError(std::string(what) + " " + std::string(text) + " out of range (" + std::to_string(min) + "-" +
                         std::to_string(max) + ")",
                     command);
  }
  // The product fits 32 bits, since it was just found to be no larger than max, itself a 32-bit
  // number.
  return static_cast<std::uint32_t>(value * scale);
}

// A MODE word taken apart: the transfer its letter selects, and whether a p followed it.
struct ParsedMode {
  Mode mode;
  bool pec;
};

// Knows the letters of all commands together; ParseMode then narrows them to those one command
// takes. "wp" is WordData with PEC, and "p" alone is no mode. Case matters: w and W are different
// modes.
std::optional<ParsedMode> ModeOf(std::string_view text) {
  // Empty text is turned away first, so text[0] below exists. A second character can be nothing
  // but p.
  if (text.empty() || text.size() > 2 || (text.size() == 2 && text[1] != 'p')) {
    return std::nullopt;
  }
  const bool pec = text.size() == 2;
  switch (text[0]) {
    case 'b': return ParsedMode{Mode::ByteData, pec};
    case 'w': return ParsedMode{Mode::WordData, pec};
    case 'W': return ParsedMode{Mode::WordPairs, pec};
    case 'c': return ParsedMode{Mode::Byte, pec};
    case 's': return ParsedMode{Mode::Block, pec};
    default: return std::nullopt;
  }
}

// Reports a letter that is no mode and a mode this command does not take in the same words. For
// allowed "bwcs", the list in the message reads "b, w, c, s".
ParsedMode ParseMode(std::string_view text, std::string_view allowed, CommandKind command) {
  const auto parsed = ModeOf(text);
  // The order of the two tests matters: an empty text fails ModeOf, so text[0] is not reached for
  // it.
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
  // The command must already be set in the invocation, since a refusal carries it to select the
  // usage text. PEC is overwritten too: a MODE without p turns it off.
  const ParsedMode m = ParseMode(text, allowed, inv.command);
  inv.mode = m.mode;
  inv.pec = m.pec;
  inv.modeGiven = true;
}

// ---- The option table --------------------------------------------------------

enum class ValueKind {
  // The kind decides how ApplyOption converts the value, whether RangeText shows limits, and what
  // OptionTable reports to the users of the table.
  None,     // a flag
  Text,     // any non-empty text; the option checks it
  Decimal,  // a decimal number in [min, max]
  Scaled,   // a decimal number with an optional k or M, in [min, max] after scaling
  Hex,      // a hex number in [min, max]
};

// Declared ahead because the two types refer to each other: Line keeps pointers to rows, and a
// row's apply function takes a Line.
struct OptionRow;

// The command line as the scanner collects it.
struct Line {
  // What Parse finally returns. The other members are held back here because they need a check
  // against each other, a file read or the chosen command before they can go into it.
  Invocation invocation;
  std::vector<std::string> positional;
  // The options applied so far, in command-line order, as pointers into kOptions. Comparing
  // pointers keeps the three -r rows apart, which a comparison by letter would not.
  std::vector<const OptionRow*> given;
  // -q and -r are kept as two flags, not as one probe mode, so that ParseDetect can see that both
  // were given and refuse them.
  bool quickProbe = false;
  bool readProbe = false;
  std::optional<std::string> range;  // dump -r
  // Addresses and file names from --eeprom. The files are not opened while scanning; LoadFiles
  // reads them once the rest of the line has been accepted.
  std::vector<std::pair<std::uint8_t, std::string>> eepromFiles;
  std::optional<std::string> fromFile;
};

// cppcheck does not follow the reads through the table's function pointers.
struct Arg {
  // cppcheck-suppress unusedStructMember
  std::string_view text;
  // Set for the Decimal, Scaled and Hex kinds, already range-checked and scaled; 0 for flags and
  // text options.
  std::uint32_t number;
};

// One bit per command, so that a row's commands fit one unsigned. This holds as long as the
// enumerators stay below the number of bits in an unsigned.
constexpr unsigned Bit(CommandKind kind) { return 1u << static_cast<unsigned>(kind); }

// One option. An empty longName or a zero shortName means it has no such name. min and max are
// read for the number kinds alone. onQemu covers both platforms that run under the emulator, qemu
// and pei. The apply function is a plain pointer, so the table's lambdas must not capture
// anything; whatever they change is reached through the Line.
struct OptionRow {
  std::string_view longName;
  char shortName;
  std::string_view valueName;
  ValueKind kind;
  std::uint32_t min;
  std::uint32_t max;
  bool onSim;
  bool onQemu;
  unsigned commands;      // Bit() of each command that takes it; 0: every command
  std::string_view help;  // lines after the first are continued; {faults} names the faults
  void (*apply)(Line&, const Arg&);

  bool TakesValue() const { return kind != ValueKind::None; }
  // With CommandKind::None this is true for the common options alone, because no row's mask
  // contains None's bit. A command's own option without a command is therefore refused.
  bool AppliesTo(CommandKind command) const { return commands == 0 || (commands & Bit(command)) != 0; }
  // "--bus-clock", "-m", "-y, --yes".
  std::string Name() const { return longName.empty() ? std::string("-") + shortName : std::string(longName); }
};

// One mask for each command that has options of its own. A row that belongs to several commands
// can combine them with |.
constexpr unsigned kDetect = Bit(CommandKind::Detect);
constexpr unsigned kSet = Bit(CommandKind::Set);
constexpr unsigned kDump = Bit(CommandKind::Dump);
constexpr unsigned kSpd = Bit(CommandKind::Spd);

// Fills min and max in the rows of flags and text options, where nothing reads them. In a number
// row a 0 is a real limit, as in --resolution's 0-1000000.
constexpr std::uint32_t kNoLimit = 0;

// Help, OptionTable and the Markdown table keep this order. A letter may appear in several rows,
// as -r does, provided their command sets do not overlap: Scan takes the first row that has the
// letter and applies to the command. The functions run in command-line order while scanning, so
// one that depends on another option has to work with either order.
constexpr std::array<OptionRow, 30> kOptions = {{
    // Every command, both platforms.
    {"--platform", 0, "sim|qemu|pei", ValueKind::Text, kNoLimit, kNoLimit, true, true, 0,
     "the simulated platform (default), the firmware test\nimage under the emulator's q35 machine, or the\n"
     "virtual-machine firmware's own PEI phase there (package\novmf-ia32) with the module in its volume",
     +[](Line& l, const Arg& a) {
       // The names are compared exactly, case included. A throw from here is caught in Scan and
       // kept as a refusal, so a later -h still prints the help.
       if (a.text == "sim") {
         l.invocation.options.platform = Platform::Sim;
       } else if (a.text == "qemu") {
         l.invocation.options.platform = Platform::Qemu;
       } else if (a.text == "pei") {
         l.invocation.options.platform = Platform::Pei;
       } else {
         throw UsageError("--platform '" + std::string(a.text) + "' is not one of sim, qemu, pei",
                          l.invocation.command);
       }
     }},
    {"--trace", 0, "", ValueKind::None, kNoLimit, kNoLimit, true, true, 0,
     "print the register-level trace with the output",
     +[](Line& l, const Arg&) { l.invocation.options.trace = true; }},
    {"--time", 0, "", ValueKind::None, kNoLimit, kNoLimit, true, true, 0,
     "print the time the command took on the bus",
     +[](Line& l, const Arg&) { l.invocation.options.time = true; }},
    {"--after-memory", 0, "", ValueKind::None, kNoLimit, kNoLimit, true, true, 0,
     "install permanent memory after the start, so that the\nmodule runs on what its notification found",
     +[](Line& l, const Arg&) { l.invocation.options.afterMemory = true; }},
    {"--yes", 'y', "", ValueKind::None, kNoLimit, kNoLimit, true, true, 0, "do not ask before a risky write",
     +[](Line& l, const Arg&) { l.invocation.options.yes = true; }},
    {"", 'a', "", ValueKind::None, kNoLimit, kNoLimit, true, true, 0,
     "allow the reserved addresses 0x00-0x07 and 0x78-0x7f",
     +[](Line& l, const Arg&) { l.invocation.options.allAddresses = true; }},
    {"--help", 'h', "", ValueKind::None, kNoLimit, kNoLimit, true, true, 0,
     "print this help (after a command: that command's help)",
     +[](Line& l, const Arg&) { l.invocation.help = true; }},
    {"--version", 'V', "", ValueKind::None, kNoLimit, kNoLimit, true, true, 0, "print the version",
     +[](Line& l, const Arg&) { l.invocation.version = true; }},
    {"--script", 0, "FILE", ValueKind::Text, kNoLimit, kNoLimit, true, true, 0,
     "run the commands of FILE (- for standard input), one a\nline, on one start of the platform; # begins a comment",
     +[](Line& l, const Arg& a) { l.invocation.script = std::string(a.text); }},
    {"--keep-going", 0, "", ValueKind::None, kNoLimit, kNoLimit, true, true, 0,
     "with --script: run on past a failed command (the exit\nstatus is still the first failure's)",
     +[](Line& l, const Arg&) { l.invocation.keepGoing = true; }},
    // The simulated platform.
    {"--eeprom", 0, "ADDR=FILE", ValueKind::Text, kNoLimit, kNoLimit, true, false, 0,
     "attach an EEPROM at ADDR (0x50-0x57) holding FILE\n(1 to 512 bytes), or preload the module already there",
     +[](Line& l, const Arg& a) {
       // The first = ends the address, so the file name may contain more of them: 50=a=b.bin is
       // address 0x50 and the file a=b.bin.
       const auto equals = a.text.find('=');
       // A missing file name is refused here; a missing address, as in "=x.bin", passes on to
       // ParseHexIn, which finds no hex number in it.
       if (equals == std::string_view::npos || equals + 1 == a.text.size()) {
         throw UsageError("--eeprom '" + std::string(a.text) + "' is not ADDR=FILE", l.invocation.command);
       }
       const auto address = ParseHexIn(a.text.substr(0, equals), 0x50, 0x57, "--eeprom ADDR", l.invocation.command);
       l.eepromFiles.emplace_back(static_cast<std::uint8_t>(address), std::string(a.text.substr(equals + 1)));
     }},
    {"--ddr3", 0, "ADDR", ValueKind::Hex, 0x50, 0x57, true, false, 0,
     "attach the built-in DDR3 example module (a one-page,\n256-byte SPD EEPROM) at ADDR",
     +[](Line& l, const Arg& a) {
       // The image is built in, so it joins the EEPROM list at once. Those from --eeprom follow
       // later in LoadFiles, so the built-in modules come first in the list whatever the order on
       // the command line. The last member is true here and false for an image read from a file.
       const auto image = smbus::Ddr3ExampleSpdImage();
       l.invocation.options.eeproms.push_back({static_cast<std::uint8_t>(a.number), "the built-in DDR3 example",
                                               std::vector<std::uint8_t>(image.begin(), image.end()), true});
     }},
    {"--ddr5", 0, "ADDR", ValueKind::Hex, 0x50, 0x57, true, false, 0,
     "attach the built-in DDR5 example module (an SPD hub\nwith 1,024 bytes in eight 128-byte pages) at ADDR",
     +[](Line& l, const Arg& a) { l.invocation.options.ddr5Hubs.push_back(static_cast<std::uint8_t>(a.number)); }},
    {"--state", 0, "FILE", ValueKind::Text, kNoLimit, kNoLimit, true, false, 0,
     "load the bus's devices from FILE at the start and save\nthem to it at the end, so that separate runs see one bus",
     +[](Line& l, const Arg& a) { l.invocation.options.stateFile = std::string(a.text); }},
    {"--bus-clock", 0, "HZ", ValueKind::Scaled, 10'000, 1'000'000, true, false, 0,
     "SMBus clock in Hz, decimal, k and M allowed",
     +[](Line& l, const Arg& a) { l.invocation.options.busClockHz = a.number; }},
    {"--resolution", 0, "US", ValueKind::Decimal, 0, 1'000'000, true, false, 0,
     "the Stall PPI's resolution in microseconds",
     +[](Line& l, const Arg& a) { l.invocation.options.stallResolution = a.number; }},
    {"--fault", 0, "FAULT", ValueKind::Text, kNoLimit, kNoLimit, true, false, 0,
     "inject a fault of the controller model; repeatable.\n"
     "FAULT is NAME[@N[xC|+]][,byte=K][,for=US][,addr=0xNN],\n"
     "NAME one of\n"
     "{faults};\n"
     "from the Nth transaction (default 1), for C\n"
     "transactions or (+) every one after; numbers decimal\n"
     "or hex with 0x; byte= for bus-error, nack and\n"
     "no-byte-done, for= for in-use and busy, addr= (the\n"
     "target's 7-bit address in hex) for nack and bad-pec",
     +[](Line& l, const Arg& a) {
       // ParseFault explains a refusal through its second argument; the option name is put in
       // front of that text. Each accepted fault is appended, so several --fault options add up in
       // the order given.
       std::string why;
       const auto fault = smbus::ParseFault(a.text, &why);
       if (!fault) {
         throw UsageError("--fault: " + why, l.invocation.command);
       }
       l.invocation.options.faults.push_back(*fault);
     }},
    // The emulator.
    {"--qemu", 0, "PATH", ValueKind::Text, kNoLimit, kNoLimit, false, true, 0,
     "the emulator (default qemu-system-i386 on PATH)",
     +[](Line& l, const Arg& a) {
       // The flag records that the path came from the user, so that a later --arch x64 does not
       // replace it.
       l.invocation.options.qemu = std::string(a.text);
       l.invocation.options.qemuGiven = true;
     }},
    {"--arch", 0, "ia32|x64", ValueKind::Text, kNoLimit, kNoLimit, false, true, 0,
     "pei: the PEI phase's architecture, ia32 (default) or x64\n(package ovmf's 2 MiB image, the module's X64 build;\nthe emulator then qemu-system-x86_64)",
     +[](Line& l, const Arg& a) {
       if (a.text == "ia32") {
         l.invocation.options.arch = Arch::Ia32;
       } else if (a.text == "x64") {
         l.invocation.options.arch = Arch::X64;
         // Either order gives the same result: with --qemu first, the flag protects its path; with
         // --arch first, --qemu overwrites the default set here. Nothing has to undo this default
         // for ia32, since a second --arch is refused.
         if (!l.invocation.options.qemuGiven) {
           l.invocation.options.qemu = "qemu-system-x86_64";
         }
       } else {
         throw UsageError("--arch '" + std::string(a.text) + "' is not one of ia32, x64", l.invocation.command);
       }
     }},
    {"--image", 0, "FILE", ValueKind::Text, kNoLimit, kNoLimit, false, true, 0,
     "the firmware test image (pei: the flash image)",
     +[](Line& l, const Arg& a) { l.invocation.options.image = std::string(a.text); }},
    {"--qemu-timeout", 0, "S", ValueKind::Decimal, 1, 600, false, true, 0,
     "seconds before the emulator is stopped, default 60",
     +[](Line& l, const Arg& a) { l.invocation.options.qemuTimeoutSeconds = a.number; }},
    // One command's own.
    {"", 'q', "", ValueKind::None, kNoLimit, kNoLimit, true, true, kDetect, "probe every address with a quick write",
     +[](Line& l, const Arg&) { l.quickProbe = true; }},
    {"", 'r', "", ValueKind::None, kNoLimit, kNoLimit, true, true, kDetect, "probe every address with a receive byte",
     +[](Line& l, const Arg&) { l.readProbe = true; }},
    {"", 'F', "", ValueKind::None, kNoLimit, kNoLimit, true, true, kDetect,
     "list the operations Execute takes, with and without PEC",
     +[](Line& l, const Arg&) { l.invocation.functionality = true; }},
    {"", 'l', "", ValueKind::None, kNoLimit, kNoLimit, true, true, kDetect,
     "list the one bus smbusctl drives, with its platform",
     +[](Line& l, const Arg&) { l.invocation.listBus = true; }},
    {"", 'r', "", ValueKind::None, kNoLimit, kNoLimit, true, true, kSet,
     "read the value back after writing it (modes b, w, s)\nand compare",
     +[](Line& l, const Arg&) { l.invocation.readBack = true; }},
    {"", 'm', "MASK", ValueKind::Hex, 0x0001, 0xFFFF, true, true, kSet,
     "change only the bits set in MASK: read the register,\nmerge, write, read back (modes b, w)",
     +[](Line& l, const Arg& a) { l.invocation.mask = a.number; }},
    {"", 'r', "FIRST-LAST", ValueKind::Text, kNoLimit, kNoLimit, true, true, kDump,
     "dump only registers FIRST to LAST (hex, 0x00-0xff)",
     +[](Line& l, const Arg& a) { l.range = std::string(a.text); }},
    {"", 'b', "", ValueKind::None, kNoLimit, kNoLimit, true, true, kSpd,
     "read the pages with byte reads only",
     +[](Line& l, const Arg&) { l.invocation.byteReads = true; }},
    {"--from", 0, "FILE", ValueKind::Text, kNoLimit, kNoLimit, true, true, kSpd,
     "decode FILE, a dump in the common I2C tools' text\nformat, instead of reading the bus",
     +[](Line& l, const Arg& a) { l.fromFile = std::string(a.text); }},
}};

// Empty for flags and text options, which HelpLines takes as "no range to show". Scaled limits are
// written out in full, such as 10000-1000000, and hex limits in the form the refusals use, such as
// 0x50-0x57.
std::string RangeText(const OptionRow& row) {
  switch (row.kind) {
    case ValueKind::Decimal:
    case ValueKind::Scaled: return std::to_string(row.min) + "-" + std::to_string(row.max);
    case ValueKind::Hex: {
      const int width = row.max > 0xFF ? 4 : 2;
      return Hex(row.min, width) + "-" + Hex(row.max, width);
    }
    case ValueKind::None:
    case ValueKind::Text: break;
  }
  return {};
}

// The help lines of an option, {faults} filled in and the range of a number
// appended.
std::vector<std::string> HelpLines(const OptionRow& row) {
  // Works on a copy, because the row's help is a view of constant text.
  std::string text(row.help);
  if (const auto at = text.find("{faults}"); at != std::string::npos) {
    // The 8 is the length of "{faults}"; the two must change together.
    text.replace(at, 8, smbus::FaultNameList());
  }
  // The range goes in before the text is split, so it ends up on the last line: "seconds before
  // the emulator is stopped, default 60 (1-600)".
  if (const std::string range = RangeText(row); !range.empty()) {
    text += " (" + range + ")";
  }
  std::vector<std::string> lines;
  std::size_t at = 0;
  // With <= a position equal to the size gets one more pass: empty text gives one empty line, and
  // so does whatever follows a final newline. The loop normally ends at the break, when no newline
  // is left.
  while (at <= text.size()) {
    const std::size_t newline = text.find('\n', at);
    lines.push_back(text.substr(at, newline == std::string::npos ? std::string::npos : newline - at));
    if (newline == std::string::npos) {
      break;
    }
    at = newline + 1;
  }
  return lines;
}

// "-y, --yes", "--bus-clock HZ", "-m MASK".
std::string Synopsis(const OptionRow& row) {
  std::string text;
  // The short name comes first, and the comma is added only if something already stands before the
  // long name, so options with one name get no stray separator.
  if (row.shortName != 0) {
    text += std::string("-") + row.shortName;
  }
  if (!row.longName.empty()) {
    text += (text.empty() ? "" : ", ") + std::string(row.longName);
  }
  if (row.TakesValue()) {
    text += " " + std::string(row.valueName);
  }
  return text;
}

std::string HelpEntry(const OptionRow& row) {
  // The help text starts at this column when the option's names leave room for it.
  constexpr std::size_t kColumn = 23;
  std::string left = "  " + Synopsis(row);
  // At least two blanks separate the names from the text. "  -y, --yes" has 11 characters and gets
  // 12 blanks to reach column 23. "  --platform sim|qemu|pei" has 25 already, so it gets two and
  // its text starts at 27.
  left += std::string(left.size() + 2 <= kColumn ? kColumn - left.size() : 2, ' ');
  std::string entry;
  for (const auto& line : HelpLines(row)) {
    // Continuation lines are indented by the padded width of this entry, so they line up under its
    // first line even where the names ran past the column.
    entry += (entry.empty() ? left : std::string(left.size(), ' ')) + line + "\n";
  }
  return entry;
}

// The common options, by platform.
std::string CommonOptionsHelp() {
  std::string both = "Options (anywhere on the line):\n";
  std::string sim = "Simulated platform:\n";
  std::string qemu = "Emulator:\n";
  for (const auto& row : kOptions) {
    // A command's own options are left to Help, which prints them under that command; listed here
    // as well, they would appear twice.
    if (row.commands != 0) {
      continue;
    }
    (row.onSim && row.onQemu ? both : row.onSim ? sim : qemu) += HelpEntry(row);
  }
  return both + sim + qemu;
}

// ---- Scanning ------------------------------------------------------------------

const OptionRow* FindLong(std::string_view name) {
  for (const auto& row : kOptions) {
    // Rows with a letter alone are skipped, so that an empty name cannot match one of them.
    if (!row.longName.empty() && row.longName == name) {
      return &row;
    }
  }
  return nullptr;
}

// Tells FindCommandWord whether the next argument belongs to this option. An unknown name counts
// as taking none; Scan refuses it later.
bool IsLongValueOption(std::string_view name) {
  const OptionRow* row = FindLong(name);
  return row != nullptr && row->TakesValue();
}

// The commands an option belongs to, for the refusal: "detect, set and dump".
std::string CommandsOf(char shortName, std::string_view longName) {
  std::vector<std::string_view> names;
  for (const auto& row : kOptions) {
    // Callers pass one of the two names and leave the other zero or empty, which then matches
    // nothing.
    if ((shortName != 0 && row.shortName == shortName) || (!longName.empty() && row.longName == longName)) {
      for (const auto& info : kCommands) {
        // The result lists a command once, even if two matching rows apply to it. A common option
        // applies to all commands and would list them all, but Scan does not refuse those for the
        // command.
        if (row.AppliesTo(info.kind) && std::find(names.begin(), names.end(), info.name) == names.end()) {
          names.push_back(info.name);
        }
      }
    }
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name is joined with "and", the ones between with a comma. A single name stands
    // alone because i == 0 is tested first. No match gives an empty string, which Scan reads as an
    // unknown option.
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
  }
  return text;
}

// The options that may be given more than once: each adds a device or a
// fault. Any other option with a value is refused the second time, as a
// fault's key given twice is, rather than the second silently winning.
constexpr std::array<std::string_view, 4> kRepeatable = {"--fault", "--eeprom", "--ddr3", "--ddr5"};

// The value of an option, converted and range-checked as its row says.
void ApplyOption(Line& line, const OptionRow& row, std::string_view value) {
  // The command comes from the invocation, so FindCommandWord must have run before any option is
  // applied.
  const CommandKind command = line.invocation.command;
  Arg arg{value, 0};
  const std::string name = row.Name();
  // Flags may be repeated, since setting them again changes nothing. The second search compares
  // row addresses, so the row passed in must be the element of kOptions itself, not a copy.
  if (row.TakesValue() && std::find(kRepeatable.begin(), kRepeatable.end(), row.longName) == kRepeatable.end() &&
      std::find(line.given.begin(), line.given.end(), &row) != line.given.end()) {
    throw UsageError(name + " given twice", command);
  }
  switch (row.kind) {
    case ValueKind::None: break;
    case ValueKind::Text:
      // Catches the empty value of "--image=" or of a quoted empty argument. The number kinds need
      // no such test, because their parsers refuse empty text.
      if (value.empty()) {
        throw UsageError(name + " needs " + std::string(row.valueName), command);
      }
      break;
    case ValueKind::Decimal: arg.number = ParseDecimal(value, row.min, row.max, name, command, false); break;
    case ValueKind::Scaled: arg.number = ParseDecimal(value, row.min, row.max, name, command, true); break;
    case ValueKind::Hex: arg.number = ParseHexIn(value, row.min, row.max, name, command); break;
  }
  // Runs after conversion, so the function sees a number already in range.
  row.apply(line, arg);
  // Recorded last: an option whose conversion or function threw is not listed, and CheckPlatform
  // and ParseScriptCommand do not see it.
  line.given.push_back(&row);
}

// Finds the command first, so that an error in an option before it still
// shows that command's usage and its own options are known: the first
// argument that names a command and is not the value of a long option.
CommandKind FindCommandWord(const std::vector<std::string>& arguments) {
  // A separate pass with no side effects and no refusals: unknown options are stepped over here
  // and reported by Scan, which needs the result of this pass to decide which rows apply.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // After "--" the next word is a positional argument, and the first positional must be the
    // command, so nothing further on is considered.
    if (a == "--") {
      return i + 1 < arguments.size() && FindCommand(arguments[i + 1]) ? FindCommand(arguments[i + 1])->kind
                                                                       : CommandKind::None;
    }
    if (a.rfind("--", 0) == 0) {
      // In "--script dump", dump is the file and not the command, so it is stepped over. With an
      // equals sign the value is part of the same argument and the next one must still be
      // examined.
      if (a.find('=') == std::string::npos && IsLongValueOption(a)) {
        ++i;
      }
      continue;
    }
    // One-letter options reach this test too, but no command name begins with a dash. A first word
    // that is no command does not stop the search: "foo get" finds get here, and Parse later
    // refuses foo.
    if (const CommandInfo* info = FindCommand(a)) {
      return info->kind;
    }
  }
  return CommandKind::None;
}

// Scans every argument. The first refusal is kept and the scan goes on, so
// that a -h or -V anywhere still wins.
Line Scan(const std::vector<std::string>& arguments, std::optional<UsageError>& refusal) {
  Line line;
  Invocation& inv = line.invocation;
  // Set before the first option is looked at: it selects the row for letters such as -r, and each
  // refusal carries it.
  inv.command = FindCommandWord(arguments);
  // Keeps the earliest refusal, so the user hears about the leftmost mistake and not about one
  // that may follow from it.
  auto refuse = [&](const UsageError& error) {
    if (!refusal) {
      refusal = error;
    }
  };
  bool onlyPositional = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // An empty argument and a lone "-" are positional; everything after "--" is as well, even with
    // a leading dash.
    if (onlyPositional || a.size() < 2 || a[0] != '-') {
      line.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyPositional = true;
      continue;
    }
    // The try block covers one argument, so a refusal abandons the rest of that argument alone,
    // including the letters left in a cluster, and the loop continues with the next.
    try {
      if (a.rfind("--", 0) == 0) {
        const auto equals = a.find('=');
        // Without an equals sign the position is npos and the whole argument is the name.
        const std::string name = a.substr(0, equals);
        const OptionRow* row = FindLong(name);
        if (row == nullptr) {
          throw UsageError("unknown option " + name, inv.command);
        }
        std::string value;
        if (!row->TakesValue() && equals != std::string::npos) {
          throw UsageError("option " + name + " takes no value", inv.command);
        }
        if (row->TakesValue()) {
          if (equals != std::string::npos) {
            value = a.substr(equals + 1);
          } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like, which is how "--script -" names
            // standard input.
            value = arguments[++i];
          } else {
            throw UsageError(name + " needs a value", inv.command);
          }
        }
        // Tested after the value has been taken, so that a refused option's value is not then
        // scanned as a positional argument or an option of its own.
        if (!row->AppliesTo(inv.command)) {
          throw UsageError("option " + name + " applies to " + CommandsOf(0, name) + " only", inv.command);
        }
        ApplyOption(line, *row, value);
        continue;
      }
      // A cluster of one-letter options, such as -ya; one that takes a value
      // takes the rest of the cluster or the next argument.
      for (std::size_t at = 1; at < a.size(); ++at) {
        const char letter = a[at];
        // Both the letter and the command have to match. This picks among the -r rows: a flag for
        // detect and set, a range for dump.
        const auto* row = std::find_if(kOptions.begin(), kOptions.end(), [&](const OptionRow& s) {
          return s.shortName == letter && s.AppliesTo(inv.command);
        });
        if (row == kOptions.end()) {
          // An empty list means no row has the letter at all; otherwise the option exists but
          // belongs to other commands, and those are named.
          const std::string applies = CommandsOf(letter, {});
          throw UsageError(applies.empty() ? std::string("unknown option -") + letter
                                           : std::string("option -") + letter + " applies to " + applies + " only",
                           inv.command);
        }
        if (!row->TakesValue()) {
          ApplyOption(line, *row, {});
          continue;
        }
        std::string value;
        // "-m0f" takes 0f from the same argument; in "-ym 0f" the m is last, so the value is the
        // next argument.
        if (at + 1 < a.size()) {
          value = a.substr(at + 1);
        } else if (i + 1 < arguments.size()) {
          value = arguments[++i];
        } else {
          throw UsageError(std::string("-") + letter + " needs " + std::string(row->valueName), inv.command);
        }
        ApplyOption(line, *row, value);
        // The rest of the cluster was the value, so its characters must not be read as further
        // letters.
        break;
      }
    } catch (const UsageError& error) {
      refuse(error);
    }
  }
  return line;
}

// ---- The commands' arguments ----------------------------------------------------

std::uint8_t ParseAddress(const std::string& text, const Invocation& inv) {
  // Options are scanned completely before any address is parsed, so -a widens the range even when
  // it stands after the address.
  const std::uint32_t min = inv.options.allAddresses ? 0x00 : 0x08;
  const std::uint32_t max = inv.options.allAddresses ? 0x7F : 0x77;
  return static_cast<std::uint8_t>(ParseHexIn(text, min, max, "ADDR", inv.command));
}

std::uint8_t ParseCommandByte(const std::string& text, CommandKind command) {
  return static_cast<std::uint8_t>(ParseHex(text, 0xFF, "CMD", command));
}

// Like the other command parsers, works on the positional arguments after Parse has removed the
// command word. -l and -F return early and leave the probe mode and the range untouched.
void ParseDetect(Line& line) {
  Invocation& inv = line.invocation;
  const auto& p = line.positional;
  if (line.quickProbe && line.readProbe) {
    throw UsageError("-q and -r exclude each other", inv.command);
  }
  if (inv.listBus) {
    if (inv.functionality || line.quickProbe || line.readProbe || !p.empty()) {
      throw UsageError("-l lists the bus; it takes no -F, -q, -r, FIRST or LAST", inv.command);
    }
    return;
  }
  if (inv.functionality) {
    if (line.quickProbe || line.readProbe || !p.empty()) {
      throw UsageError("-F lists the operations; it takes no -q, -r, FIRST or LAST", inv.command);
    }
    return;
  }
  // Auto, the choice without -q or -r, leaves the probe for each address to be picked later by its
  // range.
  inv.probe = line.quickProbe ? ProbeMode::Quick : line.readProbe ? ProbeMode::Read : ProbeMode::Auto;
  // The reserved addresses are probed only when -a allows them.
  const std::uint32_t min = inv.options.allAddresses ? 0x00 : 0x08;
  const std::uint32_t max = inv.options.allAddresses ? 0x7F : 0x77;
  // The whole permitted range is the default, and it stays in place when neither FIRST nor LAST is
  // given.
  inv.first = static_cast<std::uint8_t>(min);
  inv.last = static_cast<std::uint8_t>(max);
  if (p.size() == 1) {
    throw UsageError("FIRST given without LAST", inv.command);
  }
  if (p.size() > 2) {
    throw UsageError("too many arguments", inv.command);
  }
  if (p.size() == 2) {
    inv.first = static_cast<std::uint8_t>(ParseHexIn(p[0], min, max, "FIRST", inv.command));
    // FIRST serves as the lower limit for LAST, which keeps the range from running backwards:
    // "detect 20 10" is refused with LAST 0x10 out of range (0x20-0x77). Equal values probe a
    // single address.
    inv.last = static_cast<std::uint8_t>(ParseHexIn(p[1], inv.first, max, "LAST", inv.command));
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
  // Byte covers two reads: without CMD a plain receive byte, and with the letter c a receive byte
  // after CMD was sent. dataAddress is assigned in the second case only.
  inv.mode = Mode::Byte;
  if (p.size() >= 2) {
    inv.dataAddress = ParseCommandByte(p[1], inv.command);
    // A CMD without MODE means read byte data; an explicit MODE below overrides it.
    inv.mode = Mode::ByteData;
  }
  if (p.size() == 3) {
    ApplyMode(inv, p[2], "bwcs");
  }
}

void ParseSet(Line& line) {
  Invocation& inv = line.invocation;
  // A copy of the words; a trailing MODE is taken off the list of values below, not off the line.
  auto p = line.positional;
  if (p.size() < 2) {
    throw UsageError(p.empty() ? "ADDR missing" : "CMD missing", inv.command);
  }
  inv.address = ParseAddress(p[0], inv);
  inv.dataAddress = ParseCommandByte(p[1], inv.command);
  std::vector<std::string> values(p.begin() + 2, p.end());
  // A last word that is neither a value nor a mode letter ("set 44 10 5a
  // i") is a mistyped MODE, and ApplyMode names it as one.
  bool overflow = false;
  // A mode letter wins over a hex digit here, since b and c are both: "set 44 10 b" is mode b with
  // no VALUE and is refused, while "set 44 10 0xb" writes 0x0b.
  const bool lastIsMode = !values.empty() && ModeOf(values.back());
  // Two words are needed for this guess. A single bad word, as in "set 44 10 zz", is more likely a
  // mistyped value and is refused below as VALUE 'zz'.
  const bool lastIsNoValue = values.size() >= 2 && !HexValue(values.back(), &overflow);
  if (lastIsMode || lastIsNoValue) {
    ApplyMode(inv, values.back(), "cbws");
    // Must follow ApplyMode, which reads the text of this element through a view.
    values.pop_back();
  } else {
    // Two plain values without a MODE also become ByteData; the count check below then refuses
    // them and points to mode s.
    inv.mode = values.empty() ? Mode::Byte : Mode::ByteData;
  }
  // Mode c sends a lone byte and names no register that could be read again.
  if (inv.readBack && inv.mode == Mode::Byte) {
    throw UsageError("-r needs mode b, w or s", inv.command);
  }
  if (inv.mask) {
    if (inv.mode != Mode::ByteData && inv.mode != Mode::WordData) {
      throw UsageError("-m needs mode b or w", inv.command);
    }
    // The option's row allows masks up to 0xffff for mode w, so the tighter limit of mode b has to
    // be checked here, once the mode is known. A zero mask was already refused by the row's
    // minimum of 0x0001.
    if (inv.mode == Mode::ByteData && *inv.mask > 0xFF) {
      throw UsageError("-m " + Hex(*inv.mask, 4) + " out of range for mode b (0x01-0xff)", inv.command);
    }
    // The masked write is checked by reading it back.
    inv.readBack = true;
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
      // The limit follows the width of the mode: 0x1ff is out of range for b and accepted for w.
      inv.values.push_back(ParseHex(values[0], inv.mode == Mode::ByteData ? 0xFF : 0xFFFF, "VALUE", inv.command));
      break;
    case Mode::Block:
      // An SMBus block write carries 1 to 32 data bytes; the count is taken after a trailing MODE
      // was removed.
      if (values.empty() || values.size() > 32) {
        throw UsageError("mode s takes 1 to 32 VALUEs, not " + std::to_string(values.size()), inv.command);
      }
      for (const auto& v : values) {
        inv.values.push_back(ParseHex(v, 0xFF, "VALUE", inv.command));
      }
      break;
    // Not reached: W is missing from the letters passed to ApplyMode above. The case keeps the
    // switch complete over the modes.
    case Mode::WordPairs: break;
  }
}

void ParseCall(Line& line) {
  Invocation& inv = line.invocation;
  const auto& p = line.positional;
  if (p.size() < 3) {
    // Names the first argument that is missing, so one word on the line gives "CMD missing" and
    // two give "WORD missing".
    throw UsageError(p.empty() ? "ADDR missing" : p.size() == 1 ? "CMD missing" : "WORD missing", inv.command);
  }
  if (p.size() > 4) {
    throw UsageError("too many arguments", inv.command);
  }
  inv.address = ParseAddress(p[0], inv);
  inv.dataAddress = ParseCommandByte(p[1], inv.command);
  inv.values.push_back(ParseHex(p[2], 0xFFFF, "WORD", inv.command));
  // A process call always transfers words. The optional MODE can be just w or wp, so it changes
  // PEC and not the mode.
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
    ApplyMode(inv, p[1], "bwWcs");
  }
  if (line.range) {
    const std::string& text = *line.range;
    // Splits at the first dash; an empty side, as in "10-", is refused by the hex parser as no
    // number.
    const auto dash = text.find('-');
    if (dash == std::string::npos) {
      throw UsageError("-r '" + text + "' is not FIRST-LAST", inv.command);
    }
    inv.firstRegister = static_cast<std::uint8_t>(ParseHex(text.substr(0, dash), 0xFF, "FIRST", inv.command));
    // LAST is checked from FIRST upwards, so a range that runs backwards is refused and a range of
    // one register is accepted.
    inv.lastRegister =
        static_cast<std::uint8_t>(ParseHexIn(text.substr(dash + 1), inv.firstRegister, 0xFF, "LAST", inv.command));
  }
  // Tested after the range is known. "-r 10-1f" holds eight whole words, while "-r 10-20" would
  // cut the last word in half and is refused.
  if (inv.mode == Mode::WordPairs && (inv.firstRegister % 2 != 0 || inv.lastRegister % 2 != 1)) {
    throw UsageError("mode W reads whole words: FIRST must be even and LAST odd", inv.command);
  }
}

void ParseSpd(Line& line) {
  Invocation& inv = line.invocation;
  // The file replaces the bus, so arguments that say where or how to read the bus contradict it.
  if (line.fromFile && (!line.positional.empty() || inv.byteReads)) {
    throw UsageError("--from decodes a file; it takes no ADDR and no -b", inv.command);
  }
  for (const auto& text : line.positional) {
    // The range is fixed to the EEPROM addresses; -a does not widen it.
    const std::uint32_t address = ParseHexIn(text, 0x50, 0x57, "ADDR", inv.command);
    // Compared as numbers, so "50 0x50" is recognised as the same address given twice.
    if (std::find(inv.spdAddresses.begin(), inv.spdAddresses.end(), address) != inv.spdAddresses.end()) {
      throw UsageError("ADDR " + Hex(address, 2) + " given twice", inv.command);
    }
    inv.spdAddresses.push_back(static_cast<std::uint8_t>(address));
  }
  // The default pair is filled in for a bus read alone; with a file the address list stays empty.
  if (inv.spdAddresses.empty() && !line.fromFile) {
    inv.spdAddresses = {0x50, 0x51};
  }
}

// Options the chosen platform does not take, in the order given.
void CheckPlatform(const Line& line) {
  const Invocation& inv = line.invocation;
  // True for pei as well as qemu, since both run under the emulator. The scan must be finished
  // first, because --platform may stand after the options it rules out.
  const bool qemu = inv.options.platform != Platform::Sim;
  for (const OptionRow* row : line.given) {
    // The table marks --after-memory for both platforms and has no column for pei, so this
    // exception is made by name.
    if (inv.options.platform == Platform::Pei && row->longName == "--after-memory") {
      throw UsageError(
          "--after-memory does not apply to --platform pei: that foundation installs permanent memory "
          "itself",
          inv.command);
    }
    // The row has to allow the side in use. For example, --state is refused with --platform qemu,
    // and --image without a --platform option.
    if (qemu ? !row->onQemu : !row->onSim) {
      throw UsageError(
          row->Name() + (qemu ? " applies to the simulated platform only" : " applies to the emulator only"),
          inv.command);
    }
    // --arch passes the table's test for the qemu platform, so x64 is refused here; "--arch ia32"
    // is accepted there, as it names what the image already is.
    if (inv.options.platform == Platform::Qemu && inv.options.arch == Arch::X64 && row->longName == "--arch") {
      throw UsageError("--arch x64 applies to --platform pei only: the firmware test image is IA-32", inv.command);
    }
  }
}

// The files the options name, read and checked last: the command line is
// otherwise known to be sound, and nothing has run.
void LoadFiles(Line& line) {
  // The address conflicts are settled before the first file is opened, so such a mistake is
  // reported without any reading.
  Invocation& inv = line.invocation;
  // A DDR5 hub is a device of its own: it takes an address no EEPROM option
  // and no other hub names.
  const auto& hubs = inv.options.ddr5Hubs;
  for (std::size_t i = 0; i < hubs.size(); ++i) {
    // Both lists are searched because they are still separate: the --eeprom files are not in the
    // EEPROM list until the loop below puts them there.
    const bool eeprom = std::any_of(line.eepromFiles.begin(), line.eepromFiles.end(),
                                    [&](const auto& file) { return file.first == hubs[i]; }) ||
                        std::any_of(inv.options.eeproms.begin(), inv.options.eeproms.end(),
                                    [&](const EepromImage& image) { return image.address == hubs[i]; });
    // Only the hubs before this one are searched, so a hub does not match itself. For 50 51 50 the
    // third finds the first and is refused.
    if (eeprom || std::find(hubs.begin(), hubs.begin() + static_cast<std::ptrdiff_t>(i), hubs[i]) !=
                      hubs.begin() + static_cast<std::ptrdiff_t>(i)) {
      throw UsageError("--ddr5 " + Hex(hubs[i], 2) + ": " +
                           (eeprom ? "--eeprom or --ddr3 gives that address an EEPROM" : "the address given twice"),
                       inv.command);
    }
  }
  for (const auto& [address, file] : line.eepromFiles) {
    // The result holds either a text that says why the file was refused or its bytes. The size
    // limit goes along, so the reader enforces the largest image.
    auto contents = ReadRegularFile(file, kSpdImageSize);
    if (const auto* why = std::get_if<std::string>(&contents)) {
      throw UsageError("--eeprom: " + *why, inv.command);
    }
    auto& bytes = std::get<std::vector<std::uint8_t>>(contents);
    if (bytes.empty()) {
      throw UsageError(
          "--eeprom: " + file + " is empty; an EEPROM takes 1 to " + std::to_string(kSpdImageSize) + " bytes",
          inv.command);
    }
    // Each image keeps its file name beside its bytes. The bytes are moved, so the contents must
    // not be used after this.
    inv.options.eeproms.push_back({address, file, std::move(bytes), false});
  }
  // The image is only named here (the emulator reads it), but it is held to
  // the same checks: a directory, FIFO or device is named for what it is.
  if (!inv.options.image.empty()) {
    if (const auto why = CheckRegularFile(inv.options.image)) {
      throw UsageError("--image: " + *why, inv.command);
    }
  }
  if (line.fromFile) {
    const std::string& file = *line.fromFile;
    const auto contents = ReadRegularFile(file, kMaxDumpFileBytes);
    if (const auto* why = std::get_if<std::string>(&contents)) {
      throw UsageError("--from: " + *why, inv.command);
    }
    const auto& bytes = std::get<std::vector<std::uint8_t>>(contents);
    // The dump is text, so the bytes are viewed as characters without a copy. A refusal gets the
    // file name in front, because the parser sees the contents alone.
    const auto image = ParseSpdDump(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (const auto* why = std::get_if<std::string>(&image)) {
      throw UsageError("--from: " + file + ": " + *why, inv.command);
    }
    // Keeps the decoded image, not the text of the file, together with the name it came from.
    inv.from = SpdDump{file, std::get<std::vector<std::uint8_t>>(image)};
  }
}

// The command's own arguments, by command.
void ParseCommandArguments(Line& line) {
  // Expects the command word already removed from the positional arguments. LooksLikeBusNumber
  // runs it a second time on a changed copy, so the parsers must write to the given line and
  // nowhere else.
  const Invocation& inv = line.invocation;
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
    // Nothing to parse; Parse refuses a line without a known command before it gets here.
    case CommandKind::None: break;
  }
}

// The common tools take the bus number first ("get -y 0 0x50 2 b"). Where
// the arguments are refused, a first one that is a small decimal number,
// that either is no address or leaves one argument too many, and whose
// removal makes the rest sound is named for what it is. (A valid address
// followed by too many block values is not taken for a bus number.)
bool LooksLikeBusNumber(const Line& line, const UsageError& refusal) {
  // For "get 0 50 2 b" the first word is a short decimal number and, without -a, no valid address;
  // "50 2 b" parses cleanly, so the 0 is taken for a bus number.
  const auto& p = line.positional;
  if (p.size() < 2 || p[0].empty() || p[0].size() > 2 ||
      !std::all_of(p[0].begin(), p[0].end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  bool isAddress = true;
  try {
    // Called for its refusal alone; the address itself is not needed.
    ParseAddress(p[0], line.invocation);
  } catch (const UsageError&) {
    isAddress = false;
  }
  // Compares with the exact text the command parsers throw. If that wording changes in one place,
  // it must change here too, or "get 10 50 2 b" is no longer recognised.
  if (isAddress && std::string_view(refusal.what()) != "too many arguments") {
    return false;
  }
  // The trial runs on a copy, since parsing fills in the invocation and the caller still needs the
  // original words for its message.
  Line without = line;
  without.positional.erase(without.positional.begin());
  try {
    ParseCommandArguments(without);
  } catch (const UsageError&) {
    return false;
  }
  return true;
}

// The order of the checks decides which message wins: help, then version, then the first refusal
// of the scan, then the script and command rules, the platform, the command's arguments and
// finally the files. Throws a UsageError for whatever is refused.
Invocation Parse(const std::vector<std::string>& arguments) {
  std::optional<UsageError> refusal;
  Line line = Scan(arguments, refusal);
  const Invocation& inv = line.invocation;
  if (inv.help) {
    // Returned before the refusal is looked at, so "smbusctl --bogus -h" prints help instead of an
    // error.
    return inv;
  }
  if (inv.version) {
    // Everything but options is refused: "-V extra" is not a version query
    // that ignores a word.
    if (!line.positional.empty()) {
      throw UsageError("-V prints the version and takes no arguments ('" + line.positional.front() + "')",
                       CommandKind::None);
    }
    return inv;
  }
  if (refusal) {
    // The refusal Scan stored is thrown only now, after help and version had their chance.
    throw UsageError(*refusal);
  }
  if (inv.keepGoing && !inv.script) {
    throw UsageError("--keep-going applies to --script only", inv.command);
  }
  // In a script run the commands come from the file, so the platform and the files are checked
  // here and the command parsers are not called.
  if (inv.script) {
    if (!line.positional.empty()) {
      throw UsageError("--script runs the commands of its file; give no command ('" + line.positional.front() + "')",
                       CommandKind::None);
    }
    CheckPlatform(line);
    LoadFiles(line);
    return inv;
  }
  if (line.positional.empty()) {
    throw UsageError("no command given", CommandKind::None);
  }
  // The first positional word must itself be the command. The scan may have found one further on,
  // as in "foo get", and that is still refused, naming foo.
  if (!FindCommand(line.positional.front())) {
    throw UsageError("unknown command '" + line.positional.front() + "'", CommandKind::None);
  }
  // From here on the first positional argument is the command's own first one, as the command
  // parsers expect.
  line.positional.erase(line.positional.begin());
  CheckPlatform(line);
  try {
    ParseCommandArguments(line);
  } catch (const UsageError& error) {
    if (LooksLikeBusNumber(line, error)) {
      // The first word is still the bus number, because the trial worked on a copy.
      throw UsageError("smbusctl drives one bus; leave out the bus number ('" + line.positional.front() + "')",
                       inv.command);
    }
    // Passes on the original refusal unchanged where no bus number explains it.
    throw;
  }
  LoadFiles(line);
  return inv;
}

// Makes text fit one table cell: a bare pipe would end the cell and a newline the row.
// "sim|qemu|pei" gets a backslash before each pipe.
std::string MarkdownCell(const std::string& text) {
  std::string cell;
  for (char c : text) {
    if (c == '|') {
      cell += "\\|";
    } else {
      cell += c == '\n' ? ' ' : c;
    }
  }
  return cell;
}

}  // namespace

// Like ParseHexIn with a minimum of 0, but the refusal quotes the value as typed: "CMD 1ff out of
// range (0x00-0xff)".
std::uint32_t ParseHex(std::string_view text, std::uint32_t max, std::string_view what, CommandKind command) {
  bool overflow = false;
  const auto value = HexValue(text, &overflow);
  if (!value) {
    throw UsageError(std::string(what) + " '" + std::string(text) + "' is not a hex number", command);
  }
  if (overflow || *value > max) {
    const int width = max > 0xFF ? 4 : 2;
    throw UsageError(
        std::string(what) + " " + std::string(text) + " out of range (" + Hex(0, width) + "-" + Hex(max, width) + ")",
        command);
  }
  return *value;
}

// Turns the exception into a value, for callers that prefer to test the result. Exceptions of
// other types still pass through.
std::variant<Invocation, UsageError> ParseArguments(const std::vector<std::string>& arguments) {
  try {
    return Parse(arguments);
  } catch (const UsageError& error) {
    return error;
  }
}

// The same parser for callers that catch the UsageError themselves.
Invocation ParseCommandLine(const std::vector<std::string>& arguments) { return Parse(arguments); }

// Splits at blanks, with no quoting or escapes, so a file name with a space cannot be given in a
// script line. "get 50 2 b # note" gives four words; a blank or comment line gives none.
std::vector<std::string> ScriptWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    // The carriage return counts as a blank, so scripts with CRLF line ends leave none on the last
    // word.
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) {
      ++at;
    }
    // A # starts a comment at the beginning of a word only; inside one, as in a#b, it is an
    // ordinary character.
    if (at >= line.size() || line[at] == '#') {
      break;
    }
    const std::size_t end = line.find_first_of(" \t\r", at);
    words.emplace_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? line.size() : end;
  }
  return words;
}

std::variant<Invocation, UsageError> ParseScriptCommand(const std::vector<std::string>& toolArguments,
                                                        const std::vector<std::string>& lineWords) {
  try {
    // The line alone first: only a command and its own options, -y and -a.
    std::optional<UsageError> refusal;
    const Line line = Scan(lineWords, refusal);
    // The given list holds row pointers, so an option is recognised here whichever of its names
    // was used.
    for (const OptionRow* row : line.given) {
      if (row->commands == 0 && row->shortName != 'y' && row->shortName != 'a') {
        throw UsageError(row->Name() + " applies to the whole script; give it before --script", CommandKind::None);
      }
    }
    if (line.invocation.command == CommandKind::None) {
      // This scan's other refusals are not raised here, because Parse scans the same words again
      // below and reports them.
      throw UsageError(lineWords.empty() ? "no command given" : "unknown command '" + lineWords.front() + "'",
                       CommandKind::None);
    }
    // Then the line with the tool's own options, as one command line.
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < toolArguments.size(); ++i) {
      const std::string& a = toolArguments[i];
      // What follows "--" would be positional, and a script run has no positional arguments.
      // Copied along, the "--" would also turn the line's own options into positional words.
      if (a == "--") {
        break;
      }
      if (a == "--script") {
        // Steps over the file name, which is the next argument in this form. With "--script=FILE"
        // the name is part of the argument and goes with it.
        ++i;
      } else if (a.rfind("--script=", 0) != 0 && a != "--keep-going") {
        // --keep-going is left out as well, since Parse refuses it on a line without --script.
        arguments.push_back(a);
      }
    }
    arguments.insert(arguments.end(), lineWords.begin(), lineWords.end());
    // The joined line goes through the complete parse, so the platform is checked against the
    // line's options and the files named by the tool's options are read again for each script
    // line.
    return Parse(arguments);
  } catch (const UsageError& error) {
    return error;
  }
}

std::string_view CommandName(CommandKind command) {
  // None is answered here because InfoOf needs a kind that has a row.
  return command == CommandKind::None ? "smbusctl" : InfoOf(command).name;
}

std::string VersionLine() { return std::string("smbusctl ") + SMBUSCTL_VERSION; }

std::string Usage(CommandKind command) {
  // With a command the usage is that command's one line; without one it lists every command and
  // the script form.
  if (command != CommandKind::None) {
    return "usage: " + std::string(InfoOf(command).synopsis) + "\n";
  }
  std::string text = "usage: smbusctl [OPTIONS] COMMAND [ARGS]\n";
  for (const auto& info : kCommands) {
    text += "       " + std::string(info.synopsis) + "\n";
  }
  text += "       " + std::string(kScriptSynopsis) + "\n";
  return text;
}

std::string Help(CommandKind command) {
  if (command != CommandKind::None) {
    const CommandInfo& info = InfoOf(command);
    std::string own;
    for (const auto& row : kOptions) {
      // Common options are left out here, because CommonOptionsHelp prints them further down.
      if (row.commands != 0 && row.AppliesTo(command)) {
        own += HelpEntry(row);
      }
    }
    // A command without options of its own, such as get or boot, gets no empty "Options of"
    // heading.
    return "usage: " + std::string(info.synopsis) + "\n\n" + std::string(info.description) +
           (own.empty() ? "" : "\nOptions of " + std::string(info.name) + ":\n" + own) + "\n" + CommonOptionsHelp() +
           "\n" + std::string(kExitHelp);
  }
  std::string text = VersionLine() + ": " + std::string(ToolSummary()) + ".\n\n";
  for (const auto& info : kCommands) {
    text += "  " + std::string(info.synopsis) + "\n";
  }
  text += "  " + std::string(kScriptSynopsis) + "\n";
  text +=
      "\nsmbusctl COMMAND --help describes one command. With --script, each line of FILE is\n"
      "one command and its arguments (the options of the whole run stand before --script;\n"
      "a line may add its command's own options, -y and -a), all of them run on one start\n"
      "of the platform; the first failure stops the run unless --keep-going.\n\n";
  text += CommonOptionsHelp() + "\n" + std::string(kExitHelp);
  return text;
}

// Copies the option rows into a form without the parser's internals, for the texts made outside
// this source. An empty commands list means that every command takes the option.
std::vector<OptionInfo> OptionTable() {
  std::vector<OptionInfo> table;
  for (const auto& row : kOptions) {
    OptionInfo info;
    info.longName = row.longName;
    info.shortName = row.shortName;
    info.valueName = row.valueName;
    // Flags and text options get no range at all, so a reader cannot mistake their filler zeros
    // for limits. For a scaled option the limits are those of the plain number after scaling.
    if (row.kind == ValueKind::Decimal || row.kind == ValueKind::Scaled || row.kind == ValueKind::Hex) {
      info.range = std::make_pair(row.min, row.max);
      info.hex = row.kind == ValueKind::Hex;
    }
    info.onSim = row.onSim;
    info.onQemu = row.onQemu;
    for (const auto& command : kCommands) {
      if (row.commands != 0 && row.AppliesTo(command.kind)) {
        info.commands.push_back(command.kind);
      }
    }
    // The raw help still contains "{faults}" and its line breaks; helpLines has the names filled
    // in and the range appended.
    info.help = row.help;
    info.synopsis = Synopsis(row);
    info.helpLines = HelpLines(row);
    if (row.kind == ValueKind::Text) {
      // Decided by the placeholder word alone, so a new file option must use FILE or PATH to count
      // as one. ADDR=FILE does not, because its value does not begin with a file name.
      info.valueIsFile = row.valueName == "FILE" || row.valueName == "PATH";
      std::string_view words = row.valueName;
      if (row.help.find("{faults}") != std::string_view::npos) {
        // The fault names are the words for this option, so its placeholder is not split as well.
        words = {};
        std::string list = smbus::FaultNameList();
        for (std::size_t at = 0; at < list.size();) {
          // Relies on the names being separated by a comma and one blank; the 2 added below is the
          // length of that separator.
          const std::size_t comma = list.find(", ", at);
          info.valueWords.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
          at = comma == std::string::npos ? list.size() : comma + 2;
        }
      }
      // A placeholder without a bar, such as FILE, is a description and not a word the user could
      // type.
      if (words.find('|') != std::string_view::npos) {
        for (std::size_t at = 0; at <= words.size();) {
          // The min turns "not found" into the end of the text. For "ia32|x64" the bars are at 4
          // and 8, giving ia32 and x64; the next start, 9, is past the size and ends the loop.
          const std::size_t bar = std::min(words.find('|', at), words.size());
          info.valueWords.emplace_back(words.substr(at, bar - at));
          at = bar + 1;
        }
      }
    }
    table.push_back(std::move(info));
  }
  return table;
}

// Hands out the command rows in table order, with the same texts that Usage and Help print.
std::vector<CommandInfoText> CommandTable() {
  std::vector<CommandInfoText> table;
  table.reserve(kCommands.size());
  for (const auto& info : kCommands) {
    table.push_back({info.kind, info.name, info.synopsis, info.description});
  }
  return table;
}

// Written without a capital or a full stop, so it can be set into a sentence; Help puts the
// version before it and a full stop after it.
std::string_view ToolSummary() { return "runs SMBus transactions through the SMBus PEI module's Execute"; }

std::string_view ExitStatusHelp() { return kExitHelp; }

std::string_view ScriptSynopsis() { return kScriptSynopsis; }

// Builds the option list from the same rows and help lines as the tool's help, one table row for
// each row of kOptions.
std::string OptionsMarkdown() {
  std::string text = "| option | platforms | commands | meaning |\n|---|---|---|---|\n";
  for (const auto& row : kOptions) {
    std::string help;
    // The line breaks of the terminal help mean nothing in a table cell, so the lines are joined
    // with blanks.
    for (const auto& line : HelpLines(row)) {
      help += (help.empty() ? "" : " ") + line;
    }
    // The name qemu here stands for the emulator as a whole, pei included, as onQemu does.
    const std::string platforms = row.onSim && row.onQemu ? "both" : row.onSim ? "sim" : "qemu";
    // An option letter that means different things to different commands
    // (-r) has one row each.
    std::string own;
    for (const auto& info : kCommands) {
      // Left empty for a common option, which is shown as "all" below instead of a list of the
      // commands.
      if (row.commands != 0 && row.AppliesTo(info.kind)) {
        own += (own.empty() ? "" : ", ") + std::string(info.name);
      }
    }
    text += "| `" + MarkdownCell(Synopsis(row)) + "` | " + platforms + " | " + (row.commands == 0 ? "all" : own) +
            " | " + MarkdownCell(help) + " |\n";
  }
  return text;
}

}  // namespace smbus::tool
