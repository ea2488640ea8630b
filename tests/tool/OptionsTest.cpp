// Parsing of the command line: what is accepted, what each refusal says,
// and that every refusal names the command whose usage to show.
#include <gtest/gtest.h>

#include "Options.h"

namespace {

using namespace smbusctl;

Invocation Parse(const std::vector<std::string>& args) { return ParseCommandLine(args); }

// The reason of a refused command line, or "accepted".
std::string Refusal(const std::vector<std::string>& args) {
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
  for (const char* bad : {"", "0x", "x50", "5g", "-1", "0x-1", " 50", "50 "}) {
    EXPECT_THROW(ParseHex(bad, 0xFF, "CMD", CommandKind::Get), UsageError) << '"' << bad << '"';
  }
  EXPECT_THROW(ParseHex("100", 0xFF, "CMD", CommandKind::Get), UsageError);
  EXPECT_THROW(ParseHex("123456789abcdef0123", 0xFF, "CMD", CommandKind::Get), UsageError);
}

TEST(ParseCommandLine, Refusals) {
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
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
      {{"dump", "50", "s"}, "MODE 's' is not one of b, w, c (p appended for PEC)"},
      {{"detect", "10"}, "FIRST given without LAST"},
      {{"detect", "20", "10"}, "LAST 0x10 out of range (0x20-0x7f)"},
      {{"detect", "0", "80"}, "LAST 0x80 out of range (0x00-0x7f)"},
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
  };
  for (const auto& c : cases) {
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
    FAIL() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_EQ(CommandKind::Get, error.Command());
  }
  try {
    Parse({"--platform", "nope", "dump", "50"});
    FAIL() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_EQ(CommandKind::Dump, error.Command());
  }
}

TEST(ParseCommandLine, GetModes) {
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
  for (const Case& c : {Case{"b", Mode::ByteData, false}, Case{"wp", Mode::WordData, true},
                        Case{"c", Mode::Byte, false}, Case{"sp", Mode::Block, true}}) {
    inv = Parse({"get", "44", "0", c.letters});
    EXPECT_EQ(c.mode, inv.mode) << c.letters;
    EXPECT_EQ(c.pec, inv.pec) << c.letters;
  }
}

TEST(ParseCommandLine, SetValuesAndTrailingMode) {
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

  inv = Parse({"set", "44", "10"});
  EXPECT_EQ(Mode::Byte, inv.mode);
  EXPECT_TRUE(inv.values.empty());

  std::vector<std::string> block = {"set", "44", "10"};
  for (int i = 0; i < 32; ++i) {
    block.push_back(std::to_string(i));
  }
  block.push_back("s");
  inv = Parse(block);
  EXPECT_EQ(32u, inv.values.size());
  EXPECT_EQ(0x31u, inv.values.back());  // "31" is hex
  block.insert(block.end() - 1, "1");
  EXPECT_EQ("mode s takes 1 to 32 VALUEs, not 33", Refusal(block));
}

TEST(ParseCommandLine, OptionsAnywhere) {
  auto inv = Parse({"--trace", "detect", "--time", "-a", "--bus-clock=400k", "--resolution", "0", "--fault",
                    "bus-error@3", "--fault=hang", "--eeprom", "0x52=a.bin"});
  EXPECT_TRUE(inv.options.trace);
  EXPECT_TRUE(inv.options.time);
  EXPECT_EQ(0x00, inv.first);
  EXPECT_EQ(0x7F, inv.last);
  EXPECT_EQ(400000u, inv.options.busClockHz.value());
  EXPECT_EQ(0u, inv.options.stallResolution.value());
  EXPECT_EQ((std::vector<std::string>{"bus-error@3", "hang"}), inv.options.faults);
  ASSERT_EQ(1u, inv.options.eeproms.size());
  EXPECT_EQ(0x52, inv.options.eeproms[0].address);
  EXPECT_EQ("a.bin", inv.options.eeproms[0].file);

  inv = Parse({"get", "-ya", "0x03"});
  EXPECT_TRUE(inv.options.yes);
  EXPECT_EQ(0x03, inv.address);

  inv = Parse({"spd", "--platform", "qemu"});
  EXPECT_EQ(Platform::Qemu, inv.options.platform);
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
  EXPECT_EQ(CommandKind::None, inv.command);
}

}  // namespace
