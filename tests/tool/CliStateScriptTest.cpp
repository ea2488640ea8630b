// The tool across runs and within one: --state keeps the simulated bus's
// devices between separate runs (and refuses every file that is not its own
// bus's state, leaving it untouched), two runs racing on one file take turns,
// --script runs many commands on one start of the platform, and the messages
// a user of the common I2C tools meets first say what went wrong.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/tool/ToolRunner.h"

namespace {

using smbus::test::RunTool;
using smbus::test::TempFile;

namespace fs = std::filesystem;

// Reads the file as raw bytes, so two snapshots can be compared for exact equality. A file that
// cannot be opened gives an empty string, just as an empty file does, so callers that care must
// know beforehand that the file exists.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits at runs of white space and knows no quotes, so one command text can serve both as the
// arguments of a separate run and as a line of a script. "set -y 44 10 5a" gives five words, and a
// blank line gives none.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

// googletest builds a new fixture for each test, so anchor_ is created and destroyed with the
// test, and the files a test names through Path() sit beside that test's own anchor.
class StateAndScript : public ::testing::Test {
 protected:
  // Only composes a name in the anchor's directory and creates nothing, so it also serves for
  // files that the tool itself is to create.
  std::string Path(const char* name) const { return (fs::path(anchor_.Dir()) / name).string(); }
  // Kept for its directory, not its contents. Its own file lies in there too, which the racing
  // test must allow for when it lists the directory.
  TempFile anchor_{""};
};

// Each sequence of commands gives, run as separate runs on one state file,
// the output it gives run as one script on one platform; and the runs'
// outputs are what the commands did.
TEST_F(StateAndScript, SeparateRunsOnOneStateSeeOneBus) {
  struct Case {
    // Given before --state in the separate runs and before --script in the joint one, so that both
    // ways build the same bus.
    std::vector<std::string> options;
    std::vector<std::string> commands;
    std::string expected;  // the output of the whole sequence
  };
  // The expected text holds the output of the get commands alone, since a set confirmed by -y
  // prints nothing here. In the second case the write to 0x37 selects page 1, where offset 0x40
  // reads 0x85; the write to 0x36 goes back to page 0, where offset 2 reads 0x0c. In the DDR5 case
  // the last read still gives 0x00, because the write of aa before it is refused.
  const Case cases[] = {
      {{}, {"set -y 44 10 5a", "get 44 10", "set -y 44 41 beef w", "get 44 41 w"}, "0x5a\n0xbeef\n"},
      // The SPD page selected by one run is the page the next one reads.
      {{}, {"set -y 37 0", "get 51 40", "set -y 36 0", "get 51 2"}, "0x85\n0x0c\n"},
      // An EEPROM written, the target's block register and its selected register.
      {{},
       {"set -y 50 20 a5", "get 50 20", "set -y 44 80 1 2 3 s", "get 44 80 s", "set -y 44 c5 c", "set -y 44 5 77",
        "get 44"},
       "0xa5\n0x01 0x02 0x03\n0x77\n"},
      // The DDR5 hub's page register and a protected block.
      {{"--ddr5", "52"},
       {"set -y 52 0b 3", "get 52 0b", "get 52 80", "set -y 52 0c 40", "set -y 52 0b 3", "set -y 52 80 aa",
        "get 52 80"},
       "0x03\n0x00\n0x00\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commands.front());
    const std::string state = Path("bus.state");
    // The cases share one file name, so the file of the case before must go first. Otherwise its
    // registers would carry over, and the DDR5 case would be refused because its bus has one
    // device more than the file. Removing a file that is not there is no error.
    fs::remove(state);
    std::string separate;
    int failures = 0;
    for (const auto& command : c.commands) {
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"--state", state});
      const auto words = Words(command);
      args.insert(args.end(), words.begin(), words.end());
      const auto run = RunTool(args);
      separate += run.out;
      // Failures are counted and not asserted on the spot, because the DDR5 sequence contains a
      // write that must fail, and the runs after it still have to happen.
      failures += run.exitStatus != 0 ? 1 : 0;
    }
    std::string script;
    for (const auto& command : c.commands) {
      script += command + "\n";
    }
    std::vector<std::string> args = c.options;
    // Without --keep-going the script would end at the refused write to the protected block and
    // never print the last 0x00, while the separate runs go on regardless. The "-" makes the tool
    // read the script from standard input, which is RunTool's second argument.
    args.insert(args.end(), {"--script", "-", "--keep-going"});
    const auto together = RunTool(args, script);
    // Compares standard output only. The error texts differ by design, since a script also reports
    // the number of the line that failed.
    EXPECT_EQ(together.out, separate);
    EXPECT_EQ(c.expected, separate);
    // The protected block's write is the one failure of the DDR5 sequence.
    EXPECT_EQ(c.options.empty() ? 0 : 1, failures);
  }
}

// The control for the test above: the same write and read without --state. The 5a is gone in the
// second run and the register reads its starting value, so it is the state file that carries
// values across runs.
TEST_F(StateAndScript, WithoutStateEachRunStartsAfresh) {
  ASSERT_EQ(0, RunTool({"set", "-y", "44", "10", "5a"}).exitStatus);
  EXPECT_EQ("0x00\n", RunTool({"get", "44", "10"}).out);
}

// Each damaged file is made from text the tool itself wrote, with one thing changed, so that one
// check alone can be the reason for the refusal. The expected reasons name the check, which shows
// that the file was not turned down for something else.
TEST_F(StateAndScript, AStateFileThatIsNotThisBussIsRefusedAndLeftAlone) {
  const std::string saved = Path("saved.state");
  ASSERT_EQ(0, RunTool({"--state", saved, "--ddr5", "53", "set", "-y", "44", "10", "5a"}).exitStatus);
  const std::string good = ReadAll(saved);
  const std::string plain = Path("plain.state");
  // A run that only reads writes a state file as well, which gives the text of the default bus
  // with no options.
  ASSERT_EQ(0, RunTool({"--state", plain, "get", "44", "10"}).exitStatus);
  const std::string plainText = ReadAll(plain);
  // Returns the path so that the table below can create a file and name it in one expression. The
  // temporary stream is destroyed at the end of its statement, so the bytes are flushed and the
  // file closed before the path is handed out.
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  };
  fs::create_directory(Path("dir"));
  // No one ever writes to this FIFO, so a tool that simply opened it for reading would block and
  // hang the test instead of failing it.
  ASSERT_EQ(0, ::mkfifo(Path("fifo").c_str(), 0600));
  // Reading through this link would never reach an end, so the tool has to look at the kind of
  // file before it reads.
  fs::create_symlink("/dev/zero", Path("zero"));
  // The target is a valid state file, and its case gives the matching --ddr5 option, so being a
  // link is the only ground for refusing it.
  fs::create_symlink(saved, Path("link"));
  std::string wrongSize = plainText;
  // The 17 characters replaced are the 15 of the label and the two hex digits of its one byte;
  // four digits make it two bytes. If the tool's format changes and the label is not found,
  // replace throws std::out_of_range, so the test fails loudly and does not go on with an
  // undamaged file.
  wrongSize.replace(wrongSize.find("  selected 000 "), 17, "  selected 000 0000");
  std::string badSelected = plainText;
  // 0x40 is the first value past the largest allowed, 0x3f, so this tests the edge of the range.
  badSelected.replace(badSelected.find("  selected 000 00"), 17, "  selected 000 40");
  std::string missingField = plainText;
  // One character more than in the replacements above, so that the newline goes too and no blank
  // line stays behind to be refused in its place.
  missingField.erase(missingField.find("  selected 000 00\n"), 18);
  std::string wrongKind = plainText;
  wrongKind.replace(wrongKind.find("0x50 spd-eeprom-512"), 19, "0x50 spd-eeprom-256");
  std::string otherPlatform = plainText;
  otherPlatform.replace(otherPlatform.find("platform sim"), 12, "platform pei");
  std::string hubTwoByte = good;
  // MR11 is register 11: the 23rd and 24th hex digits of the first registers line.
  const std::size_t registers = hubTwoByte.find("  registers 000 ") + 16;
  // Overwriting two digits in place keeps the length of the line, so the text still parses and the
  // refusal comes from the value of the register.
  hubTwoByte.replace(registers + 22, 2, "08");
  struct Case {
    std::string file;
    // For files made from good or plainText these match the bus the text was saved from, except in
    // the two cases that are about a different bus.
    std::vector<std::string> options;
    // Only the start of the message after "smbusctl: --state: ". The "half" and "noend" cases stop
    // before the line number, which depends on where the cut falls.
    std::string reason;
  };
  // The calls to write run while the array is being built, so all the files exist before the loop
  // starts. The "huge" file has 300 * 1024 = 307200 bytes, above the limit of 262144, which is 256
  // * 1024.
  const Case cases[] = {
      {Path("dir"), {}, Path("dir") + " is a directory, not a regular file"},
      {Path("fifo"), {}, Path("fifo") + " is a FIFO, not a regular file"},
      {Path("zero"), {}, Path("zero") + " is a symbolic link; name the state file itself"},
      {Path("link"), {"--ddr5", "53"}, Path("link") + " is a symbolic link; name the state file itself"},
      {write("empty", ""), {}, Path("empty") + ": empty; not a smbusctl state file"},
      {write("foreign",
             "\x7f"
             "ELF\x01\x01\x01"),
       {},
       Path("foreign") + ": not a smbusctl state file (its first line is not 'smbusctl state 1')"},
      {write("dump", "     0  1  2  3\n00: 23 11 0c 02\n"),
       {},
       Path("dump") + ": not a smbusctl state file (its first line is not 'smbusctl state 1')"},
      {write("half", good.substr(0, good.size() / 2)), {"--ddr5", "53"}, Path("half") + ": line "},
      {write("noend", good.substr(0, good.size() - 4)), {"--ddr5", "53"}, Path("noend") + ": cut short after line "},
      {write("huge", std::string(std::size_t{300} * 1024, 'a')),
       {},
       Path("huge") + " holds 307200 bytes, more than 262144"},
      {saved,
       {},
       saved + ": it was saved from another bus: the file has a device at 0x53 (ddr5-spd-hub) that this "
               "command line's bus has not; give the --eeprom, --ddr3 and --ddr5 options it was saved with"},
      {plain,
       {"--ddr5", "52"},
       plain + ": it was saved from another bus: this command line's bus has a device at "
               "0x52 (ddr5-spd-hub) that the file has not"},
      {write("kind", wrongKind),
       {},
       Path("kind") + ": it was saved from another bus: 0x50 is spd-eeprom-256 in the file and spd-eeprom-512 on "
                      "this command line's bus"},
      {write("platform", otherPlatform),
       {},
       Path("platform") + ": it was written by the platform 'pei'; only the simulated platform (sim) keeps a state"},
      {write("size", wrongSize),
       {},
       Path("size") + ": device 0x44 (smbus-target): field 'selected' holds 2 bytes, not 1"},
      {write("selected", badSelected),
       {},
       Path("selected") + ": device 0x44 (smbus-target): field 'selected' is 0x40, more than 0x3f"},
      {write("missing", missingField), {}, Path("missing") + ": device 0x44 (smbus-target) has no field 'selected'"},
      {write("twobyte", hubTwoByte),
       {"--ddr5", "53"},
       Path("twobyte") + ": device 0x53 (ddr5-spd-hub): registers MR0, MR1 or MR11 hold what the hub cannot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::error_code ignored;
    // symlink_status does not follow links, so the links, the FIFO and the directory all count as
    // not regular and are never read here. Reading them would hang on the FIFO and never end on
    // /dev/zero.
    const bool regular = fs::is_regular_file(fs::symlink_status(c.file, ignored));
    const std::string before = regular ? ReadAll(c.file) : "";
    std::vector<std::string> args = c.options;
    // The command writes 77 to a register that holds 5a or 00 in the saved texts, so a file that
    // was accepted and saved again by mistake would differ from its snapshot.
    args.insert(args.end(), {"--state", c.file, "set", "-y", "44", "10", "77"});
    const auto run = RunTool(args);
    EXPECT_EQ(1, run.exitStatus);
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest of the text.
    EXPECT_EQ(0u, run.err.rfind("smbusctl: --state: " + c.reason, 0)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("\nusage: smbusctl [OPTIONS] set ")) << run.err;
    EXPECT_EQ("", run.out);
    if (regular) {
      EXPECT_EQ(before, ReadAll(c.file)) << "left untouched";
    }
  }
  // Covers the target of the "link" case, which the loop skips because the link itself is not a
  // regular file.
  EXPECT_EQ(good, ReadAll(saved));
  // A save that renamed a new file over the name would have replaced the link with a regular file;
  // it must still be the same link.
  EXPECT_EQ("/dev/zero", fs::read_symlink(Path("zero")).string());
  // On the emulator no state is kept: refused before anything runs.
  const auto qemu = RunTool({"--platform", "qemu", "--state", saved, "get", "50"});
  EXPECT_EQ(1, qemu.exitStatus);
  EXPECT_EQ(0u, qemu.err.rfind("smbusctl: --state applies to the simulated platform only\n", 0)) << qemu.err;
}

// Two runs that race on one state file take turns: each one's writes
// survive the other's, and the file is a state file throughout.
TEST_F(StateAndScript, TwoRunsRacingOnOneFileLoseNothing) {
  const std::string state = Path("race.state");
  // The two threads write registers 0x00 to 0x0b and 0x20 to 0x2b. The ranges must not overlap, or
  // one thread would rightly overwrite the other's value and the check below could not tell that
  // from a lost write.
  constexpr unsigned kWrites = 12;
  // Each thread gets a vector of its own, so no lock is needed in the test; the main thread looks
  // at them only after both joins.
  auto hammer = [&](unsigned firstRegister, std::vector<int>* statuses) {
    for (unsigned i = 0; i < kWrites; ++i) {
      char reg[8];
      char value[8];
      std::snprintf(reg, sizeof reg, "%x", firstRegister + i);
      // The value is 0x80 plus the register, so it differs for each register and is never the 0x00
      // an unwritten register reads.
      std::snprintf(value, sizeof value, "%x", 0x80 + firstRegister + i);
      // Each call is a full load, change and save of the whole file. If one run loaded before the
      // other saved and then saved after it, the other's write would vanish.
      statuses->push_back(RunTool({"--state", state, "set", "-y", "44", reg, value}).exitStatus);
    }
  };
  std::vector<int> first;
  std::vector<int> second;
  std::thread one(hammer, 0x00, &first);
  std::thread two(hammer, 0x20, &second);
  one.join();
  two.join();
  EXPECT_EQ(std::vector<int>(kWrites, 0), first);
  EXPECT_EQ(std::vector<int>(kWrites, 0), second);
  std::string script;
  std::string expected;
  for (const unsigned base : {0x00u, 0x20u}) {
    // Builds the read-back script and its expected output side by side. For base 0x20 and i = 3
    // the line is "get 44 23" and the answer 0xa3.
    for (unsigned i = 0; i < kWrites; ++i) {
      char line[32];
      std::snprintf(line, sizeof line, "get 44 %x\n", base + i);
      script += line;
      std::snprintf(line, sizeof line, "0x%02x\n", 0x80 + base + i);
      expected += line;
    }
  }
  // One script run reads all 24 registers from a single load of the final file.
  const auto check = RunTool({"--state", state, "--script", "-"}, script);
  EXPECT_EQ(0, check.exitStatus) << check.err;
  EXPECT_EQ(expected, check.out);
  // No temporary file is left beside it.
  for (const auto& entry : fs::directory_iterator(anchor_.Dir())) {
    const std::string name = entry.path().filename().string();
    // The lock file may stay after the runs, and the anchor's own file was there from the start;
    // any other name is something a run left behind.
    EXPECT_TRUE(name == "race.state" || name == "race.state.lock" || entry.path() == anchor_.Path()) << name;
  }
}

TEST_F(StateAndScript, ScriptsRunLineByLineAndStopAtTheFirstFailure) {
  struct Case {
    std::vector<std::string> options;
    std::string script;
    int status;
    std::string out;
    std::string err;
  };
  const std::string setUsage = "usage: smbusctl [OPTIONS] set [-y] [-r] [-m MASK] ADDR CMD [VALUE...] [MODE]\n";
  const std::string getUsage = "usage: smbusctl [OPTIONS] get ADDR [CMD [MODE]]\n";
  const std::string nack = "EFI_DEVICE_ERROR: no device acknowledged, or the device refused";
  // In this table status 1 means the script was refused before any line ran, so the output is
  // empty, and status 2 means a line failed on the bus, so the output of the lines that worked is
  // still there. The NUL case passes its length, 10 + 1 + 10 = 21, because a std::string built
  // from the bare literal would end at the NUL.
  const Case cases[] = {
      {{},
       "# a comment\n\nset -y 44 10 5a   # and another\n  get 44 10\t\ndetect -l\n",
       0,
       "0x5a\ni2c-0\tsmbus     \tthe SMBus PEI module's SMBus PPI on the simulated platform\tSMBus adapter\n",
       ""},
      // The first failure ends the run with its status; the line after it does not run.
      {{},
       "get 44 10\nget 33 1\nget 44 10\n",
       2,
       "0x00\n",
       "smbusctl: get: read failed: " + nack + "\nsmbusctl: --script -: line 2 failed (exit status 2)\n"},
      // --keep-going runs on; the status is still the first failure's.
      {{"--keep-going"},
       "get 33 1\nset -y 44 10 1 -r\nget 44 10\n",
       2,
       "Value 0x01 written, readback matched\n0x01\n",
       "smbusctl: get: read failed: " + nack + "\nsmbusctl: --script -: line 1 failed (exit status 2)\n"},
      // A bad line anywhere: nothing runs, not even the lines before it.
      {{},
       "set -y 44 10 5a\nget 44\nget 44 1 1 1 1\n",
       1,
       "",
       "smbusctl: --script -: line 3: too many arguments\n" + getUsage},
      {{},
       "get 44 10\nset 50 1 1\n",
       1,
       "",
       "smbusctl: --script -: line 2: a write to 0x50 asks for confirmation, which a script cannot give; add -y\n" +
           setUsage},
      // -y before --script confirms every line.
      {{"-y"}, "set 50 1 1\nget 50 1\n", 0, "0x01\n", ""},
      {{},
       "--fault nack get 44 10\n",
       1,
       "",
       "smbusctl: --script -: line 1: --fault applies to the whole script; give it before --script\n"},
      {{},
       "get 44 10\n--script x\n",
       1,
       "",
       "smbusctl: --script -: line 2: --script applies to the whole script; give it before --script\n"},
      {{}, "frobnicate 1\n", 1, "", "smbusctl: --script -: line 1: unknown command 'frobnicate'\n"},
      {{},
       "get 44 10\n-V\n",
       1,
       "",
       "smbusctl: --script -: line 2: --version applies to the whole script; give it before --script\n"},
      {{},
       std::string("get 44 10\n\0get 44 10\n", 21),
       1,
       "",
       "smbusctl: --script -: line 2: a NUL byte; a script is text\n"},
      // The run's own options reach every line.
      {{"--fault", "nack,addr=0x44"},
       "get 50 2\nget 44 10\n",
       2,
       "0x0c\n",
       "smbusctl: get: read failed: " + nack + "\nsmbusctl: --script -: line 2 failed (exit status 2)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<std::string> args = c.options;
    // --script comes last, since options for the whole run must stand before it.
    args.insert(args.end(), {"--script", "-"});
    const auto run = RunTool(args, c.script);
    EXPECT_EQ(c.status, run.exitStatus);
    EXPECT_EQ(c.out, run.out);
    // A refusal expected without its usage text is compared by its start only, so whatever follows
    // it is left open. The other rows compare all of standard error, which also proves that a
    // successful script writes nothing there.
    if (c.status == 1 && c.err.find("usage:") == std::string::npos) {
      EXPECT_EQ(0u, run.err.rfind(c.err, 0)) << run.err;
    } else {
      EXPECT_EQ(c.err, run.err);
    }
  }
}

TEST_F(StateAndScript, ScriptFilesAreHeldToTheFileChecks) {
  fs::create_directory(Path("dir"));
  ASSERT_EQ(0, ::mkfifo(Path("fifo").c_str(), 0600));
  // One byte over the limit of 1048576. Filled with '#', the file would otherwise be a single long
  // comment, so its size is the only thing to refuse.
  std::ofstream(Path("big"), std::ios::binary) << std::string((1 << 20) + 1, '#');
  std::ofstream(Path("ok")) << "get 44 10\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--script", Path("dir")}, 1, "smbusctl: --script: " + Path("dir") + " is a directory, not a regular file\n"},
      {{"--script", Path("fifo")}, 1, "smbusctl: --script: " + Path("fifo") + " is a FIFO, not a regular file\n"},
      {{"--script", "/dev/zero"}, 1, "smbusctl: --script: /dev/zero is a character device, not a regular file\n"},
      {{"--script", Path("big")},
       1,
       "smbusctl: --script: " + Path("big") + " holds 1048577 bytes, more than 1048576\n"},
      {{"--script", "/nonexistent"}, 1, "smbusctl: --script: cannot read /nonexistent: No such file or directory\n"},
      {{"--script", Path("ok"), "get", "44"},
       1,
       "smbusctl: --script runs the commands of its file; give no command ('get')\n"},
      {{"--keep-going", "get", "44", "10"}, 1, "smbusctl: --keep-going applies to --script only\n"},
      {{"--script", Path("ok"), "--script", Path("ok")}, 1, "smbusctl: --script given twice\n"},
      {{"--script", Path("ok")}, 0, ""},
  };
  for (const auto& c : cases) {
    // Uses the second argument too, so each row needs at least two; at() throws if a new row has
    // fewer.
    SCOPED_TRACE(c.args.front() + " " + c.args.at(1));
    const auto run = RunTool(c.args);
    EXPECT_EQ(c.status, run.exitStatus);
    EXPECT_EQ(0u, run.err.rfind(c.err, 0)) << run.err;
  }
}

// A script with --state: one load before the first line, one save after the
// last, the failed line's effects included.
TEST_F(StateAndScript, AScriptOnAStateFileLoadsOnceAndSavesOnce) {
  const std::string state = Path("script.state");
  const auto run = RunTool({"--state", state, "--script", "-"}, "set -y 44 10 5a\nget 33 1\nset -y 44 11 5b\n");
  EXPECT_EQ(2, run.exitStatus);
  // 0x5a shows that the write before the failure was saved although the run ended with status 2,
  // and 0x00 shows that the write after it was not made.
  EXPECT_EQ("0x5a\n0x00\n", RunTool({"--state", state, "--script", "-"}, "get 44 10\nget 44 11\n").out);
}

TEST_F(StateAndScript, MessagesForTheHabitsOfTheCommonTools) {
  std::ofstream(Path("zeros.bin"), std::ios::binary) << std::string(256, '\0');
  std::ofstream(Path("ones.bin"), std::ios::binary) << std::string(256, '\xff');
  // The bus-number rows have one operand more than the command needs, as users of tools with a bus
  // argument would type them. The long set row gives the values 1 to 0x21, which are 33 and so one
  // over the limit for a block; its first operand, 44, is a valid address and must not be reported
  // as a bus number.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // the start of standard error
  } cases[] = {
      {{"get", "-y", "0", "0x50", "2", "b"},
       1,
       "",
       "smbusctl: smbusctl drives one bus; leave out the bus number ('0')\n"},
      {{"dump", "1", "50"}, 1, "", "smbusctl: smbusctl drives one bus; leave out the bus number ('1')\n"},
      {{"set", "-y", "1", "44", "10", "5a"},
       1,
       "",
       "smbusctl: smbusctl drives one bus; leave out the bus number ('1')\n"},
      {{"get", "10", "50", "2", "b"}, 1, "", "smbusctl: smbusctl drives one bus; leave out the bus number ('10')\n"},
      // A valid address with too many block values is no bus number.
      {{"set", "-y", "44", "80", "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",
        "a",   "b",  "c",  "d",  "e",  "f",  "10", "11", "12", "13", "14", "15", "16",
        "17",  "18", "19", "1a", "1b", "1c", "1d", "1e", "1f", "20", "21", "s"},
       1,
       "",
       "smbusctl: mode s takes 1 to 32 VALUEs, not 33\n"},
      {{"set", "-y", "44", "10", "5a", "i"},
       1,
       "",
       "smbusctl: MODE 'i' is not one of c, b, w, s (p appended for PEC)\n"},
      {{"-V", "extra"}, 1, "", "smbusctl: -V prints the version and takes no arguments ('extra')\n"},
      {{"--platform", "sim", "--platform", "qemu", "get", "50"}, 1, "", "smbusctl: --platform given twice\n"},
      {{"--bus-clock", "100k", "--bus-clock", "400k", "get", "50"}, 1, "", "smbusctl: --bus-clock given twice\n"},
      {{"dump", "-r", "0-f", "-r", "10-1f", "50"}, 1, "", "smbusctl: -r given twice\n"},
      {{"spd", "--from", "a", "--from", "b"}, 1, "", "smbusctl: --from given twice\n"},
      {{"--state", "a", "--state", "b", "get", "50"}, 1, "", "smbusctl: --state given twice\n"},
      {{"--platform", "qemu", "--image", "a", "--image", "b", "get", "50"}, 1, "", "smbusctl: --image given twice\n"},
      {{"set", "-m", "1", "-m", "2", "44", "10", "5a"}, 1, "", "smbusctl: -m given twice\n"},
      // A hub takes an address of its own.
      {{"--ddr5", "52", "--ddr3", "52", "spd", "52"},
       1,
       "",
       "smbusctl: --ddr5 0x52: --eeprom or --ddr3 gives that address an EEPROM\n"},
      {{"--eeprom", "50=" + Path("ones.bin"), "--ddr5", "50", "spd", "50"},
       1,
       "",
       "smbusctl: --ddr5 0x50: --eeprom or --ddr3 gives that address an EEPROM\n"},
      {{"--ddr5", "52", "--ddr5", "0x52", "get", "52", "0"}, 1, "", "smbusctl: --ddr5 0x52: the address given twice\n"},
      // Repeatable: each adds a device or a fault.
      {{"--ddr5", "52", "--ddr5", "53", "get", "53", "0"}, 0, "0x51\n", ""},
      {{"--fault", "nack@1x1", "--fault", "nack@2x1", "--fault", "nack@3x1", "--fault", "nack@4x1", "--fault",
        "nack@5x1", "--fault", "nack@6x1", "get", "44", "10"},
       2,
       "",
       "smbusctl: get: read failed: EFI_DEVICE_ERROR: no device acknowledged, or the device refused\n"},
      {{"--eeprom", "50=/proc/self/environ", "get", "50"},
       1,
       "",
       "smbusctl: --eeprom: /proc/self/environ holds more than 512 bytes\n"},
      {{"--eeprom", "52=" + Path("zeros.bin"), "spd", "52"},
       0,
       "slot 2 (SPD EEPROM at 0x52):\n"
       "  memory type:   unknown (0x00)\n"
       "  (the EEPROM is blank: all 512 bytes read 0x00; nothing to decode)\n",
       ""},
      {{"--eeprom", "52=" + Path("ones.bin"), "spd", "52"},
       0,
       "slot 2 (SPD EEPROM at 0x52):\n"
       "  memory type:   unknown (0xff)\n"
       "  (the EEPROM is blank: all 512 bytes read 0xff; nothing to decode)\n",
       ""},
      {{"detect", "-l"},
       0,
       "i2c-0\tsmbus     \tthe SMBus PEI module's SMBus PPI on the simulated platform\tSMBus adapter\n",
       ""},
      {{"--platform", "pei", "detect", "-l"},
       0,
       "i2c-0\tsmbus     \tthe SMBus PEI module's SMBus PPI on the virtual-machine firmware's PEI phase under the "
       "emulator's q35 machine\tSMBus adapter\n",
       ""},
      {{"detect", "-l", "-F"}, 1, "", "smbusctl: -l lists the bus; it takes no -F, -q, -r, FIRST or LAST\n"},
  };
  // The environment padded, so that /proc/self/environ surely holds more
  // than 512 bytes (its status says 0).
  const std::vector<std::string> environment = {"SMBUSCTL_TEST_PADDING=" + std::string(600, 'x')};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.at(1));
    // /proc/self is the process that opens it, so the padding has to be in the tool's environment
    // and not just in the test's.
    const auto run = RunTool(c.args, "", environment);
    EXPECT_EQ(c.status, run.exitStatus);
    EXPECT_EQ(c.out, run.out);
    // A prefix test, which an empty expected text always meets; the rows that succeed therefore
    // rest on the status and the output.
    EXPECT_EQ(0u, run.err.rfind(c.err, 0)) << run.err;
  }
}

// The device decides how many bytes a block read returns, and the range decides where they are
// laid out. The bytes 41 42 43 fill 0x81 to 0x83 although the first range runs to 0xff, and the
// second dump, ending at 0x82, leaves out the 43.
TEST_F(StateAndScript, DumpModeSIsOneBlockReadLaidOutFromFirst) {
  const auto run = RunTool({"--script", "-"}, "set -y 44 81 41 42 43 s\ndump 44 s -r 81-ff\ndump 44 sp -r 81-82\n");
  EXPECT_EQ(0, run.exitStatus) << run.err;
  // Each dump prints its own header, so the expected output holds it twice.
  const std::string header = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
  // The cells outside the block blank, as a dump of part of the registers
  // shows them.
  EXPECT_EQ(header + "80:    41 42 43                                         ABC            \n" + header +
                "80:    41 42                                            AB             \n",
            run.out);
}

}  // namespace
