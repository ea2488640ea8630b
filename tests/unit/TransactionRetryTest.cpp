// Retries and the reset, against the exact sequence of port accesses: a bus
// error at completion raises the limit to twenty attempts, twenty failing
// attempts reset the platform, a ready check that refuses on a retry ends the
// call, and a retry after a stream error starts from a cleared status.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/TransactionFixture.h"

namespace {

using namespace SmbusHc;
using namespace smbus::test;

class Retries : public TransactionTest {
 protected:
  // One read-byte attempt up to its completion, which shows Completion.
  static Sequence Attempt(uint8_t completion) {
    return ReadyCheck() + StartOf(0xA1, 0x12, 0x08) + WaitSees(completion);
  }
  static Sequence BusErrorAttempts(int count) {
    Sequence s;
    for (int i = 0; i < count; ++i) {
      s += Attempt(0x08) + BusErrorClear();
    }
    return s;
  }
  void ScriptBusErrors(int count) {
    for (int i = 0; i < count; ++i) {
      StatusReads({0x00, 0x08});
    }
  }
  EFI_STATUS ReadByte() {
    length_ = 1;
    return Run(EfiSmbusReadByte, FALSE, &length_, buffer_);
  }
  UINTN length_ = 1;
  UINT8 buffer_[1] = {0xEE};
};

TEST_F(Retries, OneBusErrorThenSuccess) {
  ScriptBusErrors(1);
  StatusReads({0x00, 0x02});
  regs_.Script(HostData0, {0x77});
  EXPECT_EQ(EFI_SUCCESS, ReadByte());
  EXPECT_EQ(0x77, buffer_[0]);
  EXPECT_TRUE(Saw(BusErrorAttempts(1) + Attempt(0x02) + Sequence{R(HostData0, 0x77)} + CleanUp()));
  EXPECT_EQ(0, ResetCount());
}

TEST_F(Retries, TwentyBusErrorsResetThePlatformThenCleanUp) {
  ScriptBusErrors(20);
  EXPECT_EQ(EFI_DEVICE_ERROR, ReadByte());
  EXPECT_EQ(0xEE, buffer_[0]);
  EXPECT_EQ(1, ResetCount());
  EXPECT_TRUE(Saw(BusErrorAttempts(20) + Sequence{Reset()} + CleanUp()));
}

TEST_F(Retries, NineteenBusErrorsThenAnotherEnding) {
  struct Case {
    const char* name;
    uint8_t completion;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"clean", 0x02, EFI_SUCCESS},
      {"timeout", 0x01, EFI_TIMEOUT},
      {"device error", 0x04, EFI_DEVICE_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    ScriptBusErrors(19);
    StatusReads({0x00, c.completion, c.completion, 0x10});
    regs_.Script(HostData0, {0x66});
    regs_.Script(AuxStatus, {0x00});
    buffer_[0] = 0xEE;
    EXPECT_EQ(c.expected, ReadByte());
    Sequence last = ReadyCheck() + StartOf(0xA1, 0x12, 0x08);
    if (c.completion == 0x02) {
      last += WaitSees(0x02) + Sequence{R(HostData0, 0x66)};
    } else if (c.completion == 0x01) {
      last += WaitRunsOutThenKill();
    } else {
      last += WaitSees(0x04) + Sequence{R(AuxStatus, 0x00)};
    }
    EXPECT_TRUE(Saw(BusErrorAttempts(19) + last + CleanUp()));
    EXPECT_EQ(c.completion == 0x02 ? 0x66 : 0xEE, buffer_[0]);
  }
  EXPECT_EQ(0, ResetCount());
}

// A block write that meets a bus error in the stream on every attempt, with
// clean completions, keeps the limit of three and ends without a reset.
TEST_F(Retries, StreamErrorsAloneKeepTheLimitAtThree) {
  UINT8 data[2] = {0x10, 0x20};
  for (int i = 0; i < 3; ++i) {
    StatusReads({0x00, 0x08, 0x02});
  }
  UINTN length = 2;
  EXPECT_EQ(EFI_DEVICE_ERROR, Run(EfiSmbusWriteBlock, FALSE, &length, data));
  const Sequence attempt = ReadyCheck() + BlockWriteStart(0xA0, 0x12, 2, 0x10) +
                           Sequence{R(HostStatus, 0x08), W(HostStatus, 0x08)} + WaitSees(0x02);
  EXPECT_TRUE(
      Saw(attempt + Sequence{W(HostStatus, 0xFF)} + attempt + Sequence{W(HostStatus, 0xFF)} + attempt + CleanUp()));
  EXPECT_EQ(0, ResetCount());
}

// Once a completion bus error has raised the limit, stream errors with clean
// completions count towards the twenty as well.
TEST_F(Retries, StreamErrorsAfterACompletionBusErrorCountTowardsTheReset) {
  UINT8 data[2] = {0x10, 0x20};
  StatusReads({0x00, 0x80, 0x08});
  for (int i = 1; i < 20; ++i) {
    StatusReads({0x00, 0x08, 0x02});
  }
  UINTN length = 2;
  EXPECT_EQ(EFI_DEVICE_ERROR, Run(EfiSmbusWriteBlock, FALSE, &length, data));
  Sequence expected =
      ReadyCheck() + BlockWriteStart(0xA0, 0x12, 2, 0x10) + StreamByte(0x20) + WaitSees(0x08) + BusErrorClear();
  const Sequence streamError = ReadyCheck() + BlockWriteStart(0xA0, 0x12, 2, 0x10) +
                               Sequence{R(HostStatus, 0x08), W(HostStatus, 0x08)} + WaitSees(0x02);
  for (int i = 1; i < 20; ++i) {
    expected += streamError;
    if (i < 19) {
      expected += Sequence{W(HostStatus, 0xFF)};
    }
  }
  EXPECT_TRUE(Saw(expected + Sequence{Reset()} + CleanUp()));
  EXPECT_EQ(1, ResetCount());

  // The same twentieth attempt with a completion that shows ByteDone alone:
  // the block is still running, so the reset (should it return) is followed
  // by the kill and then the clean-up.
  NextCase();
  StatusReads({0x00, 0x80, 0x08});
  for (int i = 1; i < 20; ++i) {
    StatusReads({0x00, 0x08, static_cast<uint8_t>(i < 19 ? 0x02 : 0x81)});
  }
  StatusReads({0x10});
  length = 2;
  EXPECT_EQ(EFI_DEVICE_ERROR, Run(EfiSmbusWriteBlock, FALSE, &length, data));
  expected.resize(expected.size() - 1);  // the last completion read
  EXPECT_TRUE(Saw(expected + WaitSees(0x81) + Sequence{Reset()} + KillSees() + CleanUp()));
  EXPECT_EQ(2, ResetCount());
}

// The ready check of a retry that finds the controller taken ends the call
// there, without the clean-up.
TEST_F(Retries, ReadyCheckRefusingOnARetryEndsTheCall) {
  ScriptBusErrors(2);
  StatusReads({0x40});
  EXPECT_EQ(EFI_TIMEOUT, ReadByte());
  EXPECT_TRUE(Saw(BusErrorAttempts(2) + ReadyCheck(0x40)));

  NextCase();
  ScriptBusErrors(1);
  StatusReads({0x01});
  EXPECT_EQ(EFI_TIMEOUT, ReadByte());
  EXPECT_TRUE(Saw(BusErrorAttempts(1) + ReadyCheck(0x01) + Sequence{W(HostStatus, 0xFF)}));
  EXPECT_EQ(0, ResetCount());
}

// The clearing write before a retry's ready check comes only after an attempt
// whose error the stream left with a clean completion, and only when another
// attempt follows: a successful attempt's results see the status as the
// controller left it.
TEST_F(Retries, StatusIsClearedBeforeARetryOnlyAfterAStreamError) {
  UINT8 data[2] = {0x10, 0x20};
  UINTN length = 2;
  // Stream timeout, clean completion, then a ready check that finds InUse:
  // without the clearing write this call's own claim would block it.
  StatusReads({0x00, 0x01, 0x01, 0x02, 0x40});
  EXPECT_EQ(EFI_TIMEOUT, Run(EfiSmbusWriteBlock, FALSE, &length, data));
  EXPECT_TRUE(Saw(ReadyCheck() + BlockWriteStart(0xA0, 0x12, 2, 0x10) + WaitRunsOut() + WaitSees(0x02) +
                  Sequence{W(HostStatus, 0xFF)} + ReadyCheck(0x40)));

  // A clean first attempt goes straight to its results: no clearing write.
  NextCase();
  StatusReads({0x00, 0x80, 0x82, 0x02});
  EXPECT_EQ(EFI_SUCCESS, Run(EfiSmbusWriteBlock, FALSE, &length, data));
  EXPECT_TRUE(Saw(ReadyCheck() + BlockWriteStart(0xA0, 0x12, 2, 0x10) + StreamByte(0x20) + WaitSees(0x82) +
                  FinalWaitSees(0x02) + CleanUp()));
}

}  // namespace
