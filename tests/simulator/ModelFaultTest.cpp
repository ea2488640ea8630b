// Fault injection in the controller model: each fault as a driver meets it,
// by transaction number and count and by target address (the text form is
// tested with the host library, tests/hostlib/FaultPlanTest.cpp).
#include <gtest/gtest.h>

#include "tests/simulator/ModelDriver.h"

namespace smbus::test {
namespace {

using namespace smbus::sim;

class FaultTest : public ::testing::Test {
 protected:
  FaultTest() { driver_.Enable(); }

  void Inject(const char* text) {
    std::string error;
    const auto plan = ParseFault(text, &error);
    ASSERT_TRUE(plan.has_value()) << error;
    platform_.Controller().InjectFault(*plan);
  }
  uint8_t ReadByteStatus() { return driver_.Run(Read(0x50), 0x02, kByteData).status & ~reg::kInUse; }

  SimPlatform platform_;
  ModelDriver driver_{platform_};
};

TEST_F(FaultTest, BusErrorAtCompletionOfTheScheduledTransactionsOnly) {
  Inject("bus-error@2x2");
  EXPECT_EQ(ReadByteStatus(), reg::kDone);
  EXPECT_EQ(ReadByteStatus(), reg::kBusError);
  EXPECT_EQ(ReadByteStatus(), reg::kBusError);
  EXPECT_EQ(ReadByteStatus(), reg::kDone);
}

TEST_F(FaultTest, BusErrorAfterAByteOfABlockAbortsItWithoutAStop) {
  Inject("bus-error,byte=2");
  const std::vector<uint8_t> bytes{1, 2, 3, 4};
  unsigned byteDones = 0;
  auto end = driver_.StreamedBlockWrite(0x44, 0x89, bytes, false, &byteDones);
  EXPECT_EQ(byteDones, 1u);
  EXPECT_EQ(end.status & ~reg::kInUse, reg::kBusError);
  EXPECT_FALSE(platform_.Controller().Busy());
  EXPECT_TRUE(platform_.Target()->Block(0x89).empty()) << "the target saw no stop and committed nothing";
  EXPECT_EQ(platform_.Trace().Count(TraceKind::BusStop), 0u);
}

TEST_F(FaultTest, BusErrorAfterAByteOfABlockReadEndsIt) {
  const uint8_t block[] = {1, 2, 3, 4, 5, 6};
  platform_.Target()->SetBlock(0x80, block);
  Inject("bus-error@1,byte=3");
  ModelDriver::Poll end;
  EXPECT_TRUE(driver_.BlockRead(0x44, 0x80, false, &end).empty());
  EXPECT_EQ(end.status & ~reg::kInUse, reg::kBusError);
  // count byte and three data bytes after the two address bytes and the command
  EXPECT_EQ(platform_.Controller().Transactions().back().wire.size(), 3u + 1u + 3u);
}

TEST_F(FaultTest, NackAtTheAddressOrALaterByte) {
  Inject("nack@1");
  EXPECT_EQ(ReadByteStatus(), reg::kDeviceError);
  EXPECT_EQ(platform_.Controller().Transactions().back().wire, std::vector<uint8_t>{0xA0});
  EXPECT_EQ(ReadByteStatus(), reg::kDone);

  platform_.Controller().ClearFaults();
  Inject("nack@3+,byte=2");
  EXPECT_EQ(driver_.Run(Write(0x44), 0x06, kByteData, 0, 0x11).status & ~reg::kInUse, reg::kDeviceError);
  EXPECT_EQ(platform_.Target()->ByteRegister(0x06), 0) << "a refused data byte is not stored";
  EXPECT_EQ(driver_.Run(Write(0x44), 0x06, kByteData, 0, 0x11).status & ~reg::kInUse, reg::kDeviceError);
  EXPECT_EQ(driver_.Run(Write(0x44), 0x06, kQuick).status & ~reg::kInUse, reg::kDone) << "a quick has no byte 2";
}

TEST_F(FaultTest, HangKeepsHostBusyUntilASoftReset) {
  Inject("hang@1");
  driver_.Wr(reg::kHostAddress, Read(0x50));
  driver_.Wr(reg::kHostCommand, 0x02);
  driver_.Wr(reg::kHostControl, reg::kStart | kByteData);
  auto poll = driver_.WaitFor(kAnyEnd, 600000);
  EXPECT_FALSE(poll.ended);
  EXPECT_EQ(poll.status & ~reg::kInUse, reg::kHostBusy);
  EXPECT_GT(platform_.Now(), 1'000'000u) << "a second of polling is a simulated second";
  driver_.Modify(0x40, EfiPeiPciCfgWidthUint8, 0x08, 0);
  EXPECT_FALSE(platform_.Controller().Busy());
  EXPECT_EQ(ReadByteStatus(), reg::kDone);
}

TEST_F(FaultTest, InUseHeldByAnotherAgentForADuration) {
  Inject("in-use,for=500");
  const uint64_t start = platform_.Now();
  EXPECT_FALSE(driver_.Acquire());
  driver_.Release();  // the other agent takes it straight back while its hold lasts
  EXPECT_FALSE(driver_.Acquire());
  platform_.AdvanceTime(500);
  EXPECT_TRUE(driver_.Acquire());
  EXPECT_GE(platform_.Now() - start, 500u);
}

TEST_F(FaultTest, InUseBeforeALaterTransactionUntilReleased) {
  Inject("in-use@2");
  EXPECT_TRUE(driver_.Acquire());
  EXPECT_EQ(ReadByteStatus(), reg::kDone);
  driver_.Release();
  EXPECT_FALSE(driver_.Acquire());
  platform_.AdvanceTime(10'000'000);
  EXPECT_FALSE(driver_.Acquire());
  platform_.Controller().ReleaseOtherAgent();
  EXPECT_TRUE(driver_.Acquire());
}

TEST_F(FaultTest, BusyLeftOverFromAnotherAgent) {
  Inject("busy@1,for=300");
  EXPECT_EQ(driver_.Rd(reg::kHostStatus) & reg::kHostBusy, reg::kHostBusy);
  driver_.Wr(reg::kHostStatus, 0xFF);
  EXPECT_EQ(driver_.Rd(reg::kHostStatus) & reg::kHostBusy, reg::kHostBusy) << "HostBusy is not cleared by writing";
  driver_.Wr(reg::kHostAddress, Read(0x50));
  driver_.Wr(reg::kHostControl, reg::kStart | kByteData);
  EXPECT_EQ(platform_.Controller().TransactionCount(), 0u) << "a start while busy is ignored";
  platform_.AdvanceTime(300);
  EXPECT_EQ(driver_.Rd(reg::kHostStatus) & reg::kHostBusy, 0);
  EXPECT_EQ(ReadByteStatus(), reg::kDone);
}

TEST_F(FaultTest, BadPecFromTheTargetIsACrcError) {
  Inject("bad-pec@1");
  EXPECT_EQ(driver_.Run(Read(0x44), 0x05, kByteData, reg::kAppendPec).status & ~reg::kInUse, reg::kDeviceError);
  EXPECT_EQ(driver_.Rd(reg::kAuxStatus) & reg::kCrcError, reg::kCrcError);
  EXPECT_EQ(driver_.Run(Read(0x44), 0x05, kByteData, reg::kAppendPec).status & ~reg::kInUse, reg::kDone);
  EXPECT_EQ(driver_.Rd(reg::kAuxStatus) & reg::kCrcError, 0);
}

// bad-pec for one target's address: every PEC read from it fails its check,
// whatever the transaction; a read without PEC and a fault for another
// address leave it alone.
TEST_F(FaultTest, BadPecForOneAddressCorruptsEveryPecFromIt) {
  Inject("bad-pec,addr=0x44");
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(driver_.Run(Read(0x44), 0x41, kWordData, reg::kAppendPec).status & ~reg::kInUse, reg::kDeviceError);
    EXPECT_EQ(driver_.Rd(reg::kAuxStatus) & reg::kCrcError, reg::kCrcError);
    driver_.Wr(reg::kAuxStatus, reg::kCrcError);
  }
  EXPECT_EQ(driver_.Run(Read(0x44), 0x41, kWordData).status & ~reg::kInUse, reg::kDone) << "no PEC, no check";
  platform_.Controller().ClearFaults();
  Inject("bad-pec,addr=0x45");
  EXPECT_EQ(driver_.Run(Read(0x44), 0x41, kWordData, reg::kAppendPec).status & ~reg::kInUse, reg::kDone);
}

TEST_F(FaultTest, NoByteDoneLeavesTheStreamBusy) {
  Inject("no-byte-done,byte=2");
  const std::vector<uint8_t> bytes{1, 2, 3};
  unsigned byteDones = 0;
  auto end = driver_.StreamedBlockWrite(0x44, 0x8A, bytes, false, &byteDones);
  EXPECT_EQ(byteDones, 1u);
  EXPECT_FALSE(end.ended);
  EXPECT_TRUE(platform_.Controller().Busy());
}

// The kill bit ends a transaction that would never end on its own, sets
// Failed and clears HostBusy; while it stays set nothing starts.
TEST_F(FaultTest, KillEndsAHungTransactionAndHoldsOffStartsUntilCleared) {
  Inject("hang@1");
  driver_.Wr(reg::kHostAddress, Read(0x50));
  driver_.Wr(reg::kHostCommand, 0x02);
  driver_.Wr(reg::kHostControl, reg::kStart | kByteData);
  EXPECT_FALSE(driver_.WaitFor(kAnyEnd, 2000).ended);
  driver_.Wr(reg::kHostControl, reg::kKill);
  EXPECT_FALSE(platform_.Controller().Busy());
  EXPECT_EQ(driver_.Rd(reg::kHostStatus) & ~reg::kInUse, reg::kFailed);
  ASSERT_FALSE(platform_.Controller().Transactions().empty());
  EXPECT_EQ(platform_.Controller().Transactions().back().result, reg::kFailed);

  // Kill still set: a start is refused at once, with nothing on the wire.
  driver_.Wr(reg::kHostStatus, 0xFF);
  driver_.Wr(reg::kHostControl, static_cast<uint8_t>(reg::kKill | reg::kStart | kByteData));
  EXPECT_EQ(driver_.WaitFor(kAnyEnd, 10).status & ~reg::kInUse, reg::kFailed);
  EXPECT_TRUE(platform_.Controller().Transactions().back().wire.empty());

  // Cleared, the controller works again (Failed is cleared by the run's 0xFF).
  driver_.Wr(reg::kHostControl, 0x00);
  EXPECT_EQ(ReadByteStatus(), reg::kDone);
}

TEST_F(FaultTest, KillWithNothingRunningSetsFailed) {
  driver_.Wr(reg::kHostControl, reg::kKill);
  EXPECT_EQ(driver_.Rd(reg::kHostStatus) & ~reg::kInUse, reg::kFailed);
  driver_.Wr(reg::kHostControl, 0x00);
  driver_.Wr(reg::kHostStatus, reg::kFailed);
  EXPECT_EQ(driver_.Rd(reg::kHostStatus) & ~reg::kInUse, 0);
}

// As the emulator's controller does with a 32-byte block: after the block's
// count it keeps asking for bytes, never finishes and stores nothing.
TEST_F(FaultTest, EndlessBlockKeepsAskingForBytesUntilKilled) {
  Inject("endless-block@1");
  const std::vector<uint8_t> bytes{1, 2, 3};
  unsigned byteDones = 0;
  auto end = driver_.StreamedBlockWrite(0x44, 0x8B, bytes, false, &byteDones);
  EXPECT_EQ(byteDones, 3u);
  EXPECT_FALSE(end.ended) << "no Done and no error";
  EXPECT_EQ(end.status & ~reg::kInUse, reg::kByteDone | reg::kHostBusy);
  // Cleared, ByteDone comes back: the controller wants yet another byte.
  driver_.Wr(reg::kHostStatus, reg::kByteDone);
  EXPECT_EQ(driver_.WaitFor(reg::kByteDone).status & ~reg::kInUse, reg::kByteDone | reg::kHostBusy);
  EXPECT_EQ(platform_.Controller().Transactions().back().wire.size(), 3u + bytes.size()) << "nothing more on the wire";
  driver_.Wr(reg::kHostControl, reg::kKill);
  EXPECT_FALSE(platform_.Controller().Busy());
  EXPECT_TRUE(platform_.Target()->Block(0x8B).empty());
  // A block write through the buffer is not affected.
  driver_.Wr(reg::kHostControl, 0x00);
  Inject("endless-block");
  EXPECT_EQ(driver_.BlockWrite(0x44, 0x8C, bytes, false).status & ~reg::kInUse, reg::kDone);
}

// As the emulator's controller does with a block write to an absent device:
// DeviceError after the last byte while HostBusy stays set.
TEST_F(FaultTest, LateDeviceErrorKeepsHostBusyUntilKilled) {
  Inject("late-device-error@1");
  const std::vector<uint8_t> bytes{1, 2};
  unsigned byteDones = 0;
  auto end = driver_.StreamedBlockWrite(0x44, 0x8D, bytes, false, &byteDones);
  EXPECT_EQ(byteDones, 2u);
  EXPECT_EQ(end.status & ~reg::kInUse, reg::kDeviceError | reg::kHostBusy);
  EXPECT_TRUE(platform_.Controller().Busy());
  driver_.Wr(reg::kHostControl, reg::kKill);
  EXPECT_FALSE(platform_.Controller().Busy());
  EXPECT_EQ(driver_.Rd(reg::kHostStatus) & ~reg::kInUse, reg::kDeviceError | reg::kFailed);
  EXPECT_TRUE(platform_.Target()->Block(0x8D).empty()) << "no stop, nothing stored";
  driver_.Wr(reg::kHostControl, 0x00);
  EXPECT_EQ(ReadByteStatus(), reg::kDone) << "one transaction only";
}

// nack for one address: the device there is refused on every transaction,
// as if it had gone (the bus sees no device), while the others answer.
TEST_F(FaultTest, NackForOneAddressRefusesItOnEveryTransaction) {
  Inject("nack,addr=0x50");
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(ReadByteStatus(), reg::kDeviceError);
    EXPECT_EQ(platform_.Controller().Transactions().back().wire, std::vector<uint8_t>{0xA0});
  }
  EXPECT_EQ(driver_.Run(Read(0x51), 0x02, kByteData).status & ~reg::kInUse, reg::kDone);
  EXPECT_EQ(driver_.Run(Read(0x44), 0x02, kByteData).status & ~reg::kInUse, reg::kDone);
  platform_.Controller().ClearFaults();
  EXPECT_EQ(ReadByteStatus(), reg::kDone);
}

TEST_F(FaultTest, DetachedDeviceIsAbsent) {
  platform_.Bus().Detach(0x50);
  EXPECT_EQ(ReadByteStatus(), reg::kDeviceError);
  EXPECT_EQ(platform_.Spd(0), nullptr);
}

}  // namespace
}  // namespace smbus::test
