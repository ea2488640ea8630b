// Parsing of the command line: what is accepted, what each refusal says,
// and that every refusal names the command whose usage to show.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/Options.h"

namespace {

using namespace smbus::tool;

// A UsageError passes through, so a line refused unexpectedly fails the test that called this.
Invocation Parse(const std::vector<std::string>& args) { return ParseCommandLine(args); }

// A file under the test's temporary directory.
std::string ScratchFile(const std::string& name, const std::string& contents) {
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's files.
  const auto path =
      std::filesystem::temp_directory_path() / ("smbusctl-options-" + std::to_string(::getpid()) + "-" + name);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a parser opens it. Binary mode keeps the bytes as given.
  std::ofstream(path, std::ios::binary) << contents;
  return path.string();
}

// The reason of a refused command line, or "accepted".
std::string Refusal(const std::vector<std::string>& args) {
  // Only a UsageError counts as a refusal; any other exception escapes and fails the calling test.
  try {
    ParseCommandLine(args);
    return "accepted";
  } catch (const UsageError& error) {
    return error.what();
  }
}

TEST(ParseHex, FormsAndLimits) {
  EXPECT_EQ(0x50u, ParseHex("0x50", 0x7F, "ADDR", CommandKind::Get));
  EXPECT_EQ(0x50u, ParseHex("50", 0x7F, "ADDR", CommandKind::Get));
  EXPECT_EQ(0xABu, ParseHex("0XaB", 0xFF, "CMD", CommandKind::Get));
  EXPECT_EQ(0x0u, ParseHex("0", 0xFF, "CMD", CommandKind::Get));
  EXPECT_EQ(0xFFFFu, ParseHex("ffff", 0xFFFF, "VALUE", CommandKind::Set));
  // Each entry is something a lenient number parser might let through: nothing at all, a bare
  // prefix, a sign, a blank on either side, or a good digit followed by a bad one.
  for (const char* bad : {"", "0x", "x50", "5g", "-1", "0x-1", " 50", "50 "}) {
    EXPECT_THROW(ParseHex(bad, 0xFF, "CMD", CommandKind::Get), UsageError) << '"' << bad << '"';
  }
  EXPECT_THROW(ParseHex("100", 0xFF, "CMD", CommandKind::Get), UsageError);
  // Nineteen hex digits are 76 bits, more than a 64-bit integer holds. The overflow must end in a
  // refusal, not in a wrapped value.
  EXPECT_THROW(ParseHex("123456789abcdef0123", 0xFF, "CMD", CommandKind::Get), UsageError);
}

TEST(ParseCommandLine, Refusals) {
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  // The reasons are compared whole, so a changed word in a message fails its row. Several limits
  // depend on other arguments: LAST may not lie below FIRST, -a widens addresses to 0x00-0x7f, and
  // the mode sets VALUE's maximum, so 100 is refused for a byte and 10000 for a word. A number may
  // also take a suffix, as in 5k, which is 5000 and below the 10000 minimum.
  const Case cases[] = {
      {{}, "no command given"},
      {{"frob"}, "unknown command 'frob'"},
      {{"get"}, "ADDR missing"},
      {{"get", "0x78"}, "ADDR 0x78 out of range (0x08-0x77)"},
      {{"get", "0x07"}, "ADDR 0x07 out of range (0x08-0x77)"},
      {{"get", "zz"}, "ADDR 'zz' is not a hex number"},
      {{"get", "50", "100"}, "CMD 100 out of range (0x00-0xff)"},
      {{"get", "50", "0", "q"}, "MODE 'q' is not one of b, w, c, s (p appended for PEC)"},
      {{"get", "50", "0", "bb"}, "MODE 'bb' is not one of b, w, c, s (p appended for PEC)"},
      {{"get", "50", "0", "b", "1"}, "too many arguments"},
      {{"set", "44"}, "CMD missing"},
      {{"set", "44", "0", "100"}, "VALUE 100 out of range (0x00-0xff)"},
      {{"set", "44", "0", "10000", "w"}, "VALUE 10000 out of range (0x0000-0xffff)"},
      {{"set", "44", "0", "1", "2"}, "mode b takes one VALUE (several need mode s)"},
      {{"set", "44", "0", "1", "2", "w"}, "mode w takes one VALUE (several need mode s)"},
      {{"set", "44", "0", "w"}, "VALUE missing"},
      {{"set", "44", "0", "1", "c"}, "mode c takes no VALUE"},
      {{"set", "44", "0", "s"}, "mode s takes 1 to 32 VALUEs, not 0"},
      {{"call", "44", "0"}, "WORD missing"},
      {{"call", "44", "0", "10000"}, "WORD 10000 out of range (0x0000-0xffff)"},
      {{"call", "44", "0", "1", "b"}, "MODE 'b' is not one of w (p appended for PEC)"},
      {{"dump", "50", "i"}, "MODE 'i' is not one of b, w, W, c, s (p appended for PEC)"},
      {{"dump", "50", "sx"}, "MODE 'sx' is not one of b, w, W, c, s (p appended for PEC)"},
      {{"detect", "10"}, "FIRST given without LAST"},
      {{"detect", "20", "10"}, "LAST 0x10 out of range (0x20-0x77)"},
      {{"detect", "-a", "0", "80"}, "LAST 0x80 out of range (0x00-0x7f)"},
      {{"detect", "-q", "-r"}, "-q and -r exclude each other"},
      {{"get", "-q", "50"}, "option -q applies to detect only"},
      {{"spd", "0x4f"}, "ADDR 0x4f out of range (0x50-0x57)"},
      {{"spd", "50", "0x50"}, "ADDR 0x50 given twice"},
      {{"boot", "1"}, "boot takes no arguments"},
      {{"detect", "--platform", "hw"}, "--platform 'hw' is not one of sim, qemu, pei"},
      {{"detect", "--platform"}, "--platform needs a value"},
      {{"detect", "--bus-clock", "5k"}, "--bus-clock 5k out of range (10000-1000000)"},
      {{"detect", "--bus-clock", "fast"}, "--bus-clock 'fast' is not a decimal number"},
      {{"detect", "--resolution", "0x10"}, "--resolution '0x10' is not a decimal number"},
      {{"detect", "--eeprom", "0x52"}, "--eeprom '0x52' is not ADDR=FILE"},
      {{"detect", "--eeprom", "0x58=f.bin"}, "--eeprom ADDR 0x58 out of range (0x50-0x57)"},
      {{"detect", "--trace=1"}, "option --trace takes no value"},
      {{"detect", "--frob"}, "unknown option --frob"},
      {{"detect", "-z"}, "unknown option -z"},
      {{"detect", "--platform", "qemu", "--fault", "hang"}, "--fault applies to the simulated platform only"},
      {{"detect", "--fault", "nack@2,"}, "--fault: fault 'nack@2,': empty option (a ',' with nothing after it)"},
      {{"detect", "--fault", "hang@0x10y"},
       "--fault: fault 'hang@0x10y': 'y' after the transaction number (xC for C transactions, + for every one on)"},
      {{"detect", "--fault", "hang,addr=0x44"},
       "--fault: fault 'hang,addr=0x44': hang takes no addr= (only nack, "
       "bad-pec)"},
      {{"detect", "--fault", "nack,addr=51"},
       "--fault: fault 'nack,addr=51': bad option 'addr=51' (addr= takes a 7-bit address in hex with its 0x, "
       "0x00-0x7f)"},
  };
  for (const auto& c : cases) {
    // The joined arguments serve as the failure message, to tell which row went wrong.
    std::string line;
    for (const auto& a : c.args) {
      line += a + " ";
    }
    EXPECT_EQ(c.reason, Refusal(c.args)) << line;
  }
}

TEST(ParseCommandLine, RefusalNamesTheCommand) {
  try {
    Parse({"--trace", "get", "0x99"});
    // Reached when no exception came. FAIL returns from the test, so the second half is then not
    // run.
    FAIL() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_EQ(CommandKind::Get, error.Command());
  }
  try {
    // The bad value stands before the command word, yet the error must still carry Dump. The
    // command therefore has to be known by the time an option's value is refused.
    Parse({"--platform", "nope", "dump", "50"});
    FAIL() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_EQ(CommandKind::Dump, error.Command());
  }
}

TEST(ParseCommandLine, GetModes) {
  // Without a CMD the mode is Byte and dataAddress stays empty; giving a CMD changes the default
  // to ByteData. Bare digits are hex, so "44" is address 0x44.
  auto inv = Parse({"get", "0x50"});
  EXPECT_EQ(CommandKind::Get, inv.command);
  EXPECT_EQ(0x50, inv.address);
  EXPECT_FALSE(inv.dataAddress);
  EXPECT_EQ(Mode::Byte, inv.mode);

  inv = Parse({"get", "44", "12"});
  EXPECT_EQ(0x12, inv.dataAddress.value());
  EXPECT_EQ(Mode::ByteData, inv.mode);
  EXPECT_FALSE(inv.pec);

  struct Case {
    const char* letters;
    Mode mode;
    bool pec;
  };
  // The letter c selects Byte even though a CMD was given, and a trailing p sets `pec` without
  // changing the mode.
  for (const Case& c : {Case{"b", Mode::ByteData, false}, Case{"wp", Mode::WordData, true},
                        Case{"c", Mode::Byte, false}, Case{"sp", Mode::Block, true}}) {
    inv = Parse({"get", "44", "0", c.letters});
    EXPECT_EQ(c.mode, inv.mode) << c.letters;
    EXPECT_EQ(c.pec, inv.pec) << c.letters;
  }
}

TEST(ParseCommandLine, SetValuesAndTrailingMode) {
  // With no mode letter at the end, one VALUE means ByteData.
  auto inv = Parse({"set", "44", "10", "5a"});
  EXPECT_EQ(Mode::ByteData, inv.mode);
  EXPECT_EQ(std::vector<std::uint32_t>{0x5A}, inv.values);

  // "b" alone is a mode; written as 0xb it is a value.
  inv = Parse({"set", "44", "10", "0xb", "b"});
  EXPECT_EQ(std::vector<std::uint32_t>{0x0B}, inv.values);

  inv = Parse({"set", "44", "10", "beef", "wp"});
  EXPECT_EQ(Mode::WordData, inv.mode);
  EXPECT_TRUE(inv.pec);
  EXPECT_EQ(std::vector<std::uint32_t>{0xBEEF}, inv.values);

  // Leaving out both VALUE and mode is accepted and means Byte; it is asking for w without a VALUE
  // that is refused.
  inv = Parse({"set", "44", "10"});
  EXPECT_EQ(Mode::Byte, inv.mode);
  EXPECT_TRUE(inv.values.empty());

  std::vector<std::string> block = {"set", "44", "10"};
  // The decimal texts "0" to "31" are read as hex, so their values run from 0 to 0x31 with gaps,
  // and each fits a byte. What matters is the count of 32, the most that mode s takes.
  for (int i = 0; i < 32; ++i) {
    block.push_back(std::to_string(i));
  }
  block.push_back("s");
  inv = Parse(block);
  EXPECT_EQ(32u, inv.values.size());
  EXPECT_EQ(0x31u, inv.values.back());  // "31" is hex
  // The extra value goes in front of the final "s", because the mode is recognised as the last
  // argument. The count becomes 33, one over the limit.
  block.insert(block.end() - 1, "1");
  EXPECT_EQ("mode s takes 1 to 32 VALUEs, not 33", Refusal(block));
}

TEST(ParseCommandLine, OptionsAnywhere) {
  const std::string file = ScratchFile("a.bin", "\x01\x02\x03");
  // Options stand before and after the command, with their value as the next argument or after
  // '='. A repeated --fault adds to a list in the order given.
  auto inv = Parse({"--trace", "detect", "--time", "-a", "--bus-clock=400k", "--resolution", "0", "--fault",
                    "bus-error@3", "--fault=hang", "--eeprom", "0x52=" + file});
  EXPECT_TRUE(inv.options.trace);
  EXPECT_TRUE(inv.options.time);
  EXPECT_EQ(0x00, inv.first);
  EXPECT_EQ(0x7F, inv.last);
  // The k suffix multiplies by 1000.
  EXPECT_EQ(400000u, inv.options.busClockHz.value());
  // A resolution of 0 is a value of its own, distinct from the option not being given.
  EXPECT_EQ(0u, inv.options.stallResolution.value());
  std::vector<std::string> faults;
  // Faults are compared through their canonical text, which shows every part of each fault in a
  // readable form.
  for (const auto& fault : inv.options.faults) {
    faults.push_back(smbus::FormatFault(fault));
  }
  EXPECT_EQ((std::vector<std::string>{"bus-error@3", "hang"}), faults);
  // Numbers in a fault decimal or hex with 0x, as the fault's own options
  // always took them; an address always hex.
  faults.clear();
  // The loop reads a data member of a temporary Invocation. Binding to that member keeps the whole
  // temporary alive until the loop ends; going through a function that returns a reference would
  // not. The canonical text prints counts in decimal, so 0x10 comes back as 16 and 0x2x0x3 as 2x3,
  // while addresses stay hex.
  for (const auto& fault : Parse({"detect", "--fault", "hang@0x10", "--fault", "busy@0x2x0x3,for=0x10", "--fault",
                                  "nack,addr=0x51", "--fault", "bad-pec@2+,addr=0x44"})
                               .options.faults) {
    faults.push_back(smbus::FormatFault(fault));
  }
  EXPECT_EQ((std::vector<std::string>{"hang@16", "busy@2x3,for=16", "nack,addr=0x51", "bad-pec@2+,addr=0x44"}), faults);
  // The image is read while parsing.
  ASSERT_EQ(1u, inv.options.eeproms.size());
  // `inv` is still the result of the first parse, since the loop above worked on its own
  // temporary.
  EXPECT_EQ(0x52, inv.options.eeproms[0].address);
  EXPECT_EQ(file, inv.options.eeproms[0].source);
  EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), inv.options.eeproms[0].bytes);

  // Short flags can share one dash: -ya is -y and -a. It is the -a that lets address 0x03 through,
  // which lies below the usual 0x08.
  inv = Parse({"get", "-ya", "0x03"});
  EXPECT_TRUE(inv.options.yes);
  EXPECT_EQ(0x03, inv.address);

  inv = Parse({"spd", "--platform", "qemu"});
  EXPECT_EQ(Platform::Qemu, inv.options.platform);
  // With no ADDR given, spd on this platform falls back to these two addresses.
  EXPECT_EQ((std::vector<std::uint8_t>{0x50, 0x51}), inv.spdAddresses);
}

TEST(ParseCommandLine, HelpStopsParsing) {
  auto inv = Parse({"get", "--help"});
  EXPECT_TRUE(inv.help);
  EXPECT_EQ(CommandKind::Get, inv.command);
  // Help wins over arguments that would be refused.
  inv = Parse({"set", "0x99", "-h"});
  EXPECT_TRUE(inv.help);
  EXPECT_EQ(CommandKind::Set, inv.command);
  inv = Parse({"--help"});
  EXPECT_TRUE(inv.help);
  // Help without a command leaves None, which stands for the tool's general help text.
  EXPECT_EQ(CommandKind::None, inv.command);
}

}  // namespace

namespace {

using namespace smbus::tool;

// What each option needs to be accepted: the platform, command and
// arguments around it and a value in its range. An option added to the
// table without an entry here fails the walk.
struct Context {
  // Qemu makes the walk put "--platform qemu" in front of the command line; Sim is the default and
  // adds nothing.
  Platform platform;
  // The first word must exist, because the walk inserts the option under test right after it.
  std::vector<std::string> commandLine;  // command and its arguments
  std::string value;                     // a valid value (for a number: its range is walked)
};

// The long name wins where an option has both, so the walk tries such an option by its long name
// alone.
std::string OptionName(const OptionInfo& option) {
  return option.longName.empty() ? std::string("-") + option.shortName : std::string(option.longName);
}

Context ContextFor(const OptionInfo& option, const std::string& dumpFile, const std::string& imageFile) {
  const std::string name = OptionName(option);
  // An option that works on both platforms is tried on the simulated one.
  const Platform platform = option.onSim ? Platform::Sim : Platform::Qemu;
  const std::vector<std::string> commands = {"boot"};
  if (option.commands.empty()) {
    // Options of no particular command that take a value without a numeric range. Such a value has
    // to be one the parser accepts, hence an EEPROM address within 50-57 and files that exist.
    const std::pair<const char*, std::string> values[] = {{"--platform", "qemu"},
                                                          {"--eeprom", "55=" + imageFile},
                                                          {"--fault", "nack@2x3"},
                                                          {"--qemu", "/bin/true"},
                                                          {"--arch", "ia32"},
                                                          {"--image", imageFile},
                                                          {"--state", imageFile + ".state"}};
    for (const auto& [optionName, value] : values) {
      if (name == optionName) {
        return {platform, commands, value};
      }
    }
    // The options that stand instead of a command: the version, and a
    // script (which --keep-going needs).
    if (name == "--version") {
      // These take the place of a command, so the harmless flag --time serves as the first word
      // that the walk needs.
      return {platform, {"--time"}, ""};
    }
    if (name == "--script") {
      return {platform, {"--time"}, imageFile};
    }
    if (name == "--keep-going") {
      return {platform, {"--time", "--script", imageFile}, ""};
    }
    // What remains are flags and options with a range; for the latter the walk takes values from
    // the range, so the empty text is not used.
    return {platform, commands, ""};
  }
  // An option that several commands take is tried with the first one listed.
  switch (option.commands.front()) {
    case CommandKind::Detect: return {platform, {"detect"}, ""};
    // The VALUE 1234 needs the w after it, being too large for a byte.
    case CommandKind::Set: return {platform, {"set", "44", "40", "1234", "w"}, ""};
    case CommandKind::Dump: return {platform, {"dump", "50"}, "10-1f"};
    case CommandKind::Spd: return {platform, {"spd"}, name == "--from" ? dumpFile : ""};
    // An empty command line trips the assertion in the walk, so an option whose first command has
    // no case here is reported instead of skipped.
    default: return {platform, {}, ""};
  }
}

std::string Hex(std::uint32_t value) {
  // The longest result is "0x" with eight digits and the terminator, 11 characters.
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

TEST(OptionTable, EveryOptionParsesAsItsHelpSays) {
  // Builds a dump of one whole page: 16 rows labelled 00: to f0:, each with 16 zero bytes.
  const std::string dumpFile = ScratchFile("dump.txt", [] {
    std::string text;
    for (unsigned row = 0; row < 256; row += 16) {
      char line[8];
      std::snprintf(line, sizeof line, "%02x:", row);
      text += line;
      for (int i = 0; i < 16; ++i) {
        text += " 00";
      }
      text += "\n";
    }
    return text;
  }());
  const std::string imageFile = ScratchFile("image.bin", "abc");
  const std::string toolHelp = Help(CommandKind::None);
  for (const OptionInfo& option : OptionTable()) {
    const std::string name = OptionName(option);
    SCOPED_TRACE(name);
    const Context context = ContextFor(option, dumpFile, imageFile);
    // Writes a number in the option's own base. A decimal option refuses 0x10 as not a number,
    // which would hide the range check being tested.
    auto text = [&](std::uint32_t v) { return option.hex ? Hex(v) : std::to_string(v); };
    const std::string valid = option.range ? text(option.range->first) : context.value;
    ASSERT_FALSE(context.commandLine.empty());
    std::vector<std::string> base = context.commandLine;
    if (context.platform == Platform::Qemu) {
      base.insert(base.begin(), {"--platform", "qemu"});
    }
    // Returns a copy of the base line with the extra words after the command. The command is at
    // index 0, or at index 2 behind "--platform qemu", so the insertion point is 1 or 3. The base
    // itself stays unchanged for the next call.
    auto with = [&](const std::vector<std::string>& extra) {
      std::vector<std::string> args = base;
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(context.platform == Platform::Qemu ? 3 : 1), extra.begin(),
                  extra.end());
      return args;
    };
    // The help lists it where it applies, with its value's name.
    const std::string first = std::string(option.help.substr(0, option.help.find('\n')));
    // An option tied to commands is looked up in the help of the first of them, any other in the
    // general help.
    const CommandKind helpOf = option.commands.empty() ? CommandKind::None : option.commands.front();
    const std::string help = Help(helpOf);
    EXPECT_NE(std::string::npos, help.find(first)) << help;
    if (!option.valueName.empty()) {
      EXPECT_NE(std::string::npos, help.find(name + " " + std::string(option.valueName))) << help;
    }
    // Holds in both directions: a general option must appear in the tool's help, and an option
    // tied to commands must not.
    EXPECT_EQ(option.commands.empty(), toolHelp.find(first) != std::string::npos);

    // Accepted with a value in range, or as a flag.
    if (option.range) {
      const std::uint32_t min = option.range->first;
      const std::uint32_t max = option.range->second;
      const bool hex = option.hex;
      // Both ends of the range are inclusive.
      for (const std::uint32_t v : {min, max}) {
        EXPECT_EQ("accepted", Refusal(with({name, text(v)}))) << v;
      }
      // Just outside the range on either side (none below 0); the maxima
      // are far below 2^32.
      std::vector<std::uint32_t> outside;
      outside.push_back(max + 1);
      // Without this check a minimum of 0 would wrap round to 4294967295.
      if (min > 0) {
        outside.push_back(min - 1);
      }
      for (const std::uint32_t v : outside) {
        const std::string refusal = Refusal(with({name, text(v)}));
        EXPECT_NE(std::string::npos, refusal.find("out of range")) << refusal;
        // The 0x is cut off before searching, because the message may pad the digits: a maximum of
        // 0x7 could be printed as 0x07, which still contains the 7.
        EXPECT_NE(std::string::npos, refusal.find(text(max).substr(hex ? 2 : 0))) << refusal;
      }
    } else if (!option.valueName.empty()) {
      EXPECT_EQ("accepted", Refusal(with({name, context.value})));
      // The value missing at the end of the line.
      auto args = base;
      // The name has to be the very last word. Placed after the command, it would take the
      // command's next argument as its value.
      args.push_back(name);
      EXPECT_NE(std::string::npos, Refusal(args).find(" needs ")) << Refusal(args);
    } else {
      EXPECT_EQ("accepted", Refusal(with({name})));
      // The =1 form exists for long names, so an option with just a letter skips this check.
      if (!option.longName.empty()) {
        EXPECT_EQ("option " + name + " takes no value", Refusal(with({name + "=1"})));
      }
    }

    // Refused on the platform that does not take it.
    if (!option.onSim || !option.onQemu) {
      // Starts from the bare command line, not from `base`, because the platform has to be the
      // opposite one. A simulator option gets "--platform qemu" in front and goes in at index 3;
      // an emulator option relies on the default and goes in at index 1.
      std::vector<std::string> other = context.commandLine;
      if (option.onSim) {
        other.insert(other.begin(), {"--platform", "qemu"});
      }
      other.insert(other.begin() + (option.onSim ? 3 : 1), name);
      if (!option.valueName.empty()) {
        // The value goes directly behind the name and is a valid one, so that the platform is the
        // reason for the refusal.
        other.insert(other.begin() + (option.onSim ? 4 : 2), valid);
      }
      EXPECT_EQ(name + (option.onSim ? " applies to the simulated platform only" : " applies to the emulator only"),
                Refusal(other));
    }
    // Refused with a command that does not take it.
    if (!option.commands.empty()) {
      // True when get is not among the option's commands, which makes get the command to be
      // refused with. Should get ever take such an option, the assertion stops the test and
      // another command is needed here.
      const bool byGet =
          std::find(option.commands.begin(), option.commands.end(), CommandKind::Get) == option.commands.end();
      ASSERT_TRUE(byGet);
      std::vector<std::string> args = {"get", name};
      if (!option.valueName.empty()) {
        // An option whose context has no value still needs some word here, or it would consume the
        // address that follows.
        args.push_back(valid.empty() ? "1" : valid);
      }
      args.push_back("50");
      EXPECT_NE(std::string::npos, Refusal(args).find("applies to")) << Refusal(args);
    }
  }
}

// Every option the help texts list is one the parser knows.
TEST(OptionTable, TheHelpListsNoOptionTheParserDoesNotKnow) {
  std::vector<std::string> known;
  for (const OptionInfo& option : OptionTable()) {
    // Both spellings are collected, since a help entry may show either or both.
    if (option.shortName != 0) {
      known.push_back(std::string("-") + option.shortName);
    }
    if (!option.longName.empty()) {
      known.push_back(std::string(option.longName));
    }
  }
  // The general help and that of each command are searched; a new command has to be added to this
  // list for its help to be covered.
  for (const CommandKind command : {CommandKind::None, CommandKind::Detect, CommandKind::Get, CommandKind::Set,
                                    CommandKind::Call, CommandKind::Dump, CommandKind::Spd, CommandKind::Boot}) {
    std::istringstream help(Help(command));
    std::string line;
    while (std::getline(help, line)) {
      // An option entry: two spaces, then -x or --name.
      if (line.rfind("  -", 0) != 0) {
        continue;
      }
      std::istringstream words(line.substr(2));
      std::string word;
      // Walks over the spellings at the head of an entry. For "-x, --name VALUE text" it checks -x
      // with its comma removed, then --name, and stops at VALUE.
      while (words >> word && word[0] == '-') {
        if (word.back() == ',') {
          word.pop_back();
        }
        EXPECT_NE(known.end(), std::find(known.begin(), known.end(), word)) << word << " in: " << line;
        // Looks at the next word without consuming it. Anything but a dash ends the entry's names,
        // and so does the end of the line, where peek returns the end-of-file value.
        if (!(words >> std::ws) || words.peek() != '-') {
          break;
        }
      }
    }
  }
}

TEST(OptionTable, TheReadmeListsTheTable) {
  // The path starts at the source tree, so the result does not depend on the directory the test is
  // run from.
  std::ifstream in(std::string(SMBUS_SOURCE_DIR) + "/tools/README.md");
  std::stringstream readme;
  readme << in.rdbuf();
  // The generated table must occur in the file as one unbroken piece, spaces included. A file that
  // could not be opened reads as empty text and fails here as well, and the message prints the
  // table to paste in.
  EXPECT_NE(std::string::npos, readme.str().find(OptionsMarkdown()))
      << "tools/README.md's option table differs from the tool's; it should read:\n"
      << OptionsMarkdown();
}

}  // namespace
