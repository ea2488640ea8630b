// The tool against what an adversary gives it: arguments out of every range,
// files that are no EEPROM image (a directory, a FIFO, an endless device, too
// large), options for the other platform, an output that cannot be written,
// signals while the emulator runs, and an emulator whose answers make no
// sense. Each runs the built executable; the sanitizer build runs the same
// cases, so a crash or an undefined operation in any of them fails there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/tool/ToolRunner.h"

namespace {

using smbus::test::RunTool;
using smbus::test::Stdout;
using smbus::test::TempFile;

namespace fs = std::filesystem;

// A directory with the hostile files in it.
class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(anchor_.Dir());
    fs::create_directory(dir_ / "dir");
    ASSERT_EQ(0, mkfifo((dir_ / "fifo").c_str(), 0600));
    std::ofstream(dir_ / "big.bin", std::ios::binary) << std::string(513, '\x5a');
    const std::ofstream empty(dir_ / "empty.bin", std::ios::binary);
    std::ofstream(dir_ / "ok.bin", std::ios::binary) << "abc";
    std::ofstream(dir_ / "garbage.txt") << "hello\nworld\n";
    std::ofstream(dir_ / "unread.txt") << "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
                                          "00: 23 11 0c 02 XX 21 00 08 00 60 00 03 01 03 00 00\n";
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  TempFile anchor_{""};
  fs::path dir_;
};

TEST_F(Hostile, RefusedBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const std::string huge(100000, '5');
  const Case cases[] = {
      // The reserved addresses only with -a.
      {{"detect", "0", "7f"}, "FIRST 0x00 out of range (0x08-0x77)"},
      {{"detect", "8", "78"}, "LAST 0x78 out of range (0x08-0x77)"},
      // Numbers checked after scaling, none wrapping.
      {{"--bus-clock", "18446744073710M", "detect"}, "--bus-clock 18446744073710M out of range (10000-1000000)"},
      {{"--bus-clock", "4294967296", "detect"}, "--bus-clock 4294967296 out of range (10000-1000000)"},
      {{"--bus-clock", "99999999999999999999999k", "detect"},
       "--bus-clock 99999999999999999999999k out of range (10000-1000000)"},
      {{"--bus-clock", "k", "detect"}, "--bus-clock 'k' is not a decimal number"},
      {{"--resolution", "-1", "detect"}, "--resolution '-1' is not a decimal number"},
      {{"get", "12345"}, "ADDR 0x12345 out of range (0x08-0x77)"},
      {{"get", "123456789abcdef"}, "ADDR 123456789abcdef out of range (0x08-0x77)"},
      {{"get", huge}, "ADDR " + huge + " out of range (0x08-0x77)"},
      {{"get", "\xff\xfe"}, "ADDR '\xff\xfe' is not a hex number"},
      {{"get", "--", "-5"}, "ADDR '-5' is not a hex number"},
      // Files that are no EEPROM image.
      {{"--eeprom", "52=" + Path("dir"), "get", "52"},
       "--eeprom: " + Path("dir") + " is a directory, not a regular file"},
      {{"--eeprom", "52=" + Path("fifo"), "get", "52"}, "--eeprom: " + Path("fifo") + " is a FIFO, not a regular file"},
      {{"--eeprom", "52=/dev/zero", "get", "52"}, "--eeprom: /dev/zero is a character device, not a regular file"},
      {{"--eeprom", "52=" + Path("big.bin"), "get", "52"},
       "--eeprom: " + Path("big.bin") + " holds 513 bytes, more than 512"},
      {{"--eeprom", "52=" + Path("empty.bin"), "get", "52"},
       "--eeprom: " + Path("empty.bin") + " is empty; an EEPROM takes 1 to 512 bytes"},
      {{"--eeprom", "52=", "get", "52"}, "--eeprom '52=' is not ADDR=FILE"},
      {{"--eeprom", "zz=" + Path("ok.bin"), "get", "52"}, "--eeprom ADDR 'zz' is not a hex number"},
      {{"--ddr3", "58", "spd"}, "--ddr3 0x58 out of range (0x50-0x57)"},
      // Options of the other platform, both ways.
      {{"--platform", "sim", "--qemu", "/bin/false", "detect"}, "--qemu applies to the emulator only"},
      {{"--image", Path("ok.bin"), "get", "50"}, "--image applies to the emulator only"},
      {{"--qemu-timeout", "5", "get", "50"}, "--qemu-timeout applies to the emulator only"},
      {{"--platform", "qemu", "--eeprom", "52=" + Path("ok.bin"), "get", "52"},
       "--eeprom applies to the simulated platform only"},
      {{"--platform", "qemu", "--ddr3", "52", "spd"}, "--ddr3 applies to the simulated platform only"},
      // The new commands' arguments.
      {{"dump", "-r", "20-10", "50"}, "LAST 0x10 out of range (0x20-0xff)"},
      {{"dump", "-r", "1-f", "50", "W"}, "mode W reads whole words: FIRST must be even and LAST odd"},
      {{"dump", "-r", "0-100", "50"}, "LAST 0x100 out of range (0x00-0xff)"},
      {{"dump", "-r", "10", "50"}, "-r '10' is not FIRST-LAST"},
      {{"set", "-m", "0", "44", "10", "5a"}, "-m 0x0000 out of range (0x0001-0xffff)"},
      {{"set", "-m", "1ff", "44", "10", "5a"}, "-m 0x01ff out of range for mode b (0x01-0xff)"},
      {{"set", "-m", "f", "44", "80", "1", "2", "s"}, "-m needs mode b or w"},
      {{"set", "44", "10", "W"}, "MODE 'W' is not one of c, b, w, s (p appended for PEC)"},
      {{"detect", "-F", "10", "20"}, "-F lists the operations; it takes no -q, -r, FIRST or LAST"},
      {{"get", "-F", "50"}, "option -F applies to detect only"},
      {{"get", "-m", "1", "50"}, "option -m applies to set only"},
      {{"spd", "--from", Path("dir")}, "--from: " + Path("dir") + " is a directory, not a regular file"},
      {{"spd", "--from", Path("garbage.txt")},
       "--from: " + Path("garbage.txt") + ": no dump rows (\"00: 23 11 0c ...\") in it"},
      {{"spd", "--from", Path("unread.txt")},
       "--from: " + Path("unread.txt") + ": line 2: byte 0x004 was not read (XX)"},
      {{"spd", "--from", Path("ok.bin"), "50"}, "--from decodes a file; it takes no ADDR and no -b"},
      {{"get", "--from", Path("ok.bin"), "50"}, "option --from applies to spd only"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.begin(), "--trace");
    const auto run = RunTool(args);
    EXPECT_EQ(1, run.exitStatus) << c.reason;
    const auto newline = run.err.find('\n');
    EXPECT_EQ("smbusctl: " + c.reason, run.err.substr(0, newline));
    EXPECT_EQ(0u, run.err.find("usage: ", newline + 1) - newline - 1) << run.err;
    // --trace was given: an empty standard output means nothing ran.
    EXPECT_EQ("", run.out) << c.reason;
  }
}

TEST(CliOutput, AWriteErrorIsAFailureWithItsReason) {
  struct Case {
    std::vector<std::string> args;
    Stdout output;
    int exit;
    const char* err;
  };
  const Case cases[] = {
      {{"spd"}, Stdout::Full, 4, "smbusctl: cannot write standard output: No space left on device\n"},
      {{"--help"}, Stdout::Full, 4, "smbusctl: cannot write standard output: No space left on device\n"},
      {{"get", "50", "0"}, Stdout::Closed, 4, "smbusctl: cannot write standard output: Bad file descriptor\n"},
      {{"detect"}, Stdout::BrokenPipeNoSig, 4, "smbusctl: cannot write standard output: Broken pipe\n"},
      // With SIGPIPE at its default the signal ends the tool, as any filter.
      {{"detect"}, Stdout::BrokenPipe, 128 + SIGPIPE, ""},
  };
  for (const auto& c : cases) {
    const auto run = RunTool(c.args, "", {}, c.output);
    EXPECT_EQ(c.exit, run.exitStatus) << c.args[0];
    EXPECT_EQ(c.err, run.err);
  }
}

// A stand-in for the emulator: a shell script.
class FakeEmulator {
 public:
  explicit FakeEmulator(const std::string& body) : script_("#!/bin/sh\n" + body) { script_.MakeExecutable(); }
  const std::string& Path() const { return script_.Path(); }

 private:
  TempFile script_;
};

// Writes `console` where the tool reads the debug console, says `stderr`,
// and exits with `status`.
std::string ConsoleScript(const std::string& console, const std::string& stderrText, int status) {
  return "while [ $# -gt 0 ]; do\n"
         "  if [ \"$1\" = -debugcon ]; then out=\"${2#file:}\"; fi\n"
         "  shift\n"
         "done\n"
         "printf '" +
         console + "' > \"$out\"\n" + (stderrText.empty() ? "" : "echo '" + stderrText + "' >&2\n") + "exit " +
         std::to_string(status) + "\n";
}

TEST(CliEmulatorAnswers, NothingThrownReachesTerminate) {
  // A word read answered with one byte: the command's own check of the word
  // throws, and the top of the tool reports it.
  const FakeEmulator emulator(ConsoleScript("# start\\nr 00000000 2 5a\\nend\\n", "", 1));
  const TempFile image("not an image");
  const auto run =
      RunTool({"--platform", "qemu", "--qemu", emulator.Path(), "--image", image.Path(), "get", "44", "10", "w"});
  EXPECT_EQ(3, run.exitStatus) << run.err;
  EXPECT_EQ(0u, run.err.find("smbusctl: get: internal error: ")) << run.err;
}

TEST(CliEmulatorAnswers, TheEmulatorsLastWordsStandApart) {
  const FakeEmulator emulator(ConsoleScript("", "fake: cannot load the image", 1));
  const TempFile image("not an image");
  const auto run =
      RunTool({"--platform", "qemu", "--qemu", emulator.Path(), "--image", image.Path(), "get", "44", "10"});
  EXPECT_EQ(3, run.exitStatus);
  EXPECT_EQ(
      "smbusctl: get: the firmware test image stopped after 0 of 1 requests without its end line (emulator exit "
      "status 1); the emulator's last output:\n  fake: cannot load the image\n",
      run.err);
  EXPECT_EQ("", run.out);
}

TEST(CliSignals, TheTemporaryDirectoryGoesWithTheTool) {
  // An emulator that never ends; the tool is signalled while it waits.
  const FakeEmulator emulator("exec sleep 30\n");
  const TempFile image("not an image");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const TempFile anchor("");
    const fs::path tmp = fs::path(anchor.Dir()) / "tmp";
    fs::create_directory(tmp);
    const pid_t pid =
        smbus::test::StartTool({"--platform", "qemu", "--qemu", emulator.Path(), "--image", image.Path(), "detect"},
                               {"TMPDIR=" + tmp.string()});
    // Until the tool has made its directory and written the script.
    bool started = false;
    for (int i = 0; i < 500 && !started; ++i) {
      for (const auto& entry : fs::directory_iterator(tmp)) {
        started = started || fs::exists(entry.path() / "script.txt");
      }
      if (!started) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    ASSERT_TRUE(started);
    kill(pid, signal);
    EXPECT_EQ(128 + signal, smbus::test::WaitTool(pid)) << signal;
    EXPECT_TRUE(fs::is_empty(tmp)) << "signal " << signal << " left " << fs::directory_iterator(tmp)->path();
  }
}

}  // namespace
