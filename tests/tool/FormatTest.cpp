// The output formats whose layout is the contract with the user's eyes and
// scripts: grid rows, dump rows with their ASCII column, value formats, and
// the test image's line protocol.
#include <gtest/gtest.h>

#include "hostlib/EfiNames.h"
#include "tools/Format.h"
#include "tools/QemuScript.h"

namespace {

using namespace smbus::tool;

// A cell has three states: no value prints as blanks, false as "--", and true as the address
// itself, so row 0x40 with entry 0xC set shows 4c.
TEST(Format, DetectRowBlanksUnprobedAddresses) {
  std::array<std::optional<bool>, 16> row{};
  // Entries 0 to 7 keep no value and still take three columns each, which keeps the later cells
  // under their header digits.
  for (int i = 8; i < 16; ++i) {
    row[i] = false;
  }
  row[0xC] = true;
  EXPECT_EQ("40:                         -- -- -- -- 4c -- -- -- \n", DetectRow(0x40, row));
  EXPECT_EQ("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n", DetectHeader());
}

TEST(Format, DumpByteRowAsciiColumn) {
  // The values sit on the borders of the ASCII column: 0x00 and 0xFF become '.', the printable
  // ends 0x20 and 0x7E show as themselves, 0x1F, 0x7F and 0x80 just outside them become '?', and a
  // failed read becomes 'X'.
  std::array<std::optional<std::uint8_t>, 16> row = {0x00, 0xFF,         0x41, 0x7A, 0x1F, 0x7F, 0x80, 0x20,
                                                     0x7E, std::nullopt, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35};
  EXPECT_EQ("a0: 00 ff 41 7a 1f 7f 80 20 7e XX 30 31 32 33 34 35    ..Az??? ~X012345\n", DumpByteRow(0xA0, row));
  EXPECT_EQ(DumpByteHeader().size(), DumpByteRow(0, row).size());
}

TEST(Format, DumpWordRow) {
  std::array<std::optional<std::uint16_t>, 8> row = {0x1234, 0x0001, std::nullopt, 0xFFFF, 0, 0, 0, 0xABCD};
  EXPECT_EQ("f8: 1234 0001 XXXX ffff 0000 0000 0000 abcd \n", DumpWordRow(0xF8, row));
}

TEST(Format, ValuesAndStatuses) {
  EXPECT_EQ("0x05", HexByte(5));
  EXPECT_EQ("0x00ff", HexWord(0xFF));
  EXPECT_EQ("EFI_DEVICE_ERROR", smbus::StatusName(EFI_DEVICE_ERROR));
  EXPECT_EQ("EFI_CRC_ERROR", smbus::StatusName(EFI_CRC_ERROR));
  // Code 0x15 has no name here, so the number is printed at the full width of EFI_STATUS: 16
  // digits where it is 8 bytes, else 8.
  EXPECT_EQ(sizeof(EFI_STATUS) == 8 ? "0x8000000000000015" : "0x80000015", smbus::StatusName(EFI_ERROR_BIT | 0x15));
}

TEST(QemuScript, RequestLines) {
  // The operation is its enum number, address and command are hex without 0x, the flag is 0 or 1,
  // and an absent length is '-'. Data bytes follow as two hex digits each.
  EXPECT_EQ("x 4 50 12 0 1", ScriptLine(Step::Execute(EfiSmbusReadByte, 0x50, 0x12, false, 1)));
  EXPECT_EQ("x 1 44 0 0 -", ScriptLine(Step::Execute(EfiSmbusQuickWrite, 0x44, 0, false, std::nullopt)));
  EXPECT_EQ("x 9 44 a0 1 3 01 0f ff",
            ScriptLine(Step::Execute(EfiSmbusWriteBlock, 0x44, 0xA0, true, 3, {0x01, 0x0F, 0xFF})));
  EXPECT_EQ("n", ScriptLine(Step::Notify()));
  EXPECT_EQ("c 64", ScriptLine(Step::ConfigRead(0x64)));
  const std::vector<Step> steps = {Step::Notify(), Step::ConfigRead(4)};
  EXPECT_EQ("n\nc 4\n", BuildScript(steps));
}

TEST(QemuScript, Answers) {
  // A carriage return before the newline is dropped, '#' lines ahead of the first answer are boot
  // lines, and text after "end" lands in otherLines.
  const auto report = ParseImageOutput(
      "# dispatch\r\n# installed\nr 00000000 1 5a\nr 80000007 1\nr ERR\nr 00000000 -\nr 80000005 5\nend\ntrailer\n");
  EXPECT_EQ((std::vector<std::string>{"dispatch", "installed"}), report.bootLines);
  ASSERT_EQ(5u, report.answers.size());
  const Step readByte = Step::Execute(EfiSmbusReadByte, 0x50, 0, false, 1);
  auto first = ResultFor(readByte, report.answers[0]);
  EXPECT_EQ(EFI_SUCCESS, first.status);
  EXPECT_EQ(1u, first.length.value());
  EXPECT_EQ(std::vector<std::uint8_t>{0x5A}, first.data);
  // The image reports a 32-bit status whose top bit marks an error; 80000007 has to become
  // EFI_DEVICE_ERROR at the host's own width.
  auto second = ResultFor(readByte, report.answers[1]);
  EXPECT_EQ(EFI_DEVICE_ERROR, second.status);
  EXPECT_TRUE(second.data.empty());
  // An ERR answer is kept as malformed instead of being thrown or dropped, so the answers after it
  // keep their index.
  EXPECT_TRUE(report.answers[2].malformed);
  EXPECT_FALSE(report.answers[3].length);
  // On a too-small buffer the length is the size needed, here 5 although the step asked for 1.
  EXPECT_EQ(5u, report.answers[4].length.value());
  EXPECT_TRUE(report.ended);
  EXPECT_EQ(std::vector<std::string>{"trailer"}, report.otherLines);

  // A configuration read answers its dword after the '-'.
  const auto config = ParseImageOutput("r 00000000 - 1001\nr 80000002 -\nend\n");
  EXPECT_EQ(0x1001u, ResultFor(Step::ConfigRead(0x20), config.answers[0]).configValue);
  EXPECT_EQ(EFI_INVALID_PARAMETER, ResultFor(Step::ConfigRead(0x20), config.answers[1]).status);
  // Answer and step must agree in kind: a dword does not fit a byte read, and a successful
  // configuration read without its dword is refused too.
  EXPECT_THROW(ResultFor(readByte, config.answers[0]), PlatformError);
  EXPECT_THROW(ResultFor(Step::ConfigRead(0x20), ParseImageOutput("r 00000000 -\n").answers[0]), PlatformError);

  const auto early = ParseImageOutput("# boot\nr 00000000 1 00\n# ResetSystem: resetting the machine\n");
  EXPECT_FALSE(early.ended);
  EXPECT_EQ(std::vector<std::string>{"boot"}, early.bootLines);
  ASSERT_EQ(1u, early.notes.size());
  // A '#' line after an answer is a note, and `after` counts the answers seen before it.
  EXPECT_EQ(1u, early.notes[0].after);
  EXPECT_EQ("ResetSystem: resetting the machine", early.notes[0].text);
  // A status has to be exactly eight hex digits; a short one or a stray letter throws while
  // parsing.
  EXPECT_THROW(ParseImageOutput("r 0 1\n"), PlatformError);
  EXPECT_THROW(ParseImageOutput("r 0000000g 1\n"), PlatformError);
}

}  // namespace

namespace {

using namespace smbus::tool;

TEST(Format, DumpRowsOfPartOfTheRegisters) {
  std::array<std::optional<std::uint8_t>, 16> bytes{};
  // Cell i holds the letter 'A' + i, so cells 3 and 4 are 44 and 45, "DE" in the ASCII column.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(0x41 + i);
  }
  bytes[5] = std::nullopt;
  // Cells outside 3..5 blank, also in the ASCII column; a failed read in
  // the range is still XX.
  EXPECT_EQ("10: " + std::string(std::size_t{3} * 3, ' ') + "44 45 XX " + std::string(std::size_t{10} * 3, ' ') +
                "   " + "   DEX" + std::string(10, ' ') + "\n",
            DumpByteRow(0x10, bytes, 3, 5));
  // Blank cells keep their width, so a partial row is as long as a full one.
  EXPECT_EQ(DumpByteRow(0x10, bytes).size(), DumpByteRow(0x10, bytes, 3, 5).size());
  std::array<std::optional<std::uint16_t>, 8> words = {1, 2, 3, 4, 5, 6, 7, 8};
  // Both bounds are inclusive: registers 3 and 4 print, and the three word cells on either side
  // become five blanks each.
  EXPECT_EQ("20: " + std::string(std::size_t{3} * 5, ' ') + "0004 0005 " + std::string(std::size_t{3} * 5, ' ') + "\n",
            DumpWordRow(0x20, words, 3, 4));
  EXPECT_EQ("     0,1  2,3  4,5  6,7  8,9  a,b  c,d  e,f\n", DumpWordPairsHeader());
}

}  // namespace
