// One command of the tool run as real IA-32 code: the firmware test image
// boots on the emulator's q35 machine, dispatches the module and runs the
// tool's script. Skipped where the emulator is not installed; fails where
// it is but the image has not been built.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool/ToolRunner.h"

namespace {

using smbus::test::RunTool;

bool EmulatorInstalled(const char* emulator = "qemu-system-i386") {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (::access((std::filesystem::path(dir) / emulator).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

class CliQemu : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EmulatorInstalled()) {
      GTEST_SKIP() << "qemu-system-i386 is not installed (apt-get install qemu-system-x86)";
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(SMBUSCTL_TEST_IMAGE))
        << "the firmware test image " << SMBUSCTL_TEST_IMAGE
        << " is missing: the host build makes it (cmake --build --preset default)";
  }
};

// detect 48 5f on the emulator's bus: its eight EEPROMs at 0x50..0x57.
std::string EmulatorBusScan() {
  const std::string blank = "                                                \n";
  return "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n00: " + blank + "10: " + blank + "20: " + blank +
         "30: " + blank +
         "40:                         -- -- -- -- -- -- -- -- \n"
         "50: 50 51 52 53 54 55 56 57 -- -- -- -- -- -- -- -- \n"
         "60: " +
         blank + "70: " + blank;
}

TEST_F(CliQemu, DetectOnTheEmulatorsBus) {
  const auto run = RunTool({"--platform", "qemu", "detect", "48", "5f"});
  EXPECT_EQ(0, run.exitStatus) << run.err;
  EXPECT_EQ("", run.err);
  EXPECT_EQ(EmulatorBusScan(), run.out);
}

TEST_F(CliQemu, BootReportsTheStartAndTheConfiguration) {
  const auto run = RunTool({"--platform", "qemu", "boot"});
  EXPECT_EQ(0, run.exitStatus) << run.err;
  for (const char* line : {"  entry: r 00000000\n", "  entry returned EFI_SUCCESS\n",
                           "configuration after the start:\n  0x04: 0x00000103\n  0x20: 0x00001001\n"}) {
    EXPECT_NE(std::string::npos, run.out.find(line)) << line << run.out;
  }
  // The image's own line for the BAR write: the I/O base it programmed.
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\n  modify 001f0320 [^\n]*-> 00001001\n"))) << run.out;
}

// The hex bytes of a byte-mode dump's rows, in order.
std::vector<unsigned> DumpBytes(const std::string& out) {
  std::vector<unsigned> bytes;
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    for (std::size_t at = 4; at + 2 <= line.size() && at < 4 + 16 * 3; at += 3) {
      bytes.push_back(static_cast<unsigned>(std::stoul(line.substr(at, 2), nullptr, 16)));
    }
  }
  return bytes;
}

TEST_F(CliQemu, DumpOfWordsInARangeAgreesWithTheBytes) {
  const auto words = RunTool({"--platform", "qemu", "dump", "-r", "0-1f", "50", "W"});
  const auto bytes = RunTool({"--platform", "qemu", "dump", "-r", "0-1f", "50", "b"});
  ASSERT_EQ(0, words.exitStatus) << words.err;
  ASSERT_EQ(0, bytes.exitStatus) << bytes.err;
  const auto b = DumpBytes(bytes.out);
  ASSERT_EQ(32u, b.size()) << bytes.out;
  std::string expected = "     0,1  2,3  4,5  6,7  8,9  a,b  c,d  e,f\n";
  for (unsigned row = 0; row < 32; row += 16) {
    char text[64];
    std::snprintf(text, sizeof text, "%02x: ", row);
    expected += text;
    for (unsigned i = row; i < row + 16; i += 2) {
      std::snprintf(text, sizeof text, "%02x%02x ", b[i + 1], b[i]);
      expected += text;
    }
    expected += "\n";
  }
  EXPECT_EQ(expected, words.out);
}

TEST_F(CliQemu, MaskedWriteOnTheEmulatorsEeprom) {
  const auto run = RunTool({"--platform", "qemu", "set", "-y", "-m", "0f", "57", "10", "5a"});
  EXPECT_EQ(0, run.exitStatus) << run.err;
  std::smatch match;
  ASSERT_TRUE(std::regex_match(run.out, match,
                               std::regex("Old value 0x([0-9a-f]{2}), mask 0x0f: writing 0x([0-9a-f]{2})\n"
                                          "Value 0x\\2 written, readback matched\n")))
      << run.out;
  const unsigned before = static_cast<unsigned>(std::stoul(match[1], nullptr, 16));
  EXPECT_EQ((before & 0xF0) | 0x0A, std::stoul(match[2], nullptr, 16));
}

// The lines of a file, trimmed, without blank lines and '#' comments.
std::vector<std::string> ArgumentLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') {
      continue;
    }
    lines.push_back(line.substr(first, line.find_last_not_of(" \t") + 1 - first));
  }
  return lines;
}

// A stand-in emulator that records the arguments it was started with, one a
// line, and exits without an answer; and the arguments the tool ran it with.
struct RecordedStart {
  std::vector<std::string> arguments;
  std::filesystem::path image;
};

// Runs "get 50" on the platform with the stand-in emulator; the flash or
// test image is a placeholder file with the given extension.
RecordedStart StartRecorded(const std::string& platform, const std::string& extension) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("smbusctl-machine-" + platform + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto emulator = dir / "emulator";
  const auto recorded = dir / "arguments";
  RecordedStart start{{}, dir / ("image" + extension)};
  std::ofstream(start.image) << "not an image";
  std::ofstream(emulator) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >'" << recorded.string()
                          << "'\nexit 1\n";
  std::filesystem::permissions(emulator, std::filesystem::perms::owner_all);
  RunTool({"--platform", platform, "--qemu", emulator.string(), "--image", start.image.string(), "get", "50"});
  start.arguments = ArgumentLines(recorded);
  std::filesystem::remove_all(dir);
  return start;
}

// --platform qemu runs the machine the emulator tests run. Needs no emulator
// and no built image.
TEST(CliQemuMachine, TheToolStartsTheMachineTheEmulatorTestsCheck) {
  const auto start = StartRecorded("qemu", ".elf");
  const auto& got = start.arguments;
  auto expected = ArgumentLines(std::filesystem::path(SMBUS_SOURCE_DIR) / "firmware/image/emulator-machine.txt");
  ASSERT_GE(expected.size(), 4u);
  expected.insert(expected.end(), {"-kernel", start.image.string(), "-initrd"});
  ASSERT_GE(got.size(), expected.size() + 3) << ::testing::PrintToString(got);
  EXPECT_EQ(expected, std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(expected.size())));
  EXPECT_EQ("-debugcon", got[expected.size() + 1]);
  EXPECT_EQ(0u, got[expected.size() + 2].rfind("file:", 0)) << got[expected.size() + 2];
  EXPECT_EQ(expected.size() + 3, got.size()) << ::testing::PrintToString(got);
}

// --platform pei runs the machine the real-foundation tests boot: the
// definition with the flash image and a copy of the variable store in place
// of {code} and {variables}, then only the request file and the console.
// Needs no emulator and no built flash image, only the firmware package's
// variable store (the tool copies it before it starts the emulator).
TEST(CliQemuMachine, ThePeiPlatformStartsTheMachineTheRealFoundationTestsBoot) {
  if (!std::filesystem::is_regular_file(SMBUSCTL_TEST_PEI_VARIABLES)) {
    GTEST_SKIP() << "the virtual-machine firmware is not installed (apt-get install ovmf-ia32)";
  }
  const auto start = StartRecorded("pei", ".fd");
  const auto& got = start.arguments;
  const auto definition =
      ArgumentLines(std::filesystem::path(SMBUS_SOURCE_DIR) / "firmware/companions/emulator-machine.txt");
  ASSERT_GE(definition.size(), 4u);
  ASSERT_EQ(definition.size() + 4, got.size()) << ::testing::PrintToString(got);

  // The variable store's copy is the run's own: its path is the one argument
  // not known in advance; it must be a file named variables.fd.
  std::string variables;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < definition.size(); ++i) {
    std::string argument = definition[i];
    if (const auto at = argument.find("{code}"); at != std::string::npos) {
      argument.replace(at, 6, start.image.string());
    }
    if (const auto at = argument.find("{variables}"); at != std::string::npos) {
      const std::string prefix = argument.substr(0, at);
      ASSERT_EQ(prefix, got[i].substr(0, prefix.size())) << got[i];
      variables = got[i].substr(prefix.size());
      argument.replace(at, 11, variables);
    }
    expected.push_back(argument);
  }
  EXPECT_EQ("variables.fd", std::filesystem::path(variables).filename()) << variables;
  EXPECT_EQ(expected, std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(expected.size())));
  EXPECT_EQ("-fw_cfg", got[definition.size()]);
  EXPECT_EQ(0u, got[definition.size() + 1].rfind("name=opt/smbusctl/requests,file=", 0)) << got[definition.size() + 1];
  EXPECT_EQ("-debugcon", got[definition.size() + 2]);
  EXPECT_EQ(0u, got[definition.size() + 3].rfind("file:", 0)) << got[definition.size() + 3];
}

TEST_F(CliQemu, ImageMissing) {
  // The default image (or SMBUSCTL_IMAGE's) gone: how to make one, or name one.
  const auto run = RunTool({"--platform", "qemu", "get", "50"}, "", {"SMBUSCTL_IMAGE=/nonexistent/image.elf"});
  EXPECT_EQ(3, run.exitStatus);
  EXPECT_EQ(
      "smbusctl: get: the firmware test image /nonexistent/image.elf is missing; the host build makes it "
      "(cmake --build --preset default), or name one with --image FILE\n",
      run.err);
}

// An image named with --image is held to the checks of every file the
// command line names: refused for what it is, before the emulator starts.
TEST(CliImageOption, RefusedForWhatItIs) {
  const smbus::test::TempFile anchor("");
  const std::filesystem::path dir(anchor.Dir());
  std::filesystem::create_directory(dir / "dir");
  ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0600));
  const struct {
    std::string image;
    std::string reason;
  } cases[] = {
      {"/nonexistent/image.elf", "cannot read /nonexistent/image.elf: No such file or directory"},
      {(dir / "dir").string(), (dir / "dir").string() + " is a directory, not a regular file"},
      {(dir / "fifo").string(), (dir / "fifo").string() + " is a FIFO, not a regular file"},
      {"/dev/zero", "/dev/zero is a character device, not a regular file"},
      {anchor.Path(), anchor.Path() + " is empty"},
  };
  for (const auto& c : cases) {
    for (const char* platform : {"qemu", "pei"}) {
      const auto run = RunTool({"--platform", platform, "--image", c.image, "get", "50"});
      EXPECT_EQ(1, run.exitStatus) << c.image;
      EXPECT_EQ("smbusctl: --image: " + c.reason + "\nusage: smbusctl [OPTIONS] get ADDR [CMD [MODE]]\n", run.err);
      EXPECT_EQ("", run.out);
    }
  }
}

// The same commands inside the real PEI phase of the virtual-machine
// firmware (--platform pei): IA-32 under package ovmf-ia32's image, and with
// --arch x64 under the 2 MiB image of package ovmf, whose PEI core dispatches
// only x86-64 images, with the module's X64 build and the X64 request module
// in its volume, under the 64-bit emulator. Skipped where the emulator or the
// package is not installed; fails where they are but the flash image the
// build makes from them is missing.
struct PeiRun {
  std::vector<std::string> options;  // what selects it on the command line
  const char* emulator;
  const char* package;
  const char* variables;
  const char* image;
};

const PeiRun& PeiIa32() {
  static const PeiRun run = {
      {"--platform", "pei"}, "qemu-system-i386", "ovmf-ia32", SMBUSCTL_TEST_PEI_VARIABLES, SMBUSCTL_TEST_PEI_IMAGE};
  return run;
}

const PeiRun& PeiX64() {
  static const PeiRun run = {{"--platform", "pei", "--arch", "x64"},
                             "qemu-system-x86_64",
                             "ovmf",
                             SMBUSCTL_TEST_PEI_VARIABLES_X64,
                             SMBUSCTL_TEST_PEI_IMAGE_X64};
  return run;
}

class CliPei : public ::testing::Test {
 protected:
  void SetUp() override { Require(PeiIa32()); }

  static void Require(const PeiRun& pei) {
    if (!EmulatorInstalled(pei.emulator)) {
      GTEST_SKIP() << pei.emulator << " is not installed (apt-get install qemu-system-x86)";
    }
    if (!std::filesystem::is_regular_file(pei.variables)) {
      GTEST_SKIP() << "the virtual-machine firmware is not installed (apt-get install " << pei.package << ")";
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(pei.image))
        << "the flash image " << pei.image << " is missing: the host build makes it (cmake --build --preset default)";
  }

  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string out;
    std::string err;
  };

  // Each case run on its own, after the run's options.
  static void ExpectCases(const PeiRun& pei, std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
      std::vector<std::string> arguments = pei.options;
      arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
      const auto run = RunTool(arguments);
      EXPECT_EQ(c.exitStatus, run.exitStatus) << c.arguments[0] << ": " << run.err;
      EXPECT_EQ(c.out, run.out) << c.arguments[0];
      EXPECT_EQ(c.err, run.err) << c.arguments[0];
    }
  }
};

class CliPeiX64 : public CliPei {
 protected:
  void SetUp() override { Require(PeiX64()); }
};

TEST_F(CliPei, DetectOnTheSameBusAsTheTestImage) {
  const auto run = RunTool({"--platform", "pei", "detect", "48", "5f"});
  EXPECT_EQ(0, run.exitStatus) << run.err;
  EXPECT_EQ("", run.err);
  EXPECT_EQ(EmulatorBusScan(), run.out);
}

// A write read back within one run, a word written and read as two bytes,
// and an absent device: each answer came from the module dispatched by that
// foundation.
TEST_F(CliPei, CommandsRunThroughTheModuleThere) {
  ExpectCases(PeiIa32(),
              {
                  {{"-y", "set", "-r", "54", "10", "5a"}, 0, "Value 0x5a written, readback matched\n", ""},
                  // every run boots afresh: the EEPROMs start at zero
                  {{"get", "54", "10"}, 0, "0x00\n", ""},
                  {{"get", "31", "0"},
                   2,
                   "",
                   "smbusctl: get: read failed: EFI_DEVICE_ERROR: no device acknowledged, or the device refused\n"},
              });
}

// The same through the X64 module, and the bus scan: a 64-bit status
// reaches the tool whole, the error as an error.
TEST_F(CliPeiX64, CommandsRunThroughTheX64ModuleThere) {
  ExpectCases(PeiX64(),
              {
                  {{"detect", "48", "5f"}, 0, EmulatorBusScan(), ""},
                  {{"-y", "set", "-r", "54", "10", "5a"}, 0, "Value 0x5a written, readback matched\n", ""},
                  {{"get", "54", "10"}, 0, "0x00\n", ""},
                  {{"get", "31", "0"},
                   2,
                   "",
                   "smbusctl: get: read failed: EFI_DEVICE_ERROR: no device acknowledged, or the device refused\n"},
              });
}

TEST_F(CliPei, BootShowsTheFoundationAndTheEnabledController) {
  const auto run = RunTool({"--platform", "pei", "boot"});
  EXPECT_EQ(0, run.exitStatus) << run.err;
  for (const char* line : {"  foundation: the virtual-machine firmware's PEI core, before permanent memory\n",
                           "  locate-smbus-ppi: r 00000000\n", "  0x20: 0x00001001\n", "  0x40: 0x00000001\n"}) {
    EXPECT_NE(std::string::npos, run.out.find(line)) << line << run.out;
  }
  // I/O decoding on in the command register.
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\n  0x04: 0x[0-9a-f]{7}[13579bdf]\n"))) << run.out;
}

// --arch x64 names the PEI phase's architecture, so it belongs to --platform
// pei alone (the test image of --platform qemu is IA-32), and --arch takes
// only the two the module is built for.
TEST(CliArch, RefusedWhereItDoesNotApply) {
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const Case cases[] = {
      {{"--platform", "qemu", "--arch", "x64", "detect"},
       "smbusctl: --arch x64 applies to --platform pei only: the firmware test image is IA-32\n"},
      {{"--arch", "x64", "detect"}, "smbusctl: --arch applies to the emulator only\n"},
      {{"--platform", "pei", "--arch", "arm", "detect"}, "smbusctl: --arch 'arm' is not one of ia32, x64\n"},
  };
  for (const auto& c : cases) {
    const auto run = RunTool(c.arguments);
    EXPECT_NE(0, run.exitStatus) << c.arguments[1];
    EXPECT_EQ(c.err, run.err.substr(0, c.err.size())) << run.err;
    EXPECT_EQ("", run.out);
  }
}

TEST_F(CliPei, PermanentMemoryIsTheFoundationsOwn) {
  const auto run = RunTool({"--platform", "pei", "--after-memory", "get", "50"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(0u, run.err.find("smbusctl: --after-memory does not apply to --platform pei")) << run.err;
}

}  // namespace

namespace {

// An emulator that counts its starts in a file and then is the real one.
struct CountingEmulator {
  smbus::test::TempFile counter{""};
  smbus::test::TempFile wrapper{"#!/bin/sh\necho boot >> '" + counter.Path() + "'\nexec qemu-system-i386 \"$@\"\n"};
  CountingEmulator() { wrapper.MakeExecutable(); }
  std::size_t Boots() const {
    std::ifstream in(counter.Path());
    std::size_t boots = 0;
    for (std::string line; std::getline(in, line);) {
      boots += line == "boot" ? 1 : 0;
    }
    return boots;
  }
};

}  // namespace

// A script on the emulator is one boot: the write of one line is what the
// next line reads. A masked write's planned write needs the answer of its
// read, and takes a boot of its own.
TEST_F(CliQemu, AScriptIsOneBoot) {
  const struct {
    std::string script;
    std::size_t boots;
    std::string out;
  } cases[] = {
      {"get 54 10\nset -y 54 10 5a\nget 54 10 # the write above\ndetect -l\n", 1,
       "0x00\n0x5a\ni2c-0\tsmbus     \tthe SMBus PEI module's SMBus PPI on the firmware test image under the "
       "emulator's q35 machine\tSMBus adapter\n"},
      {"set -y 54 11 a5\nset -y -m 0f 54 11 03\n", 2,
       "Old value 0xa5, mask 0x0f: writing 0xa3\nValue 0xa3 written, readback matched\n"},
      {"detect -l\n", 0,
       "i2c-0\tsmbus     \tthe SMBus PEI module's SMBus PPI on the firmware test image under the emulator's q35 "
       "machine\tSMBus adapter\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const CountingEmulator emulator;
    const auto run = RunTool({"--platform", "qemu", "--qemu", emulator.wrapper.Path(), "--script", "-"}, c.script);
    EXPECT_EQ(0, run.exitStatus) << run.err;
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(c.boots, emulator.Boots());
  }
  // The first failure stops the printing, with its status.
  const CountingEmulator emulator;
  const auto failed = RunTool({"--platform", "qemu", "--qemu", emulator.wrapper.Path(), "--script", "-"},
                              "get 54 10\nget 31 0\nget 54 10\n");
  EXPECT_EQ(2, failed.exitStatus);
  EXPECT_EQ("0x00\n", failed.out);
  EXPECT_EQ(1u, emulator.Boots());
}

TEST_F(CliPei, AScriptIsOneBootOfTheFoundation) {
  const CountingEmulator emulator;
  const auto run = RunTool({"--platform", "pei", "--qemu", emulator.wrapper.Path(), "--script", "-"},
                           "set -y 54 10 5a\nget 54 10\nget 50 2\n");
  EXPECT_EQ(0, run.exitStatus) << run.err;
  EXPECT_EQ("0x5a\n0x00\n", run.out);
  EXPECT_EQ(1u, emulator.Boots());
}
