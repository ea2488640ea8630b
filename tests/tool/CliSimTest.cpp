// The tool on the default simulated platform, run through its executable:
// the detect grid, dump tables, get and set round trips in each mode with
// and without PEC, the process call, the SPD report, the start report,
// faults, --time and --trace. Where the format is the contract the whole
// output is compared.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>

#include "hostlib/SpdCrc16.h"
#include "sim/Devices.h"
#include "sim/SimPlatform.h"
#include "tests/tool/ToolRunner.h"
#include "tools/SpdDecode.h"

namespace {

using smbus::test::RunTool;
using smbus::test::TempFile;

// "Hello, SMBus!", then a block count of 3 and "abc", in a 256-byte EEPROM
// whose other bytes read as erased (0xff).
const std::string kEepromBytes = std::string("Hello, SMBus!") + "\x03" + "abc";

std::string ByteRowsOfFf(unsigned first, unsigned last) {
  std::string rows;
  for (unsigned row = first; row <= last; row += 16) {
    char label[8];
    std::snprintf(label, sizeof label, "%02x: ", row);
    rows += label;
    for (int i = 0; i < 16; ++i) {
      rows += "ff ";
    }
    rows += "   ................\n";
  }
  return rows;
}

// A run that succeeded quietly and printed exactly `out`.
void ExpectClean(const smbus::test::ToolRun& run, const std::string& out) {
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(out, run.out);
}

// One run of a table: arguments, exit status, standard output (nullptr: not
// compared) and standard error.
struct Case {
  std::vector<std::string> args;
  int exit;
  const char* out;
  const char* err;
};

void CheckCases(std::span<const Case> cases) {
  for (const auto& c : cases) {
    const auto run = RunTool(c.args);
    EXPECT_EQ(c.exit, run.exitStatus) << c.err;
    if (c.out) {
      EXPECT_EQ(c.out, run.out);
    }
    EXPECT_EQ(c.err, run.err);
  }
}

TEST(CliSim, DetectGridOfTheDefaultPlatform) {
  ExpectClean(RunTool({"detect"}),
              "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
              "00:                         -- -- -- -- -- -- -- -- \n"
              "10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
              "20: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
              "30: -- -- -- -- -- -- 36 -- -- -- -- -- -- -- -- -- \n"
              "40: -- -- -- -- 44 -- -- -- -- -- -- -- -- -- -- -- \n"
              "50: 50 51 -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
              "60: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
              "70: -- -- -- -- -- -- -- --                         \n");
}

TEST(CliSim, DetectProbeModes) {
  // The read probe at 0x37 finds nothing (the page-select device never
  // acknowledges a read there); a quick write to it is a page select, which
  // answers.
  const std::string blank = "                                                \n";
  const auto quick = RunTool({"detect", "-q", "30", "37"});
  EXPECT_EQ(0, quick.exitStatus);
  EXPECT_EQ("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n00: " + blank + "10: " + blank + "20: " + blank +
                "30: -- -- -- -- -- -- 36 37                         \n40: " + blank + "50: " + blank + "60: " + blank +
                "70: " + blank,
            quick.out);
  const auto read = RunTool({"detect", "-r", "44", "44"});
  EXPECT_EQ(0, read.exitStatus);
  // Four blank cells before 0x44 and eleven after it, three characters each.
  const std::string row40 =
      "40: " + std::string(std::size_t{4} * 3, ' ') + "44 " + std::string(std::size_t{11} * 3, ' ') + "\n";
  EXPECT_NE(std::string::npos, read.out.find(row40)) << read.out;
  const auto all = RunTool({"detect", "-a"});
  EXPECT_NE(std::string::npos, all.out.find("00: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"));
  EXPECT_NE(std::string::npos, all.out.find("70: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"));
}

TEST(CliSim, DumpTables) {
  TempFile file(kEepromBytes);
  const std::string eeprom = "--eeprom=0x52=" + file.Path();
  const std::string header = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
  const std::string table = header +
                            "00: 48 65 6c 6c 6f 2c 20 53 4d 42 75 73 21 03 61 62    Hello, SMBus!?ab\n"
                            "10: 63 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff    c...............\n" +
                            ByteRowsOfFf(0x20, 0xF0);

  auto run = RunTool({eeprom, "dump", "52"});
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ("No mode given (using byte-data access)\n", run.err);
  EXPECT_EQ(table, run.out);

  // Send byte 0x00, then receive bytes: the same contents through the
  // memory's address counter.
  run = RunTool({eeprom, "dump", "0x52", "c"});
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(table, run.out);

  // The fifth transaction is not acknowledged: register 0x04 is XX.
  run = RunTool({eeprom, "--fault", "nack@5", "dump", "52", "b"});
  EXPECT_EQ(2, run.exitStatus);
  EXPECT_EQ("smbusctl: dump: 1 read failed with EFI_DEVICE_ERROR (first at register 0x04)\n", run.err);
  EXPECT_EQ(header +
                "00: 48 65 6c 6c XX 2c 20 53 4d 42 75 73 21 03 61 62    HellX, SMBus!?ab\n"
                "10: 63 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff    c...............\n" +
                ByteRowsOfFf(0x20, 0xF0),
            run.out);

  // Words at every register: the byte there and the next; at 0xff the
  // memory's pointer wraps to 0x00 of the page.
  run = RunTool({eeprom, "dump", "52", "w"});
  EXPECT_EQ(0, run.exitStatus);
  std::string words =
      "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n"
      "00: 6548 6c65 6c6c 6f6c 2c6f 202c 5320 4d53 \n"
      "08: 424d 7542 7375 2173 0321 6103 6261 6362 \n"
      "10: ff63 ffff ffff ffff ffff ffff ffff ffff \n";
  for (unsigned row = 0x18; row < 0xF8; row += 8) {
    char label[8];
    std::snprintf(label, sizeof label, "%02x: ", row);
    words += std::string(label) + "ffff ffff ffff ffff ffff ffff ffff ffff \n";
  }
  words += "f8: ffff ffff ffff ffff ffff ffff ffff 48ff \n";
  EXPECT_EQ(words, run.out);

  // Nothing at the address: every read fails, the table is all XX.
  run = RunTool({"dump", "60", "b"});
  EXPECT_EQ(2, run.exitStatus);
  EXPECT_EQ("smbusctl: dump: 256 reads failed with EFI_DEVICE_ERROR (first at register 0x00)\n", run.err);
  EXPECT_NE(std::string::npos,
            run.out.find("f0: XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX    XXXXXXXXXXXXXXXX\n"));
}

TEST(CliSim, GetModes) {
  TempFile file(kEepromBytes);
  const std::string eeprom = "--eeprom=0x52=" + file.Path();
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  const Case cases[] = {
      {{"get", "52"}, "0x48\n"},                      // receive byte at the counter (0)
      {{"get", "52", "3"}, "0x6c\n"},                 // read byte data
      {{"get", "0x52", "0x3", "w"}, "0x6f6c\n"},      // read word data, low byte first
      {{"get", "52", "3", "c"}, "0x6c\n"},            // send 3, then receive
      {{"get", "52", "d", "s"}, "0x61 0x62 0x63\n"},  // block: count 3 at 0x0d
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.begin(), eeprom);
    const auto run = RunTool(args);
    EXPECT_EQ(0, run.exitStatus) << c.out;
    EXPECT_EQ("", run.err);
    EXPECT_EQ(c.out, run.out);
  }
}

TEST(CliSim, BlockLongerThanTheBuffer) {
  TempFile file(kEepromBytes);
  // At offset 0 the EEPROM answers 'H' (72) as the block count.
  const auto run = RunTool({"--eeprom=0x52=" + file.Path(), "get", "52", "0", "s"});
  EXPECT_EQ(2, run.exitStatus);
  EXPECT_EQ("", run.out);
  EXPECT_EQ(
      "smbusctl: get: read failed: EFI_BUFFER_TOO_SMALL: the device sent more than the buffer holds (the device's "
      "count is 72)\n",
      run.err);
}

TEST(CliSim, SetAndReadBackInEveryModeWithAndWithoutPec) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  const Case cases[] = {
      {{"set", "-r", "44", "10", "5a"}, "Value 0x5a written, readback matched\n"},
      {{"set", "-r", "44", "10", "5a", "bp"}, "Value 0x5a written, readback matched\n"},
      {{"set", "-r", "44", "40", "beef", "w"}, "Value 0xbeef written, readback matched\n"},
      {{"set", "-r", "44", "40", "beef", "wp"}, "Value 0xbeef written, readback matched\n"},
      {{"set", "-r", "44", "80", "1", "2", "3", "s"}, "Value 0x01 0x02 0x03 written, readback matched\n"},
      {{"set", "-r", "44", "80", "1", "2", "3", "sp"}, "Value 0x01 0x02 0x03 written, readback matched\n"},
      {{"set", "44", "c5", "c"}, ""},
      {{"set", "44", "c5", "cp"}, ""},
  };
  for (const auto& c : cases) {
    const auto run = RunTool(c.args);
    EXPECT_EQ(0, run.exitStatus) << c.out << run.err;
    EXPECT_EQ("", run.err);
    EXPECT_EQ(c.out, run.out);
  }
  // The page-select address takes any write but answers a read with 0x00:
  // the read-back shows it.
  const auto mismatch = RunTool({"set", "-y", "-r", "36", "0", "5a"});
  EXPECT_EQ(2, mismatch.exitStatus);
  EXPECT_EQ("Warning - data mismatch - wrote 0x5a, read back 0x00\n", mismatch.out);
  // The EEPROM stores a write's PEC byte as data; reading back with PEC then
  // finds a wrong PEC.
  const auto pec = RunTool({"set", "-y", "-r", "50", "10", "5a", "bp"});
  EXPECT_EQ(2, pec.exitStatus);
  EXPECT_EQ("smbusctl: set: read back failed: EFI_CRC_ERROR: the packet error check byte did not match\n", pec.err);
  // No device: the write itself fails and nothing is read back.
  const auto absent = RunTool({"set", "-r", "60", "0", "1"});
  EXPECT_EQ(2, absent.exitStatus);
  EXPECT_EQ("smbusctl: set: write failed: EFI_DEVICE_ERROR: no device acknowledged, or the device refused\n",
            absent.err);
}

TEST(CliSim, PecAgainstDevicesWithAndWithoutIt) {
  const Case cases[] = {
      {{"get", "44", "10", "b"}, 0, "0x00\n", ""},
      {{"get", "44", "10", "bp"}, 0, "0x00\n", ""},
      {{"get", "44", "40", "wp"}, 0, "0x0000\n", ""},
      // The EEPROM knows no PEC: the byte after the data is no valid PEC.
      {{"get", "50", "0", "bp"},
       2,
       "",
       "smbusctl: get: read failed: EFI_CRC_ERROR: the packet error check byte did not match\n"},
      {{"get", "50", "0", "b"}, 0, "0x23\n", ""},
      // The target's PEC corrupted on its way.
      {{"--fault", "bad-pec", "get", "44", "10", "bp"},
       2,
       "",
       "smbusctl: get: read failed: EFI_CRC_ERROR: the packet error check byte did not match\n"},
      {{"--fault", "bad-pec", "get", "44", "10", "b"}, 0, "0x00\n", ""},
      // Only the PEC from one address, on every transaction.
      {{"--fault", "bad-pec,addr=0x44", "get", "44", "10", "bp"},
       2,
       "",
       "smbusctl: get: read failed: EFI_CRC_ERROR: the packet error check byte did not match\n"},
      {{"--fault", "bad-pec,addr=0x45", "get", "44", "10", "bp"}, 0, "0x00\n", ""},
  };
  CheckCases(cases);
}

TEST(CliSim, ProcessCall) {
  char expected[16];
  std::snprintf(expected, sizeof expected, "0x%04x\n", smbus::sim::SmbusTarget::ProcessCallAnswer(0x60, 0x1234));
  auto run = RunTool({"call", "44", "60", "1234"});
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(expected, run.out);
  std::snprintf(expected, sizeof expected, "0x%04x\n", smbus::sim::SmbusTarget::ProcessCallAnswer(0x6F, 0xFFFF));
  run = RunTool({"call", "44", "6f", "ffff", "wp"});
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(expected, run.out);
  run = RunTool({"call", "44", "10", "1"});
  EXPECT_EQ(2, run.exitStatus);
  EXPECT_EQ("smbusctl: call: process call failed: EFI_DEVICE_ERROR: no device acknowledged, or the device refused\n",
            run.err);
}

TEST(CliSim, SpdReportOfTheDefaultModules) {
  ExpectClean(RunTool({"spd"}),
              "slot 0 (SPD EEPROM at 0x50):\n"
              "  memory type:   DDR4 SDRAM\n"
              "  module type:   UDIMM\n"
              "  capacity:      8 GiB (1 rank, x8, 8 Gb dies, 64-bit bus)\n"
              "  speed grade:   DDR4-2400 (tCKmin 0.833 ns)\n"
              "  manufacturer:  0x044f (bank 5, code 0x4f)\n"
              "  part number:   SIM-D4U8G-2400-A\n"
              "  CRC:           match (base 0x3a82, module 0x0a79)\n"
              "slot 1 (SPD EEPROM at 0x51):\n"
              "  memory type:   DDR4 SDRAM\n"
              "  module type:   UDIMM\n"
              "  capacity:      16 GiB (2 ranks, x8, 8 Gb dies, 64-bit bus)\n"
              "  speed grade:   DDR4-3200 (tCKmin 0.625 ns)\n"
              "  manufacturer:  0x8513 (bank 6, code 0x13)\n"
              "  part number:   SIM-D4U16G-3200-B\n"
              "  CRC:           match (base 0x7b80, module 0x0a79)\n");
}

TEST(CliSim, SpdReadsBothPagesAndReportsWhatIsWrong) {
  // The manufacturer and part number live in page 1: a module whose page 1
  // differs shows it, so the tool did switch pages.
  auto image = smbus::sim::DefaultSpdImage(0);
  image[321] = 0x2C;
  image[329] = 'X';
  image[0x20] ^= 0xFF;  // inside the base block, CRC left as it was
  TempFile file(std::string(image.begin(), image.end()));
  const auto run = RunTool({"--eeprom", "50=" + file.Path(), "spd", "50", "52"});
  EXPECT_EQ(2, run.exitStatus);
  char crc[96];
  std::snprintf(crc, sizeof crc, "  CRC:           MISMATCH (base stored 0x3a82 computed 0x%04x, module 0x0a79)\n",
                smbus::SpdCrc16(std::span(image).subspan(0, 126)));
  EXPECT_EQ(std::string("slot 0 (SPD EEPROM at 0x50):\n"
                        "  memory type:   DDR4 SDRAM\n"
                        "  module type:   UDIMM\n"
                        "  capacity:      8 GiB (1 rank, x8, 8 Gb dies, 64-bit bus)\n"
                        "  speed grade:   DDR4-2400 (tCKmin 0.833 ns)\n"
                        "  manufacturer:  0x042c (bank 5, code 0x2c)\n"
                        "  part number:   XIM-D4U8G-2400-A\n") +
                crc +
                "slot 2 (SPD EEPROM at 0x52):\n"
                "  no report: read of byte 0x000 failed with EFI_DEVICE_ERROR\n",
            run.out);
  EXPECT_EQ(
      "smbusctl: spd: 0x52: read of byte 0x000 failed: EFI_DEVICE_ERROR: no device acknowledged, or the device "
      "refused\n",
      run.err);
}

TEST(CliSim, BootShowsTheStart) {
  ExpectClean(
      RunTool({"boot"}),
      "start:\n"
      "  [         0 us] ---- dispatch\n"
      "  [         0 us] pei  AllocatePool via idt: 296 bytes -> EFI_SUCCESS\n"
      "  [         0 us] pei  LocatePpi via passed: SMBUS_HOST_POLICY_PPI instance 0 -> EFI_SUCCESS\n"
      "  [         0 us] pei  LocatePpi via passed: EFI_PEI_STALL_PPI instance 0 -> EFI_SUCCESS\n"
      "  [         0 us] pci  modify8  00:1f.3 0x64  0x00 -> 0xf0 (set 0xf0 clear 0xf0) via passed\n"
      "  [         0 us] pci  modify8  00:1f.3 0x60  0x00 -> 0x02 (set 0x02 clear 0x0f) via passed\n"
      "  [         0 us] pci  modify32 00:1f.3 0x20  0x00000001 -> 0x0000efa1 (set 0x0000efa0 clear 0x0000ffe0) "
      "via passed\n"
      "  [         0 us] pci  modify16 00:1f.3 0x04  0x0000 -> 0x0001 (set 0x0001 clear 0x0000) via passed\n"
      "  [         0 us] hc   soft reset\n"
      "  [         0 us] pci  modify8  00:1f.3 0x40  0x00 -> 0x00 (set 0x08 clear 0x00) via passed\n"
      "  [         0 us] pci  modify8  00:1f.3 0x40  0x00 -> 0x01 (set 0x01 clear 0x06) via passed\n"
      "  [         1 us] io   out  0xefa0 HostStatus    <- 0xff\n"
      "  [         1 us] pei  InstallPpi via idt: EFI_PEI_SMBUS_PPI -> EFI_SUCCESS\n"
      "  [         1 us] pei  NotifyPpi via passed: EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI -> EFI_SUCCESS\n"
      "  [         1 us] pei  module entry with passed returned EFI_SUCCESS\n"
      "  entry returned EFI_SUCCESS\n"
      "configuration after the start:\n"
      "  0x04: 0x00000001\n"
      "  0x20: 0x0000efa1\n"
      "  0x40: 0x00000001\n"
      "  0x60: 0x00000002\n"
      "  0x64: 0x000000f0\n");
}

TEST(CliSim, InjectedFaults) {
  const Case cases[] = {
      {{"--fault", "hang", "--resolution", "1000", "get", "44", "10"},
       2,
       "",
       "smbusctl: get: read failed: EFI_TIMEOUT: the controller stayed busy or in use past the wait\n"},
      {{"--fault", "in-use", "get", "44", "10"},
       2,
       "",
       "smbusctl: get: read failed: EFI_TIMEOUT: the controller stayed busy or in use past the wait\n"},
      {{"--fault", "busy", "set", "44", "10", "1"},
       2,
       "",
       "smbusctl: set: write failed: EFI_TIMEOUT: the controller stayed busy or in use past the wait\n"},
      {{"--fault", "nack", "get", "44", "10"},
       2,
       "",
       "smbusctl: get: read failed: EFI_DEVICE_ERROR: no device acknowledged, or the device refused\n"},
      // One address refused, whatever the transaction: the others answer.
      {{"--fault", "nack,addr=0x44", "get", "44", "10"},
       2,
       "",
       "smbusctl: get: read failed: EFI_DEVICE_ERROR: no device acknowledged, or the device refused\n"},
      {{"--fault", "nack,addr=0x51", "get", "44", "10"}, 0, "0x00\n", ""},
      {{"--fault", "nack,addr=0x51", "detect", "50", "51"},
       0,
       "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
       "00:                                                 \n"
       "10:                                                 \n"
       "20:                                                 \n"
       "30:                                                 \n"
       "40:                                                 \n"
       "50: 50 --                                           \n"
       "60:                                                 \n"
       "70:                                                 \n",
       ""},
      // One bus error is retried away; twenty lead to the reset.
      {{"--fault", "bus-error@1", "get", "44", "10"}, 0, "0x00\n", ""},
      {{"--fault", "bus-error@1x19", "get", "44", "10"}, 0, "0x00\n", ""},
      {{"--fault", "bus-error", "get", "44", "10"},
       2,
       "",
       "smbusctl: the module called ResetSystem after 20 controller transactions; the simulated platform keeps "
       "running\nsmbusctl: get: read failed: EFI_DEVICE_ERROR: no device acknowledged, or the device refused\n"},
      {{"--fault", "no-byte-done", "--resolution", "1000", "set", "44", "80", "1", "2", "3", "s"},
       2,
       "",
       "smbusctl: set: write failed: EFI_TIMEOUT: the controller stayed busy or in use past the wait\n"},
      // A block write the controller does not finish is not a success.
      {{"--fault", "endless-block", "set", "44", "80", "1", "2", "3", "s"},
       2,
       "",
       "smbusctl: set: write failed: EFI_DEVICE_ERROR: no device acknowledged, or the device refused\n"},
      {{"--fault", "late-device-error", "set", "44", "80", "1", "2", "3", "s"},
       2,
       "",
       "smbusctl: set: write failed: EFI_DEVICE_ERROR: no device acknowledged, or the device refused\n"},
      // One stuck transaction costs one read: the module stops it, and the
      // rest of the dump reads (0x60 to 0xdf are not byte registers).
      {{"--fault", "hang@1x1", "--resolution", "1000", "dump", "44", "b"},
       2,
       nullptr,
       "smbusctl: dump: 128 reads failed with EFI_DEVICE_ERROR (first at register 0x60)\n"
       "smbusctl: dump: 1 read failed with EFI_TIMEOUT (first at register 0x00)\n"},
      // The command byte of mode c is refused: the receive is not tried.
      {{"--fault", "nack@1", "get", "44", "c5", "c"},
       2,
       "",
       "smbusctl: get: write of the command byte failed: EFI_DEVICE_ERROR: no device acknowledged, or the device "
       "refused\n"},
      // A probe that times out is not "no device": detect names it.
      {{"--fault", "in-use", "detect", "50", "51"},
       2,
       nullptr,
       "smbusctl: detect: 2 probes failed with EFI_TIMEOUT (first at address 0x50)\n"},
  };
  CheckCases(cases);
}

double Milliseconds(const std::string& out) {
  std::smatch match;
  const std::regex line("time: ([0-9]+\\.[0-9]{3}) ms on the simulated bus\n$");
  EXPECT_TRUE(std::regex_search(out, match, line)) << out;
  return match.empty() ? -1 : std::stod(match[1]);
}

TEST(CliSim, TimeFollowsTheBusClockAndTheWaits) {
  const double slow = Milliseconds(RunTool({"--time", "--bus-clock", "100k", "detect"}).out);
  const double fast = Milliseconds(RunTool({"--time", "--bus-clock", "400000", "detect"}).out);
  EXPECT_GT(slow, 2 * fast);
  // A hung controller costs the wait's full second of stalls, at any
  // resolution.
  const auto hang = RunTool({"--time", "--fault", "hang", "--resolution", "100", "get", "44", "10"});
  EXPECT_EQ(2, hang.exitStatus);
  EXPECT_GE(Milliseconds(hang.out), 1000.0);
  EXPECT_LT(Milliseconds(hang.out), 1100.0);
}

TEST(CliSim, TraceIsInterleavedWithTheOutput) {
  const auto run = RunTool({"--trace", "detect", "40", "50"});
  EXPECT_EQ(0, run.exitStatus);
  const auto probe4f = run.out.find("tool Execute(0x4f, 0x00, EfiSmbusQuickWrite, PEC off, Length NULL)\n");
  const auto row40 = run.out.find("\n40: -- -- -- -- 44 -- -- -- -- -- -- -- -- -- -- -- \n");
  const auto probe50 = run.out.find("tool Execute(0x50, 0x00, EfiSmbusReceiveByte, PEC off, Length 1)\n");
  ASSERT_NE(std::string::npos, probe4f);
  ASSERT_NE(std::string::npos, row40);
  ASSERT_NE(std::string::npos, probe50);
  EXPECT_LT(probe4f, row40);
  EXPECT_LT(row40, probe50);

  const auto get = RunTool({"--trace", "get", "44", "10"});
  // The start, the consumer's LocatePpi, the register accesses by name, the
  // bus, and the value last.
  for (const char* line : {"pei  InstallPpi via idt: EFI_PEI_SMBUS_PPI -> EFI_SUCCESS\n",
                           "pei  LocatePpi via passed: EFI_PEI_SMBUS_PPI instance 0 -> EFI_SUCCESS\n",
                           "io   out  0xefa4 HostAddress   <- 0x89\n", "io   out  0xefa2 HostControl   <- 0x48\n",
                           "tool Execute returned EFI_SUCCESS, Length 1\n"}) {
    EXPECT_NE(std::string::npos, get.out.find(line)) << line;
  }
  EXPECT_EQ(get.out.size() - 6, get.out.rfind("\n0x00\n"));
}

}  // namespace

namespace {

TEST(CliSim, AfterPermanentMemoryTheModuleUsesWhatItsNotificationFound) {
  const auto before = RunTool({"--trace", "get", "44", "10"});
  const auto after = RunTool({"--after-memory", "--trace", "get", "44", "10"});
  EXPECT_EQ(0, after.exitStatus);
  EXPECT_NE(std::string::npos, before.out.find("pei  Stall 1 us via passed\n"));
  EXPECT_EQ(std::string::npos, before.out.find("via memory"));
  // The callback ran on the new table and refilled the record from it; every
  // Stall of the transaction then goes through that table.
  EXPECT_NE(std::string::npos,
            after.out.find("pei  notification for EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI runs with memory\n"));
  EXPECT_NE(std::string::npos, after.out.find("pei  Stall 1 us via memory\n"));
  EXPECT_EQ(std::string::npos, after.out.find("pei  Stall 1 us via passed\n"));
  EXPECT_EQ(after.out.size() - 6, after.out.rfind("\n0x00\n"));
}

}  // namespace
