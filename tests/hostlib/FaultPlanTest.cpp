// The fault plans' text form: every schedule and option read and written back,
// numbers in decimal and hex, the address qualifier, and the malformed forms
// refused with a one-line reason.
#include <gtest/gtest.h>

#include <string>

#include "hostlib/FaultPlan.h"

namespace {

using smbus::FaultKind;
using smbus::FaultPlan;
using smbus::FormatFault;
using smbus::ParseFault;

// Checks fault plans as text and as schedules. One table drives parsing, formatting and a second
// parse of the formatted text; two more feed ParseFault malformed text, the first asking only for
// some message and the second for the exact one. The last tests build plans directly, to see which
// fields FormatFault prints and which transactions and addresses a plan applies to.
struct ParseCase {
  const char* text;
  FaultPlan plan;
  // What FormatFault must return. It differs from text where the input spells a default or a hex
  // number: "late-device-error@1+" loses its schedule, and "busy@4,for=0x10" comes back with
  // for=16.
  const char* canonical;
};

TEST(FaultText, ParsesAndFormatsEverySchedule) {
  // Without a schedule a plan starts at transaction 1 with count 0, which means no end. "@3" alone
  // gives count 1, "@2+" gives count 0 and "@1x19" gives count 19. In "0x1bx0x2" the first x
  // belongs to the hex prefix and the second separates the count, giving 27 and 2; "010" is
  // decimal ten, not octal. A bare no-byte-done gets byte 1, and that default is not printed.
  const ParseCase cases[] = {
      {"bus-error", {FaultKind::BusError, 1, 0, 0, 0, {}}, "bus-error"},
      {"bus-error@3", {FaultKind::BusError, 3, 1, 0, 0, {}}, "bus-error@3"},
      {"bus-error@1x19", {FaultKind::BusError, 1, 19, 0, 0, {}}, "bus-error@1x19"},
      {"bus-error@2,byte=4", {FaultKind::BusError, 2, 1, 4, 0, {}}, "bus-error@2,byte=4"},
      {"nack@2+,byte=1", {FaultKind::Nack, 2, 0, 1, 0, {}}, "nack@2+,byte=1"},
      {"hang", {FaultKind::Hang, 1, 0, 0, 0, {}}, "hang"},
      {"in-use,for=5000", {FaultKind::InUse, 1, 0, 0, 5000, {}}, "in-use,for=5000"},
      {"busy@4,for=0x10", {FaultKind::Busy, 4, 1, 0, 16, {}}, "busy@4,for=16"},
      {"bad-pec@1x2", {FaultKind::BadPec, 1, 2, 0, 0, {}}, "bad-pec@1x2"},
      {"no-byte-done", {FaultKind::NoByteDone, 1, 0, 1, 0, {}}, "no-byte-done"},
      {"endless-block@2", {FaultKind::EndlessBlock, 2, 1, 0, 0, {}}, "endless-block@2"},
      {"late-device-error@1+", {FaultKind::LateDeviceError, 1, 0, 0, 0, {}}, "late-device-error"},
      // Every number decimal or hex with 0x, the schedule's included.
      {"hang@0x10", {FaultKind::Hang, 16, 1, 0, 0, {}}, "hang@16"},
      {"hang@0X10+", {FaultKind::Hang, 16, 0, 0, 0, {}}, "hang@16+"},
      {"bus-error@0x1bx0x2", {FaultKind::BusError, 27, 2, 0, 0, {}}, "bus-error@27x2"},
      {"bus-error@010x3", {FaultKind::BusError, 10, 3, 0, 0, {}}, "bus-error@10x3"},
      {"nack,byte=0x2", {FaultKind::Nack, 1, 0, 2, 0, {}}, "nack,byte=2"},
      // One target's address, every transaction or a scheduled few.
      {"nack,addr=0x51", {FaultKind::Nack, 1, 0, 0, 0, 0x51}, "nack,addr=0x51"},
      {"nack@2x3,addr=0x7F,byte=1", {FaultKind::Nack, 2, 3, 1, 0, 0x7F}, "nack@2x3,byte=1,addr=0x7f"},
      {"bad-pec,addr=0x00", {FaultKind::BadPec, 1, 0, 0, 0, 0x00}, "bad-pec,addr=0x00"},
  };
  for (const ParseCase& c : cases) {
    std::string error;
    const auto plan = ParseFault(c.text, &error);
    // Stops the test here on a refusal, because the lines below dereference plan.
    ASSERT_TRUE(plan.has_value()) << c.text << ": " << error;
    EXPECT_EQ(*plan, c.plan) << c.text;
    EXPECT_EQ(FormatFault(*plan), c.canonical);
    // The second parse is compared with the plan, not with the input text, since several spellings
    // share one canonical form.
    EXPECT_EQ(ParseFault(FormatFault(*plan)), plan) << c.text;
  }
}

TEST(FaultText, RefusesMalformedText) {
  for (const char* text : {"", "collide", "bus-error@", "bus-error@0", "bus-error@2x0", "nack,byte=", "hang,colour=3",
                           "busy,for=-1", "bus-error@x3"}) {
    // Declared inside the loop so that a message from an earlier text cannot satisfy the check for
    // this one.
    std::string error;
    EXPECT_FALSE(ParseFault(text, &error).has_value()) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// Each malformed form with the reason it is refused for, on one line.
TEST(FaultText, RefusesEachMalformedFormWithItsReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // The whole message is compared, including the quoted input, so rewording a message in
  // ParseFault means changing its row here. 4294967296 is 2^32, one more than 32 bits hold, and
  // must be refused rather than wrap to 0. A count and "+" exclude each other: "3x2+" fails on its
  // count, "3+x2" on what follows the number. The addr= rows need the 0x prefix, and 0x80 is the
  // first value past seven bits.
  const Case cases[] = {
      {"nack@2,", "fault 'nack@2,': empty option (a ',' with nothing after it)"},
      {"nack,,byte=1", "fault 'nack,,byte=1': empty option (a ',' with nothing after it)"},
      {"nack,", "fault 'nack,': empty option (a ',' with nothing after it)"},
      {"hang@0x", "fault 'hang@0x': bad transaction number (1 is the first)"},
      {"hang@0x0", "fault 'hang@0x0': bad transaction number (1 is the first)"},
      {"hang@3y", "fault 'hang@3y': 'y' after the transaction number (xC for C transactions, + for every one on)"},
      {"hang@3+x2",
       "fault 'hang@3+x2': '+x2' after the transaction number (xC for C transactions, + for every one on)"},
      {"hang@3x", "fault 'hang@3x': bad count after 'x'"},
      {"hang@3x2+", "fault 'hang@3x2+': bad count after 'x'"},
      {"hang@4294967296", "fault 'hang@4294967296': bad transaction number (1 is the first)"},
      {"nack,byte", "fault 'nack,byte': bad option 'byte' (byte=K, for=MICROSECONDS, addr=0xNN)"},
      {"nack,byte=1,byte=2", "fault 'nack,byte=1,byte=2': byte= given twice"},
      {"nack,byte=1x", "fault 'nack,byte=1x': bad option 'byte=1x' (byte= takes a number, decimal or hex with 0x)"},
      {"hang,byte=3", "fault 'hang,byte=3': hang takes no byte= (only bus-error, nack, no-byte-done)"},
      {"nack,for=10", "fault 'nack,for=10': nack takes no for= (only in-use, busy)"},
      {"hang,addr=0x44", "fault 'hang,addr=0x44': hang takes no addr= (only nack, bad-pec)"},
      {"nack,addr=44",
       "fault 'nack,addr=44': bad option 'addr=44' (addr= takes a 7-bit address in hex with its 0x, "
       "0x00-0x7f)"},
      {"nack,addr=0x80",
       "fault 'nack,addr=0x80': bad option 'addr=0x80' (addr= takes a 7-bit address in hex with its "
       "0x, 0x00-0x7f)"},
      {"bad-pec,addr=0x44,addr=0x45", "fault 'bad-pec,addr=0x44,addr=0x45': addr= given twice"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseFault(c.text, &error).has_value()) << c.text;
    EXPECT_EQ(error, c.reason) << c.text;
  }
}

TEST(FaultText, FormatsOnlyWhatTheKindTakes) {
  // A plan built in code may hold fields its kind does not read (the fuzz
  // harness draws every field): its text says what acts.
  const FaultPlan plan{FaultKind::Hang, 2, 1, 7, 500, 0x44};
  // Only the schedule survives: byte 7, 500 microseconds and address 0x44 are dropped because hang
  // takes none of these options.
  EXPECT_EQ(FormatFault(plan), "hang@2");
  // The list is compared as one string, so adding, renaming or reordering a kind fails here until
  // the text is updated.
  EXPECT_EQ(smbus::FaultNameList(),
            "bus-error, nack, hang, in-use, busy, bad-pec, no-byte-done, endless-block, late-device-error");
}

TEST(FaultSchedule, CoversTransactionsFromAtForCount) {
  // Start 3 with count 2 covers transactions 3 and 4, so the checks sit on both edges: 2 is too
  // early and 5 too late.
  const FaultPlan plan{FaultKind::BusError, 3, 2, 0, 0, {}};
  EXPECT_FALSE(plan.Covers(2));
  EXPECT_TRUE(plan.Covers(3));
  EXPECT_TRUE(plan.Covers(4));
  EXPECT_FALSE(plan.Covers(5));
  // Count 0 leaves the schedule open-ended, so even transaction 1000000 is covered.
  const FaultPlan forever{FaultKind::BusError, 3, 0, 0, 0, {}};
  EXPECT_TRUE(forever.Covers(1000000));
  EXPECT_TRUE(forever.Concerns(0x44)) << "no address: every target";
  const FaultPlan one{FaultKind::Nack, 1, 0, 0, 0, 0x51};
  EXPECT_TRUE(one.Concerns(0x51));
  EXPECT_FALSE(one.Concerns(0x50));
}

}  // namespace
