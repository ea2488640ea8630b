// The tool as a user meets it when something is wrong: refused arguments,
// unconfirmed writes, help texts, and the platform missing. Each case runs
// the built executable and checks its exit status and whole streams.
#include <gtest/gtest.h>

#include "tests/tool/ToolRunner.h"

namespace {

using smbus::test::RunTool;

TEST(CliErrors, RefusedArgumentsGiveReasonAndUsageBeforeTheBus) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"--trace", "get", "0x78"},
       "smbusctl: ADDR 0x78 out of range (0x08-0x77)\nusage: smbusctl [OPTIONS] get ADDR [CMD [MODE]]\n"},
      {{"--trace", "get", "44", "1g"},
       "smbusctl: CMD '1g' is not a hex number\nusage: smbusctl [OPTIONS] get ADDR [CMD [MODE]]\n"},
      {{"--trace", "set", "44", "0", "1ff"},
       "smbusctl: VALUE 1ff out of range (0x00-0xff)\n"
       "usage: smbusctl [OPTIONS] set [-y] [-r] [-m MASK] ADDR CMD [VALUE...] [MODE]\n"},
      {{"--trace", "dump", "44", "x"},
       "smbusctl: MODE 'x' is not one of b, w, W, c, s (p appended for PEC)\n"
       "usage: smbusctl [OPTIONS] dump [-r FIRST-LAST] ADDR [MODE]\n"},
      {{"--trace", "call", "44", "60"},
       "smbusctl: WORD missing\nusage: smbusctl [OPTIONS] call [-y] ADDR CMD WORD [w|wp]\n"},
      {{"--trace", "detect", "10"},
       "smbusctl: FIRST given without LAST\nusage: smbusctl [OPTIONS] detect [-q|-r] [FIRST LAST] | detect -F | "
       "detect -l\n"},
      {{"--trace", "spd", "58"},
       "smbusctl: ADDR 0x58 out of range (0x50-0x57)\nusage: smbusctl [OPTIONS] spd [-b] [ADDR...] | spd --from "
       "FILE\n"},
      // Options the platform checks: still before the module is dispatched.
      {{"--trace", "--fault", "lightning", "get", "44", "0"},
       "smbusctl: --fault: unknown fault 'lightning' (bus-error, nack, hang, in-use, busy, bad-pec, no-byte-done, "
       "endless-block, late-device-error)\nusage: smbusctl [OPTIONS] get ADDR [CMD [MODE]]\n"},
      {{"--trace", "--fault", "nack@2,", "get", "44", "0"},
       "smbusctl: --fault: fault 'nack@2,': empty option (a ',' with nothing after it)\n"
       "usage: smbusctl [OPTIONS] get ADDR [CMD [MODE]]\n"},
      {{"--trace", "--eeprom", "0x52=/nonexistent/spd.bin", "get", "52"},
       "smbusctl: --eeprom: cannot read /nonexistent/spd.bin: No such file or directory\n"
       "usage: smbusctl [OPTIONS] get ADDR [CMD [MODE]]\n"},
  };
  for (const auto& c : cases) {
    const auto run = RunTool(c.args);
    EXPECT_EQ(1, run.exitStatus) << c.err;
    EXPECT_EQ(c.err, run.err);
    // --trace was given: an empty standard output means no port was touched.
    EXPECT_EQ("", run.out) << c.err;
  }
}

TEST(CliErrors, NoCommandShowsTheToolsUsage) {
  const auto run = RunTool({});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(
      "smbusctl: no command given\n"
      "usage: smbusctl [OPTIONS] COMMAND [ARGS]\n"
      "       smbusctl [OPTIONS] detect [-q|-r] [FIRST LAST] | detect -F | detect -l\n"
      "       smbusctl [OPTIONS] get ADDR [CMD [MODE]]\n"
      "       smbusctl [OPTIONS] set [-y] [-r] [-m MASK] ADDR CMD [VALUE...] [MODE]\n"
      "       smbusctl [OPTIONS] call [-y] ADDR CMD WORD [w|wp]\n"
      "       smbusctl [OPTIONS] dump [-r FIRST-LAST] ADDR [MODE]\n"
      "       smbusctl [OPTIONS] spd [-b] [ADDR...] | spd --from FILE\n"
      "       smbusctl [OPTIONS] boot\n"
      "       smbusctl [OPTIONS] --script FILE [--keep-going]\n",
      run.err);
}

TEST(CliErrors, HelpForEveryCommand) {
  for (const char* command : {"detect", "get", "set", "call", "dump", "spd", "boot"}) {
    const auto run = RunTool({command, "--help"});
    EXPECT_EQ(0, run.exitStatus) << command;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: help must open with the command's own usage line.
    EXPECT_EQ(0u, run.out.rfind(std::string("usage: smbusctl [OPTIONS] ") + command, 0)) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Exit status:")) << command;
    EXPECT_EQ("", run.err);
  }
  // Help that was asked for goes to standard output with status 0, whereas the missing command
  // above gives its usage on standard error with status 1.
  const auto tool = RunTool({"-h"});
  EXPECT_EQ(0, tool.exitStatus);
  EXPECT_NE(std::string::npos, tool.out.find("smbusctl COMMAND --help describes one command."));
}

TEST(CliErrors, RiskyWritesAskFirst) {
  // Shared by the declined and the confirmed runs below, which write the same byte to the same
  // address. It ends without a newline, so whatever the tool says next follows on the same line.
  const std::string prompt =
      "WARNING! This program can confuse your SMBus, cause data loss and worse!\n"
      "Address 0x50 is in the EEPROM range: a write can change a memory module's\n"
      "serial-presence-detect data for good.\n"
      "I will write to chip address 0x50, data address 0x10, data 0x5a, mode byte data.\n"
      "Continue? [y/N] ";
  // Refused (or no answer at all): nothing runs, not even the module's start.
  for (const char* answer : {"n\n", "", "maybe\n"}) {
    // Only a yes lets the write go on: a plain n, the end of input and an unknown word all count
    // as no. With --trace given, the empty standard output shows that no port was accessed.
    const auto run = RunTool({"--trace", "set", "50", "10", "5a"}, answer);
    EXPECT_EQ(1, run.exitStatus) << answer;
    EXPECT_EQ(prompt + "Aborting on user request.\n", run.err);
    EXPECT_EQ("", run.out);
  }
  // No VALUE is given, so the summary has no data part and the mode is a plain byte. The address
  // alone selects the page warning in place of the EEPROM one.
  const auto page = RunTool({"set", "0x37", "0"}, "n\n");
  EXPECT_EQ(1, page.exitStatus);
  EXPECT_EQ(
      "WARNING! This program can confuse your SMBus, cause data loss and worse!\n"
      "Address 0x37 is an SPD page-select address: a write switches every memory\n"
      "module's SPD EEPROM to page 1.\n"
      "I will write to chip address 0x37, data address 0x00, mode byte.\n"
      "Continue? [y/N] Aborting on user request.\n",
      page.err);

  const auto yes = RunTool({"set", "-r", "50", "10", "5a"}, "y\n");
  EXPECT_EQ(0, yes.exitStatus) << yes.err;
  // The prompt is all there is on standard error; the result goes to standard output, so the two
  // can be separated.
  EXPECT_EQ(prompt, yes.err);
  EXPECT_EQ("Value 0x5a written, readback matched\n", yes.out);

  // The -y option drops the warning along with the question, so standard error is empty and no
  // answer has to be supplied.
  const auto flag = RunTool({"set", "-y", "-r", "50", "10", "5a"});
  EXPECT_EQ(0, flag.exitStatus);
  EXPECT_EQ("", flag.err);
  EXPECT_EQ("Value 0x5a written, readback matched\n", flag.out);

  // A process call writes too.
  const auto call = RunTool({"call", "51", "0", "1234", "wp"}, "n\n");
  // The word 1234 is shown as one 16-bit value, and the p of wp appears in the summary as PEC.
  EXPECT_EQ(1, call.exitStatus);
  EXPECT_EQ(
      "WARNING! This program can confuse your SMBus, cause data loss and worse!\n"
      "Address 0x51 is in the EEPROM range: a write can change a memory module's\n"
      "serial-presence-detect data for good.\n"
      "I will write to chip address 0x51, data address 0x00, data 0x1234, mode process call with PEC.\n"
      "Continue? [y/N] Aborting on user request.\n",
      call.err);

  // Other addresses are written without a question.
  const auto target = RunTool({"set", "44", "10", "5a"});
  // Without -r there is no readback to report, so a successful write is silent on both streams.
  EXPECT_EQ(0, target.exitStatus);
  EXPECT_EQ("", target.err);
  EXPECT_EQ("", target.out);
}

TEST(CliErrors, EmulatorMissing) {
  // An emulator named with --qemu is the user's: no advice to install one,
  // and no part of the grid before the error.
  const auto run = RunTool({"--platform", "qemu", "--qemu", "/nonexistent/qemu-system-i386", "detect"});
  // Status 3 sets a platform that cannot start apart from the refused arguments and declined
  // writes, which give 1.
  EXPECT_EQ(3, run.exitStatus);
  EXPECT_EQ("smbusctl: detect: --qemu /nonexistent/qemu-system-i386 is not an executable file\n", run.err);
  EXPECT_EQ("", run.out);
  // A bare name is looked up on PATH, while the one with slashes above is taken as a file, hence
  // the two different messages.
  const auto path = RunTool({"--platform", "qemu", "--qemu", "no-such-emulator-here", "get", "50"});
  EXPECT_EQ(3, path.exitStatus);
  EXPECT_EQ("smbusctl: get: --qemu no-such-emulator-here: no such program on PATH\n", path.err);
  // The default emulator missing from PATH: how to install it.
  const auto absent = RunTool({"--platform", "qemu", "dump", "50"}, "", {"PATH=/nonexistent"});
  // The third argument of RunTool sets the environment; pointing PATH at a missing directory makes
  // the result the same whether or not the machine has the emulator installed.
  EXPECT_EQ(3, absent.exitStatus);
  // The note on the default mode comes first, because dump settles its mode before it finds the
  // emulator missing.
  EXPECT_EQ(
      "No mode given (using byte-data access)\n"
      "smbusctl: dump: qemu-system-i386 is not installed (or not on PATH); install it with "
      "'apt-get install qemu-system-x86', or name it with --qemu PATH\n",
      absent.err);
  EXPECT_EQ("", absent.out);
}

}  // namespace
