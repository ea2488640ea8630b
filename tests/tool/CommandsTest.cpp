// The commands against a fake backend that answers each step from a table:
// the plans they hand over (which operation, address, command, length and
// bytes) and what they make of answers no simulated device gives, such as
// a bus whose page-select addresses do not answer.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "hostlib/Ddr5ExampleSpd.h"
#include "hostlib/SpdCrc16.h"
#include "tools/Commands.h"
#include "tools/SpdDecode.h"

namespace {

using namespace smbus::tool;

// Answers every step synchronously from a function the test supplies, so a command runs with no
// bus or simulated module. What the command asked for is then checked through seen, and what it
// made of the answers through the text RunOn captures.
class FakeBackend final : public Backend {
 public:
  using Answer = std::function<StepResult(const Step&)>;
  explicit FakeBackend(Answer answer) : answer_(std::move(answer)) {}

  // Keeps the order a command's observer depends on: one successful boot report, then one result
  // per step with its index in the plan. When OnResult returns false the rest of the plan is
  // dropped.
  void Run(std::span<const Step> steps, RunObserver& observer) override {
    observer.OnBoot({EFI_SUCCESS, {}});
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // Recorded before the answer is given, so a step at which the observer stops the plan still
      // counts.
      seen.push_back(steps[i]);
      if (!observer.OnResult(i, steps[i], answer_(steps[i]))) {
        break;
      }
    }
  }
  std::optional<std::uint64_t> ElapsedNanoseconds() const override { return std::nullopt; }

  // Never cleared between calls of Run: a command that hands over two plans leaves both here, one
  // after the other. The word fallback test relies on that.
  std::vector<Step> seen;

 private:
  // The SPD tests pass lambdas that hold their page by reference, so the page has to be declared
  // before the backend and outlive it.
  Answer answer_;
};

StepResult Ok(std::vector<std::uint8_t> data = {}) {
  StepResult result;
  // The size is taken before data is moved from; after the move it could read as 0.
  result.length = data.size();
  result.data = std::move(data);
  return result;
}

StepResult Failed(EFI_STATUS status) {
  StepResult result;
  result.status = status;
  return result;
}

struct Output {
  int exit;
  std::string out;
  std::string err;
};

// Takes the backend by reference so that the caller can inspect seen afterwards. The command's two
// streams are captured separately.
Output RunOn(const std::vector<std::string>& args, FakeBackend& backend) {
  const Invocation inv = ParseCommandLine(args);
  std::ostringstream out, err;
  const int exit = RunCommand(inv, backend, out, err);
  return {exit, out.str(), err.str()};
}

TEST(Commands, DetectProbesAsTheI2cToolsDo) {
  FakeBackend backend([](const Step& step) { return step.address == 0x44 ? Ok({0}) : Failed(EFI_DEVICE_ERROR); });
  const auto result = RunOn({"detect"}, backend);
  EXPECT_EQ(0, result.exit);
  // One probe for each address from 0x08 to 0x77, 112 in all.
  ASSERT_EQ(0x77u - 0x08u + 1, backend.seen.size());
  for (const Step& step : backend.seen) {
    // A quick write to 0x36 or 0x37 would act as a page select, so these ranges have to be probed
    // by a read.
    const bool readRange =
        (step.address >= 0x30 && step.address <= 0x37) || (step.address >= 0x50 && step.address <= 0x5F);
    EXPECT_EQ(readRange ? EfiSmbusReceiveByte : EfiSmbusQuickWrite, step.operation) << int{step.address};
    // A receive byte needs a length for its data; a quick write carries none and must hand over no
    // length at all.
    EXPECT_EQ(readRange, step.length.has_value()) << int{step.address};
    EXPECT_FALSE(step.pec);
  }
  EXPECT_NE(std::string::npos, result.out.find("40: -- -- -- -- 44 --"));
}

TEST(Commands, WordsAreLowByteFirst) {
  FakeBackend reads([](const Step&) { return Ok({0x34, 0x12}); });
  // The first byte is the low one: 0x34 + (0x12 << 8) = 0x1234.
  EXPECT_EQ("0x1234\n", RunOn({"get", "44", "40", "w"}, reads).out);
  EXPECT_EQ(EfiSmbusReadWord, reads.seen.at(0).operation);
  EXPECT_EQ(2u, reads.seen.at(0).length.value());

  FakeBackend writes([](const Step&) { return Ok(); });
  RunOn({"set", "44", "40", "beef", "wp"}, writes);
  const Step& step = writes.seen.at(0);
  EXPECT_EQ(EfiSmbusWriteWord, step.operation);
  EXPECT_EQ(0x40, step.command);
  EXPECT_TRUE(step.pec);
  EXPECT_EQ((std::vector<std::uint8_t>{0xEF, 0xBE}), step.buffer);

  FakeBackend call([](const Step&) { return Ok({0xCD, 0xAB}); });
  // The byte order holds in both directions: 0x1234 leaves as 34 12, and the answer CD AB prints
  // as 0xabcd.
  EXPECT_EQ("0xabcd\n", RunOn({"call", "44", "60", "1234"}, call).out);
  EXPECT_EQ(EfiSmbusProcessCall, call.seen.at(0).operation);
  EXPECT_EQ((std::vector<std::uint8_t>{0x34, 0x12}), call.seen.at(0).buffer);
}

TEST(Commands, SendByteCarriesTheCommandInTheBuffer) {
  FakeBackend backend([](const Step&) { return Ok({0x77}); });
  // Both steps are answered with 0x77, but only the receive's byte may be printed, hence a single
  // line of output.
  EXPECT_EQ("0x77\n", RunOn({"get", "44", "c5", "c"}, backend).out);
  ASSERT_EQ(2u, backend.seen.size());
  EXPECT_EQ(EfiSmbusSendByte, backend.seen[0].operation);
  EXPECT_EQ(std::vector<std::uint8_t>{0xC5}, backend.seen[0].buffer);
  EXPECT_EQ(EfiSmbusReceiveByte, backend.seen[1].operation);

  FakeBackend block([](const Step&) { return Ok(); });
  RunOn({"set", "44", "80", "1", "2", "3", "s"}, block);
  EXPECT_EQ(EfiSmbusWriteBlock, block.seen.at(0).operation);
  // The count travels as the length alone; the buffer holds just the three data bytes.
  EXPECT_EQ(3u, block.seen.at(0).length.value());
  EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), block.seen.at(0).buffer);
}

// A DDR4 page 0 (the base configuration and module section) with both CRCs.
std::array<std::uint8_t, 256> Ddr4Page0() {
  std::array<std::uint8_t, 256> page{};
  page[2] = 0x0C;
  page[3] = 0x03;   // SO-DIMM
  page[4] = 0x45;   // 8 Gb
  page[12] = 0x01;  // x8, one rank
  page[13] = 0x03;  // 64 bits
  page[18] = 0x06;  // 750 ps
  // Computed after the fields above are set, because it covers bytes 0 to 125. The result goes
  // into 126 and 127, low byte first, outside the range it covers.
  const auto base = smbus::SpdCrc16(std::span(page).subspan(0, 126));
  page[126] = base & 0xFF;
  page[127] = base >> 8;
  const auto module = smbus::SpdCrc16(std::span(page).subspan(128, 126));
  page[254] = module & 0xFF;
  page[255] = module >> 8;
  return page;
}

TEST(Commands, SpdOnABusWithoutPageSelect) {
  // One-page memories: the page selects are not acknowledged and every read
  // answers page 0, whichever page was asked for.
  const auto page = Ddr4Page0();
  FakeBackend backend([&](const Step& step) {
    if (step.address == 0x36 || step.address == 0x37) {
      return Failed(EFI_DEVICE_ERROR);
    }
    return Ok({page[step.command]});
  });
  const auto result = RunOn({"spd", "-b", "53"}, backend);
  EXPECT_EQ(0, result.exit);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(
      "slot 3 (SPD EEPROM at 0x53):\n"
      "  pages:         page 0 only (no page select answered: EFI_DEVICE_ERROR)\n"
      "  memory type:   DDR4 SDRAM\n"
      "  module type:   SO-DIMM\n"
      "  capacity:      8 GiB (1 rank, x8, 8 Gb dies, 64-bit bus)\n"
      "  speed grade:   DDR4-2666 (tCKmin 0.750 ns)\n"
      "  manufacturer:  (in page 1, not read)\n"
      "  part number:   (in page 1, not read)\n"
      "  CRC:           match (base " +
          [&] {
            // The CRCs are stored low byte first, so the higher offset is printed first to give
            // the usual hex value.
            char text[40];
            std::snprintf(text, sizeof text, "0x%02x%02x, module 0x%02x%02x)\n", page[127], page[126], page[255],
                          page[254]);
            return std::string(text);
          }(),
      result.out);
  // Select page 0, 256 reads, select page 1, 256 reads, select page 0 again.
  ASSERT_EQ(2u * 257 + 1, backend.seen.size());
  EXPECT_EQ(0x36, backend.seen[0].address);
  EXPECT_EQ(EfiSmbusSendByte, backend.seen[0].operation);
  // Index 257 follows one select and the 256 reads of page 0.
  EXPECT_EQ(0x37, backend.seen[257].address);
  EXPECT_EQ(0x36, backend.seen.back().address);
  EXPECT_EQ(EfiSmbusReadByte, backend.seen[1].operation);
  EXPECT_EQ(0xFF, backend.seen[256].command);
}

TEST(Commands, SpdReadsByWordsAndFallsBackOnlyWhereRefused) {
  // 0x50 knows no read word; 0x51 answers it with the byte at the offset
  // and the next. Neither has page select.
  const auto page = Ddr4Page0();
  FakeBackend backend([&](const Step& step) {
    if (step.address == 0x36 || step.address == 0x37) {
      return Failed(EFI_DEVICE_ERROR);
    }
    if (step.operation == EfiSmbusReadWord) {
      return step.address == 0x50 ? Failed(EFI_DEVICE_ERROR)
                                  : Ok({page[step.command], page[(step.command + 1) & 0xFF]});
    }
    return Ok({page[step.command]});
  });
  const auto result = RunOn({"spd", "50", "51"}, backend);
  EXPECT_EQ(0, result.exit) << result.err;
  // First plan: both slots, a select and 128 word reads per page, and the
  // final select; second plan: 0x50 alone by bytes.
  const std::size_t wordPlan = 2 * (2 * (1 + 128)) + 1;
  // 515 steps for the one slot. The word plan has 517, which includes all of 0x50's refused reads:
  // a refusal does not cut the plan short.
  const std::size_t bytePlan = 2 * (1 + 256) + 1;
  ASSERT_EQ(wordPlan + bytePlan, backend.seen.size());
  for (std::size_t i = 0; i < wordPlan; ++i) {
    const Step& step = backend.seen[i];
    EXPECT_TRUE(step.operation == EfiSmbusSendByte || step.operation == EfiSmbusReadWord) << i;
    // Word reads step by two, from 0x00 to 0xFE, so the second byte of a pair never passes the end
    // of the page.
    EXPECT_EQ(0, step.command % 2) << i;
  }
  for (std::size_t i = wordPlan; i < backend.seen.size(); ++i) {
    const Step& step = backend.seen[i];
    EXPECT_TRUE(step.operation == EfiSmbusSendByte || (step.operation == EfiSmbusReadByte && step.address == 0x50))
        << i;
  }
  // Both reports decode the same page; only the first says how it was read.
  const std::string slot0 = result.out.substr(0, result.out.find("slot 1"));
  const std::string slot1 = result.out.substr(result.out.find("slot 1"));
  EXPECT_NE(std::string::npos, slot0.find("  reads:         byte reads (a word read failed with EFI_DEVICE_ERROR)\n"));
  EXPECT_EQ(std::string::npos, slot1.find("reads:"));
  // Compared from the pages line on, since the slot heading and the reads line before it differ.
  EXPECT_EQ(slot0.substr(slot0.find("  pages:")), slot1.substr(slot1.find("  pages:")));
}

TEST(Commands, SpdPageSelectThatTimesOutIsAFailure) {
  FakeBackend backend([](const Step& step) { return step.address == 0x36 ? Failed(EFI_TIMEOUT) : Ok({0}); });
  const auto result = RunOn({"spd", "50"}, backend);
  EXPECT_EQ(2, result.exit);
  EXPECT_EQ("slot 0 (SPD EEPROM at 0x50):\n  no report: page 0 select at 0x36 failed with EFI_TIMEOUT\n", result.out);
  EXPECT_EQ(
      "smbusctl: spd: 0x50: page 0 select at 0x36 failed: EFI_TIMEOUT: the controller stayed busy or in use past the "
      "wait\n"
      "smbusctl: spd: restoring page 0 at 0x36 failed: EFI_TIMEOUT: the controller stayed busy or in use past the "
      "wait\n",
      result.err);
}

}  // namespace

namespace {

// A DDR5 SPD hub as the fake answers it: MR0/MR1 its device type, MR11 the
// page of 0x80-0xff; no DDR4 page select on the bus.
struct FakeHub {
  std::array<std::uint8_t, kDdr5SpdImageSize> image = smbus::Ddr5ExampleSpdImage();
  unsigned page = 0;
  std::optional<unsigned> refusedPage;  // the MR11 write of this page fails
  std::uint8_t At(std::uint8_t command) const {
    if (command >= 0x80) {
      return image[page * 128u + (command & 0x7Fu)];
    }
    return command == 0 ? 0x51 : command == 1 ? 0x18 : command == 11 ? static_cast<std::uint8_t>(page) : 0;
  }
  StepResult Answer(const Step& step) {
    if (step.address != 0x52) {
      return Failed(EFI_DEVICE_ERROR);
    }
    switch (step.operation) {
      case EfiSmbusWriteByte:
        if (step.command != 11 || step.buffer.at(0) > 7) {
          return Failed(EFI_INVALID_PARAMETER);
        }
        if (refusedPage == step.buffer.at(0)) {
          return Failed(EFI_DEVICE_ERROR);
        }
        page = step.buffer.at(0);
        return Ok({});
      case EfiSmbusReadWord:
        // Inside the page the pointer wraps; 0xff is never read by a word.
        return Ok({At(step.command), At(static_cast<std::uint8_t>(step.command + 1))});
      default: return Failed(EFI_UNSUPPORTED);
    }
  }
};

}  // namespace

TEST(Commands, Ddr5HubIsReadPageByPageThroughMr11) {
  FakeHub hub;
  FakeBackend backend([&](const Step& step) { return hub.Answer(step); });
  const auto result = RunOn({"spd", "52"}, backend);
  EXPECT_EQ(0, result.exit) << result.err;
  // The hub's plan follows the first one: per page the MR11 write, then 64
  // word reads of 0x80-0xfe; MR11 0 at the end.
  const std::size_t firstPlan = backend.seen.size() - (8 * 65 + 1);
  for (std::size_t page = 0; page < 8; ++page) {
    const Step& select = backend.seen.at(firstPlan + page * 65);
    EXPECT_EQ(EfiSmbusWriteByte, select.operation);
    EXPECT_EQ(0x0B, select.command);
    EXPECT_EQ(std::vector<std::uint8_t>{static_cast<std::uint8_t>(page)}, select.buffer);
    for (std::size_t i = 0; i < 64; ++i) {
      const Step& read = backend.seen.at(firstPlan + page * 65 + 1 + i);
      ASSERT_EQ(EfiSmbusReadWord, read.operation);
      ASSERT_EQ(0x80 + 2 * i, read.command);
      ASSERT_EQ(0x52, read.address);
    }
  }
  const Step& restore = backend.seen.back();
  EXPECT_EQ(EfiSmbusWriteByte, restore.operation);
  EXPECT_EQ(std::vector<std::uint8_t>{0x00}, restore.buffer);
  EXPECT_EQ(0u, hub.page);
  EXPECT_EQ(
      "slot 2 (SPD EEPROM at 0x52):\n"
      "  pages:         eight 128-byte pages of a DDR5 SPD hub, through its MR11\n"
      "  memory type:   DDR5 SDRAM\n"
      "  module type:   UDIMM\n"
      "  capacity:      32 GiB (2 ranks, x8, 16 Gb dies, 2 x 32-bit sub-channels)\n"
      "  speed grade:   DDR5-5600 (tCKmin 0.357 ns)\n"
      "  manufacturer:  0x0443 (bank 5, code 0x43)\n"
      "  part number:   SIM-D5U32G-5600-A\n"
      "  CRC:           match (0xe613 over bytes 0-509)\n",
      result.out);

  // A byte of page 6 changed under the CRC; then the write of page 5's select refused.
  FakeHub changed;
  changed.image[6 * 128 + 3] ^= 0x40;
  FakeBackend again([&](const Step& step) { return changed.Answer(step); });
  EXPECT_NE(std::string::npos, RunOn({"spd", "52"}, again).out.find("  CRC:           match"))
      << "byte 771 is past 509";
  FakeHub base;
  base.image[3 * 128 + 5] ^= 0x01;
  FakeBackend third([&](const Step& step) { return base.Answer(step); });
  EXPECT_NE(std::string::npos, RunOn({"spd", "52"}, third).out.find("  CRC:           MISMATCH (stored 0x"));
  FakeHub refusing;
  refusing.refusedPage = 5;
  FakeBackend fourth([&](const Step& step) { return refusing.Answer(step); });
  const auto refused = RunOn({"spd", "52"}, fourth);
  EXPECT_EQ(2, refused.exit);
  EXPECT_EQ("slot 2 (SPD EEPROM at 0x52):\n  no report: write of MR11 (page 5) failed with EFI_DEVICE_ERROR\n",
            refused.out);
  EXPECT_EQ(
      "smbusctl: spd: 0x52: write of MR11 (page 5) failed: EFI_DEVICE_ERROR: no device acknowledged, or the device "
      "refused\n",
      refused.err);
}
