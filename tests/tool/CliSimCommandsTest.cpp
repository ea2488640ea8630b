// The commands users of the common I2C tools reach for, on the simulated
// platform through the executable: detect -F, dump of a register range and
// of words at even registers, the masked write, SPD by word reads with their
// fallback, decoding a dump file, the DDR3 module, and the version.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "hostlib/Ddr3ExampleSpd.h"
#include "hostlib/SpdCrc16.h"
#include "sim/SimPlatform.h"
#include "tests/tool/ToolRunner.h"
#include "tools/SpdDecode.h"

namespace {

using smbus::test::RunTool;
using smbus::test::TempFile;

// "Hello, SMBus!", a block count of 3 and "abc", the rest erased (0xff).
const std::string kEepromBytes = std::string("Hello, SMBus!") + "\x03" + "abc";

void ExpectClean(const smbus::test::ToolRun& run, const std::string& out) {
  EXPECT_EQ(0, run.exitStatus) << run.err;
  EXPECT_EQ("", run.err);
  EXPECT_EQ(out, run.out);
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(CliSimCommands, DetectListsTheOperationsExecuteTakes) {
  ExpectClean(RunTool({"detect", "-F"}),
              "Operations of the SMBus PPI's Execute:\n"
              "operation                 without PEC   with PEC\n"
              "EfiSmbusQuickRead         yes           unsupported\n"
              "EfiSmbusQuickWrite        yes           unsupported\n"
              "EfiSmbusReceiveByte       yes           yes\n"
              "EfiSmbusSendByte          yes           yes\n"
              "EfiSmbusReadByte          yes           yes\n"
              "EfiSmbusWriteByte         yes           yes\n"
              "EfiSmbusReadWord          yes           yes\n"
              "EfiSmbusWriteWord         yes           yes\n"
              "EfiSmbusReadBlock         yes           yes\n"
              "EfiSmbusWriteBlock        yes           yes\n"
              "EfiSmbusProcessCall       yes           yes\n"
              "EfiSmbusBWBRProcessCall   unsupported   unsupported\n");
  // Only the two quick commands without PEC reach the bus; every other
  // question is answered before a transaction starts.
  const auto traced = RunTool({"--trace", "detect", "-F"});
  EXPECT_EQ(2u, Count(traced.out, "] bus  start\n")) << traced.out;
  EXPECT_EQ(14u, Count(traced.out, "tool Execute returned EFI_BUFFER_TOO_SMALL"));
  EXPECT_EQ(4u, Count(traced.out, "tool Execute returned EFI_INVALID_PARAMETER"));
  // The answers are the module's: a controller another agent holds answers
  // none of the questions.
  const auto held = RunTool({"--fault", "in-use", "detect", "-F"});
  EXPECT_EQ(2, held.exitStatus);
  EXPECT_NE(std::string::npos, held.out.find("EfiSmbusReadByte          unknown (EFI_TIMEOUT) unknown (EFI_TIMEOUT)\n"))
      << held.out;
  EXPECT_EQ(24u,
            Count(held.err, "could not be asked: EFI_TIMEOUT: the controller stayed busy or in use past the wait\n"));
}

TEST(CliSimCommands, DumpOfARangeAndOfWordsAtEvenRegisters) {
  TempFile file(kEepromBytes);
  const std::string eeprom = "--eeprom=0x52=" + file.Path();
  const std::string header = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
  // Registers 0x05 to 0x13: the cells outside the range are blank.
  const std::string range = header +
                            "00:                2c 20 53 4d 42 75 73 21 03 61 62         , SMBus!?ab\n"
                            "10: 63 ff ff ff                                        c...            \n";
  ExpectClean(RunTool({eeprom, "dump", "-r", "5-13", "52", "b"}), range);
  // The same through the address counter: a send byte of FIRST, then
  // receive bytes.
  ExpectClean(RunTool({eeprom, "dump", "-r0x05-0x13", "52", "c"}), range);
  // Words at the even registers, as the common tools' mode W.
  ExpectClean(RunTool({eeprom, "dump", "-r", "0-1f", "52", "W"}),
              "     0,1  2,3  4,5  6,7  8,9  a,b  c,d  e,f\n"
              "00: 6548 6c6c 2c6f 5320 424d 7375 0321 6261 \n"
              "10: ff63 ffff ffff ffff ffff ffff ffff ffff \n");
  const auto traced = RunTool({"--trace", eeprom, "dump", "-r", "0-f", "52", "W"});
  EXPECT_EQ(8u, Count(traced.out, "EfiSmbusReadWord, PEC off, Length 2)\n"));
  EXPECT_NE(std::string::npos, traced.out.find("Execute(0x52, 0x0e, EfiSmbusReadWord"));
  EXPECT_EQ(std::string::npos, traced.out.find("Execute(0x52, 0x0f, EfiSmbusReadWord"));
  // Word at each register within a range; the last reads 0x08 and 0x09.
  ExpectClean(RunTool({eeprom, "dump", "-r", "6-8", "52", "w"}),
              "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n"
              "00:                               5320 4d53 \n"
              "08: 424d                                    \n");
  // A failure in a range is counted as before.
  const auto failed = RunTool({eeprom, "--fault", "nack@2", "dump", "-r", "10-1f", "52", "b"});
  EXPECT_EQ(2, failed.exitStatus);
  EXPECT_EQ("smbusctl: dump: 1 read failed with EFI_DEVICE_ERROR (first at register 0x11)\n", failed.err);
}

TEST(CliSimCommands, MaskedWriteKeepsTheOtherBitsAndReadsBack) {
  TempFile file(kEepromBytes);
  const std::string eeprom = "--eeprom=0x52=" + file.Path();
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* out;
  };
  const Case cases[] = {
      // 'l' (0x6c) at register 3: the high nibble stays.
      {{eeprom, "set", "-y", "-m", "0f", "52", "3", "a5"},
       0,
       "Old value 0x6c, mask 0x0f: writing 0x65\nValue 0x65 written, readback matched\n"},
      // "He" at 0: the word's high byte stays.
      {{eeprom, "set", "-y", "-m", "00ff", "52", "0", "1234", "w"},
       0,
       "Old value 0x6548, mask 0x00ff: writing 0x6534\nValue 0x6534 written, readback matched\n"},
      {{"set", "-m", "ff00", "44", "40", "abcd", "wp"},
       0,
       "Old value 0x0000, mask 0xff00: writing 0xab00\nValue 0xab00 written, readback matched\n"},
      // The page-select address reads 0x00 whatever was written: the
      // read-back shows the write did not hold.
      {{"set", "-y", "-m", "f0", "36", "0", "5a"},
       2,
       "Old value 0x00, mask 0xf0: writing 0x50\nWarning - data mismatch - wrote 0x50, read back 0x00\n"},
  };
  for (const auto& c : cases) {
    const auto run = RunTool(c.args);
    EXPECT_EQ(c.exit, run.exitStatus) << c.out << run.err;
    EXPECT_EQ(c.out, run.out);
  }
  // No device: the old value cannot be read, and nothing is written.
  const auto absent = RunTool({"--trace", "set", "-m", "1", "60", "0", "1"});
  EXPECT_EQ(2, absent.exitStatus);
  EXPECT_EQ(
      "smbusctl: set: read of the old value failed: EFI_DEVICE_ERROR: no device acknowledged, or the device refused\n",
      absent.err);
  EXPECT_EQ(std::string::npos, absent.out.find("EfiSmbusWriteByte"));
  // The confirmation names the mask.
  const auto asked = RunTool({"set", "-m", "0f", "52", "3", "a5"}, "n\n");
  EXPECT_EQ(1, asked.exitStatus);
  EXPECT_NE(std::string::npos,
            asked.err.find("I will write to chip address 0x52, data address 0x03, data 0xa5, mask 0x0f "
                           "(read-modify-write), mode byte data.\n"))
      << asked.err;
}

double Milliseconds(const std::string& out) {
  std::smatch match;
  const std::regex line("time: ([0-9]+\\.[0-9]{3}) ms on the simulated bus\n$");
  EXPECT_TRUE(std::regex_search(out, match, line)) << out;
  return match.empty() ? -1 : std::stod(match[1]);
}

// The report without the --time line.
std::string Report(const std::string& out) { return out.substr(0, out.rfind("time: ")); }

TEST(CliSimCommands, SpdByWordReadsFallingBackToBytes) {
  const auto words = RunTool({"--trace", "spd", "50"});
  const auto bytes = RunTool({"--trace", "spd", "-b", "50"});
  EXPECT_EQ(256u, Count(words.out, "EfiSmbusReadWord, PEC off, Length 2)\n"));
  EXPECT_EQ(0u, Count(words.out, "EfiSmbusReadByte"));
  EXPECT_EQ(512u, Count(bytes.out, "EfiSmbusReadByte, PEC off, Length 1)\n"));
  EXPECT_EQ(0u, Count(bytes.out, "EfiSmbusReadWord"));

  // The same report either way, in fewer transactions by words.
  const auto timedWords = RunTool({"--time", "spd"});
  const auto timedBytes = RunTool({"--time", "spd", "-b"});
  EXPECT_EQ(0, timedWords.exitStatus);
  EXPECT_EQ(Report(timedWords.out), Report(timedBytes.out));
  EXPECT_LT(Milliseconds(timedWords.out) * 1.4, Milliseconds(timedBytes.out));

  // The first word read not acknowledged: the slot is read again by bytes.
  const auto fallback = RunTool({"--trace", "--fault", "nack@2", "spd", "50"});
  EXPECT_EQ(0, fallback.exitStatus) << fallback.err;
  const auto plain = RunTool({"spd", "50"});
  std::string expected = plain.out;
  expected.insert(expected.find('\n') + 1, "  reads:         byte reads (a word read failed with EFI_DEVICE_ERROR)\n");
  EXPECT_EQ(expected, fallback.out.substr(fallback.out.find("slot 0 (SPD EEPROM at 0x50):\n")));
  EXPECT_EQ(512u, Count(fallback.out, "EfiSmbusReadByte, PEC off, Length 1)\n"));
}

// A dump in the common tools' text format, one row label width or the other.
std::string DumpText(std::span<const std::uint8_t> bytes, bool threeDigitLabels) {
  std::string text = "No size specified (using byte-data access)\n";
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    if (at % 256 == 0) {
      text += "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
    }
    char label[8];
    std::snprintf(label, sizeof label,
                  threeDigitLabels && at >= 256 ? "%03zx: " : "%02zx: ", threeDigitLabels ? at : at % 256);
    text += label;
    for (std::size_t i = 0; i < 16; ++i) {
      char cell[4];
      std::snprintf(cell, sizeof cell, "%02x ", bytes[at + i]);
      text += cell;
    }
    text += "   ................\n";
  }
  return text;
}

// The lines of a report after its first (the slot or file line).
std::string Body(const std::string& out) { return out.substr(out.find('\n') + 1); }

TEST(CliSimCommands, SpdFromADumpFile) {
  const auto image = smbus::sim::DefaultSpdImage(1);
  const std::string bus = RunTool({"spd", "51"}).out;
  for (const bool threeDigits : {false, true}) {
    TempFile dump(DumpText(image, threeDigits));
    const auto run = RunTool({"spd", "--from", dump.Path()});
    EXPECT_EQ(0, run.exitStatus) << run.err;
    EXPECT_EQ("from " + dump.Path() + " (512 bytes):\n", run.out.substr(0, run.out.find('\n') + 1));
    EXPECT_EQ(Body(bus), Body(run.out));
  }
  // smbusctl's own dump of page 0: the base and module sections decode, the
  // identity is on the page not in the dump.
  const auto page0 = RunTool({"dump", "51", "b"});
  TempFile own(page0.out);
  std::string expected = Body(bus);
  expected =
      std::regex_replace(expected, std::regex("manufacturer:  [^\n]*"), "manufacturer:  (in page 1, not in the dump)");
  expected =
      std::regex_replace(expected, std::regex("part number:   [^\n]*"), "part number:   (in page 1, not in the dump)");
  const auto fromOwn = RunTool({"spd", "--from", own.Path()});
  EXPECT_EQ(0, fromOwn.exitStatus) << fromOwn.err;
  EXPECT_EQ(expected, Body(fromOwn.out));
}

// The built-in DDR3 example's report.
const char* const kDdr3Report =
    "  memory type:   DDR3 SDRAM\n"
    "  module type:   UDIMM\n"
    "  capacity:      4 GiB (1 rank, x8, 4 Gb dies, 64-bit bus)\n"
    "  speed grade:   DDR3-1600 (tCKmin 1.250 ns)\n"
    "  manufacturer:  0x029e (bank 3, code 0x9e)\n"
    "  part number:   SIM-D3U4G-1600-C\n";

std::string Crc(std::span<const std::uint8_t> bytes, std::size_t last) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", smbus::SpdCrc16(bytes.subspan(0, last + 1)));
  return text;
}

TEST(CliSimCommands, Ddr3Modules) {
  const auto image = smbus::Ddr3ExampleSpdImage();
  const std::string crc = Crc(image, 116);
  // The built-in example, a one-page memory beside the DDR4 modules.
  ExpectClean(RunTool({"--ddr3", "52", "spd", "52", "50"}), std::string("slot 2 (SPD EEPROM at 0x52):\n") +
                                                                kDdr3Report + "  CRC:           match (" + crc +
                                                                " over bytes 0-116)\n" + RunTool({"spd", "50"}).out);
  const auto detect = RunTool({"--ddr3", "0x53", "detect", "50", "57"});
  EXPECT_NE(std::string::npos, detect.out.find("50: 50 51 -- 53 -- -- -- -- ")) << detect.out;
  // An image file, one byte changed: the CRC no longer matches.
  auto changed = image;
  changed[0x20] ^= 0x01;
  TempFile file(std::string(changed.begin(), changed.end()));
  ExpectClean(RunTool({"--eeprom", "54=" + file.Path(), "spd", "54"}),
              std::string("slot 4 (SPD EEPROM at 0x54):\n") + kDdr3Report + "  CRC:           MISMATCH (stored " + crc +
                  " computed " + Crc(changed, 116) + " over bytes 0-116)\n");
  // A dump of it decodes the same.
  TempFile dump(DumpText(image, false));
  const auto fromDump = RunTool({"spd", "--from", dump.Path()});
  EXPECT_EQ(0, fromDump.exitStatus);
  EXPECT_EQ(std::string(kDdr3Report) + "  CRC:           match (" + crc + " over bytes 0-116)\n", Body(fromDump.out));
}

TEST(CliSimCommands, VersionOfTheToolTheReadmeAndTheChangelog) {
  const auto run = RunTool({"-V"});
  ExpectClean(run, std::string("smbusctl ") + SMBUS_PROJECT_VERSION + "\n");
  EXPECT_EQ(run.out, RunTool({"--version"}).out);
  auto read = [](const char* name) {
    std::ifstream in(std::string(SMBUS_SOURCE_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_NE(std::string::npos, read("README.md").find(std::string("Version ") + SMBUS_PROJECT_VERSION + " "));
  EXPECT_EQ(0u, read("CHANGELOG.md").find("# Changelog\n\n## " SMBUS_PROJECT_VERSION "\n"));
}

}  // namespace
