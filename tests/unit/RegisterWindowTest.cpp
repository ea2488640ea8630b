// The register primitives, the ready check and the bounded status wait,
// against the exact sequence of port accesses and stalls.
#include <gtest/gtest.h>

#include "controller/HostRegisters.h"
#include "controller/RegisterWindow.h"
#include "tests/support/UnitFixture.h"

namespace {

using namespace SmbusHc;
using smbus::test::Access;
using smbus::test::R;
using smbus::test::S;
using smbus::test::W;

class RegisterWindow : public smbus::test::UnitFixture {};

TEST_F(RegisterWindow, PortIsLowSixteenBitsOfBasePlusOffset) {
  regs_.Script(HostData1, {0x5A});
  EXPECT_EQ(0x5A, ReadHostRegister(&instance_, HostData1));
  WriteHostRegister(&instance_, AuxControl, 0x03);
  EXPECT_TRUE(regs_.Matches({R(HostData1, 0x5A), W(AuxControl, 0x03)}));

  // Bits above 15 of IoBase do not reach the port number.
  instance_.IoBase = 0x10000u + smbus::test::kUnitIoBase;
  regs_.ClearLog();
  WriteHostRegister(&instance_, HostCommand, 0x12);
  EXPECT_TRUE(regs_.Matches({W(HostCommand, 0x12)}));
}

TEST_F(RegisterWindow, ReadyCheck) {
  struct Case {
    uint8_t status;
    EFI_STATUS expected;
    bool clears;
  };
  const Case cases[] = {
      {0x00, EFI_SUCCESS, false}, {0x02, EFI_SUCCESS, false},  // a leftover Done is no obstacle
      {0x9E, EFI_SUCCESS, false}, {0x40, EFI_TIMEOUT, false},  // InUse: another agent owns it, nothing written
      {0x41, EFI_TIMEOUT, false},                              // InUse is tested before HostBusy
      {0x01, EFI_TIMEOUT, true},                               // HostBusy alone: status cleared
      {0x8F, EFI_TIMEOUT, true},
  };
  for (const auto& c : cases) {
    regs_.ClearLog();
    regs_.Script(HostStatus, {c.status});
    EXPECT_EQ(c.expected, CheckHostReady(&instance_)) << std::hex << int(c.status);
    if (c.clears) {
      EXPECT_TRUE(regs_.Matches({R(HostStatus, c.status), W(HostStatus, 0xFF)})) << std::hex << int(c.status);
    } else {
      EXPECT_TRUE(regs_.Matches({R(HostStatus, c.status)})) << std::hex << int(c.status);
    }
  }
}

TEST_F(RegisterWindow, WaitEndsOnFirstStatusBitWithoutStalling) {
  for (uint8_t bit : {Done, DeviceError, BusError, ByteDone}) {
    regs_.ClearLog();
    regs_.Script(HostStatus, {static_cast<uint8_t>(bit | HostBusy)});
    UINT8 seen = 0;
    EXPECT_TRUE(WaitForHostStatus(&instance_, &seen));
    EXPECT_EQ(bit | HostBusy, seen);
    EXPECT_TRUE(regs_.Matches({R(HostStatus, bit | HostBusy)}));
  }
}

TEST_F(RegisterWindow, WaitStallsResolutionBetweenReadsUntilABitShows) {
  SetResolution(10);
  // HostBusy and InUse (and the undefined bits 4, 5) do not end a wait.
  regs_.Script(HostStatus, {0x01, 0x41, 0x30, 0x03});
  UINT8 seen = 0;
  EXPECT_TRUE(WaitForHostStatus(&instance_, &seen));
  EXPECT_EQ(0x03, seen);
  EXPECT_TRUE(regs_.Matches(
      {R(HostStatus, 0x01), S(10), R(HostStatus, 0x41), S(10), R(HostStatus, 0x30), S(10), R(HostStatus, 0x03)}));
}

TEST_F(RegisterWindow, FailedWaitReadsAndStallsPollsTimesEndingWithAStall) {
  // 1,000,000 / 300,000 = 3 polls, the remainder dropped.
  SetResolution(300000);
  regs_.Script(HostStatus, {0x01, 0x00, 0x41});
  UINT8 seen = 0xEE;
  EXPECT_FALSE(WaitForHostStatus(&instance_, &seen));
  EXPECT_EQ(0x41, seen);  // the last value read is what the caller sees
  EXPECT_TRUE(
      regs_.Matches({R(HostStatus, 0x01), S(300000), R(HostStatus, 0x00), S(300000), R(HostStatus, 0x41), S(300000)}));
}

TEST_F(RegisterWindow, ResolutionOneGivesAMillionPolls) {
  SetResolution(1);
  regs_.Script(HostStatus, {HostBusy});
  UINT8 seen = 0;
  EXPECT_FALSE(WaitForHostStatus(&instance_, &seen));
  size_t reads = 0, stalls = 0;
  for (const Access& a : regs_.Log()) {
    reads += a.kind == Access::Kind::In;
    stalls += a.kind == Access::Kind::Stall && a.micros == 1;
  }
  EXPECT_EQ(1000000u, reads);
  EXPECT_EQ(1000000u, stalls);
  EXPECT_EQ(2000000u, regs_.Log().size());
}

TEST_F(RegisterWindow, ResolutionAboveOneSecondGivesNoPoll) {
  for (UINTN resolution : {UINTN{1000001}, UINTN{0xFFFFFFFFu}}) {
    SetResolution(resolution);
    UINT8 seen = 0xEE;
    EXPECT_FALSE(WaitForHostStatus(&instance_, &seen));
    EXPECT_EQ(0xEE, seen);  // StatusOut left as it was
    EXPECT_TRUE(regs_.Matches({}));
  }
  // Exactly one second is one poll.
  SetResolution(1000000);
  regs_.Script(HostStatus, {0x00});
  UINT8 seen = 0;
  EXPECT_FALSE(WaitForHostStatus(&instance_, &seen));
  EXPECT_TRUE(regs_.Matches({R(HostStatus, 0x00), S(1000000)}));
}

TEST_F(RegisterWindow, ResolutionZeroWaitsInOneMicrosecondSteps) {
  SetResolution(0);
  regs_.Script(HostStatus, {0x00, 0x00, 0x02});
  UINT8 seen = 0;
  EXPECT_TRUE(WaitForHostStatus(&instance_, &seen));
  EXPECT_TRUE(regs_.Matches({R(HostStatus, 0x00), S(1), R(HostStatus, 0x00), S(1), R(HostStatus, 0x02)}));

  // And it stays bounded at a million polls.
  regs_.ClearLog();
  regs_.Script(HostStatus, {0x00});
  EXPECT_FALSE(WaitForHostStatus(&instance_, &seen));
  EXPECT_EQ(2000000u, regs_.Log().size());
}

// The wait after the kill bit: only Failed with HostBusy clear ends it (the
// controller has given the transaction up); Failed while HostBusy is still
// set, and the bits that end a status wait, do not. Bounded as that wait is.
TEST_F(RegisterWindow, StopWaitEndsOnFailedWithHostBusyClear) {
  SetResolution(10);
  regs_.Script(HostStatus, {0x11, 0x03, 0x8E, 0x10});
  UINT8 seen = 0;
  EXPECT_TRUE(WaitForTransactionStopped(&instance_, &seen));
  EXPECT_EQ(0x10, seen);
  EXPECT_TRUE(regs_.Matches(
      {R(HostStatus, 0x11), S(10), R(HostStatus, 0x03), S(10), R(HostStatus, 0x8E), S(10), R(HostStatus, 0x10)}));

  SetResolution(300000);
  regs_.ClearLog();
  regs_.Script(HostStatus, {0x11});
  EXPECT_FALSE(WaitForTransactionStopped(&instance_, &seen));
  EXPECT_EQ(0x11, seen);
  EXPECT_TRUE(
      regs_.Matches({R(HostStatus, 0x11), S(300000), R(HostStatus, 0x11), S(300000), R(HostStatus, 0x11), S(300000)}));
}

}  // namespace
