// The state file's text on its own: what it writes reads back the same, and
// every malformed, cut-short, foreign or oversized text is refused with the
// line and the reason.
#include <gtest/gtest.h>

#include <string>

#include "tools/StateFile.h"

namespace {

using smbus::tool::BusState;
using smbus::tool::DeviceState;
using smbus::tool::FormatStateFile;
using smbus::tool::kMaxStateFieldBytes;
using smbus::tool::ParseStateFile;

// Round-trips a hand-built bus state through the formatter and parser, then feeds the parser
// damaged texts and compares each refusal word for word. ParseStateFile returns a variant holding
// either a BusState or the refusal as a string, so the tests check which one is held before
// reading it. The state built here serves both the round trip and, as formatted text, the
// cut-short and trailing-text cases. Changing its devices or fields therefore shifts the line
// numbers those refusals expect.
BusState Example() {
  BusState state;
  state.platform = "sim";
  std::vector<std::uint8_t> memory(512);
  for (std::size_t i = 0; i < memory.size(); ++i) {
    // The cast keeps the low eight bits: index 20 gives 260, stored as 4. As 13 is odd, the first
    // 256 indices cover every byte value.
    memory[i] = static_cast<std::uint8_t>(i * 13);
  }
  // Devices go in by ascending address, because the parser refuses a lower or repeated one. This
  // one has no fields, so its device line stands alone.
  state.devices.push_back({0x36, "spd-page-select", {}});
  state.devices.push_back({0x44, "smbus-target", {{"selected", {0x07}}, {"block-80", {}}}});
  state.devices.push_back({0x50, "spd-eeprom-512", {{"memory", memory}, {"page", {1}}}});
  return state;
}

TEST(StateFile, WhatIsWrittenReadsBackTheSame) {
  const BusState state = Example();
  const std::string text = FormatStateFile(state);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(0u, text.rfind("smbusctl state 1\nplatform sim\ndevice 0x36 spd-page-select\n", 0)) << text;
  const auto parsed = ParseStateFile(text);
  // The streamed message is evaluated only on failure, when the variant does hold the string.
  ASSERT_TRUE(std::holds_alternative<BusState>(parsed)) << std::get<std::string>(parsed);
  const BusState& back = std::get<BusState>(parsed);
  EXPECT_EQ("sim", back.platform);
  ASSERT_EQ(state.devices.size(), back.devices.size());
  for (std::size_t i = 0; i < state.devices.size(); ++i) {
    EXPECT_EQ(state.devices[i].address, back.devices[i].address);
    EXPECT_EQ(state.devices[i].kind, back.devices[i].kind);
    // Stops the test on a count mismatch, since the loop below indexes both lists.
    ASSERT_EQ(state.devices[i].fields.size(), back.devices[i].fields.size());
    for (std::size_t f = 0; f < state.devices[i].fields.size(); ++f) {
      EXPECT_EQ(state.devices[i].fields[f].name, back.devices[i].fields[f].name);
      EXPECT_EQ(state.devices[i].fields[f].bytes, back.devices[i].fields[f].bytes);
    }
  }
  // Formatting the parsed state again must give identical text, which also covers layout and
  // order.
  EXPECT_EQ(text, FormatStateFile(back));
}

TEST(StateFile, RefusalsNameTheLineAndTheReason) {
  const std::string good = FormatStateFile(Example());
  const std::string head = "smbusctl state 1\nplatform sim\ndevice 0x50 spd-eeprom-256\n";
  // Lines of 31 bytes: the 133rd (at offset 0xffc, line 136) would take
  // the field to 4,123 bytes.
  const std::string tooLong = [&] {
    std::string text = head;
    // With 32 bytes a line, 128 lines would fill the field exactly and the next offset, 1000,
    // would need four digits. Steps of 31 cross the limit while the offset still has three.
    for (std::size_t at = 0; at < std::size_t{140} * 31; at += 31) {
      char line[32];
      std::snprintf(line, sizeof line, "  memory %03zx ", at);
      text += line + std::string(62, 'a') + "\n";
    }
    return text;
  }();
  struct Case {
    std::string text;
    std::string reason;
  };
  // A field's next offset must equal the bytes it already holds: two bytes at 000 make 002 the
  // next. A repeated one-byte page at 000 is thus reported as a wrong offset, while a repeated
  // empty block, whose offset does match, is reported as given twice.
  const Case cases[] = {
      {"", "empty; not a smbusctl state file"},
      {"x", "not a smbusctl state file (its first line is not 'smbusctl state 1')"},
      {"\x7f"
       "ELF\x02\x01",
       "not a smbusctl state file (its first line is not 'smbusctl state 1')"},
      {"smbusctl state 2\nplatform sim\nend\n", "a state file of version '2'; this smbusctl reads version 1"},
      {"smbusctl state 1", "line 1 has no end of line (the file is cut short)"},
      {good.substr(0, good.size() / 2), "line 15 has no end of line (the file is cut short)"},
      {good.substr(0, good.size() - 4), "cut short after line 24 (no 'end' line)"},
      {"smbusctl state 1\nend\n", "no 'platform' line"},
      {good + "device 0x60 x\n", "line 26: text after the 'end' line"},
      {"smbusctl state 1\ndevice 0x50 x\nend\n", "line 2: a device before the 'platform' line"},
      {"smbusctl state 1\nplatform sim\nplatform sim\nend\n", "line 3: the platform is named once, before the devices"},
      {"smbusctl state 1\nplatform Sim!\nend\n", "line 2: not 'platform NAME'"},
      {"smbusctl state 1\nplatform sim\ndevice 0x80 x\nend\n", "line 3: the address 0x80 is not a 7-bit address"},
      {"smbusctl state 1\nplatform sim\ndevice 50 x\nend\n", "line 3: not 'device 0xNN KIND'"},
      {"smbusctl state 1\nplatform sim\ndevice 0x50 a\ndevice 0x44 b\nend\n",
       "line 4: device 0x44 out of address order"},
      {"smbusctl state 1\nplatform sim\ndevice 0x50 a\ndevice 0x50 b\nend\n",
       "line 4: device 0x50 out of address order"},
      {"smbusctl state 1\nplatform sim\n  memory 000 00\nend\n",
       "line 3: '  memory 000 00' is not a platform, device, field or end line"},
      {head + "  memory 000 0\nend\n", "line 4: the bytes are not 1 to 32 pairs of hex digits"},
      {head + "  memory 000 " + std::string(66, '0') + "\nend\n",
       "line 4: the bytes are not 1 to 32 pairs of hex digits"},
      {head + "  memory 000 zz\nend\n", "line 4: 'zz' is not a hex byte"},
      {head + "  memory 00 00\nend\n", "line 4: the offset '00' is not three hex digits"},
      {head + "  memory 000 0000\n  memory 001 00\nend\n", "line 5: field 'memory' goes on at 001 where 002 belongs"},
      {head + "  memory 000 00\n  page 000 00\n  page 000 00\nend\n",
       "line 6: field 'page' goes on at 000 where 001 belongs"},
      {head + "  block 000\n  block 000\nend\n", "line 5: field 'block' given twice"},
      {head + "   memory 000 00\nend\n", "line 4: not a field line ('  NAME OFFSET BYTES')"},
      {head + "  memory 000 00 11\nend\n", "line 4: not a field line ('  NAME OFFSET BYTES')"},
      {head + "\nend\n", "line 4: '' is not a platform, device, field or end line"},
      {tooLong, "line 136: field 'memory' holds more than 4096 bytes"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseStateFile(c.text);
    // Must stop here if a text was accepted, as the next line would throw on a variant holding a
    // state.
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.reason;
    EXPECT_EQ(c.reason, std::get<std::string>(parsed));
  }
}

TEST(StateFile, CommentLinesAndEmptyFieldsAreKept) {
  const auto parsed = ParseStateFile(
      "smbusctl state 1\n# written by hand\nplatform sim\ndevice 0x44 smbus-target\n  block-80 000\nend\n");
  ASSERT_TRUE(std::holds_alternative<BusState>(parsed)) << std::get<std::string>(parsed);
  const DeviceState& device = std::get<BusState>(parsed).devices.at(0);
  // A field with an offset but no bytes is present and empty, which Find tells apart from an
  // absent one by returning null only for the latter.
  ASSERT_NE(nullptr, device.Find("block-80"));
  EXPECT_TRUE(device.Find("block-80")->bytes.empty());
  EXPECT_EQ(nullptr, device.Find("block-81"));
}

}  // namespace
