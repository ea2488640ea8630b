// Block reads and block writes against the exact sequence of port accesses:
// the length bounds, the device's count, the block-buffer and PEC bits, and
// the byte-by-byte stream of a block write with its faults.
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string>
#include <vector>

#include "tests/unit/TransactionFixture.h"

namespace {

using namespace SmbusHc;
using namespace smbus::test;

class BlockRead : public TransactionTest {
 protected:
  // The block read's set-up: a read of HostControl once the length passed.
  static Sequence BlockReadSetUp() { return {R(HostControl, 0x00)}; }
};

TEST_F(BlockRead, DeviceCountAgainstLength) {
  struct Case {
    uint8_t count;
    UINTN length;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {0, 4, EFI_SUCCESS},    // an empty block succeeds and reports 0
      {3, 4, EFI_SUCCESS},    // a shorter block than room
      {4, 4, EFI_SUCCESS},    // exactly the room
      {32, 32, EFI_SUCCESS},  // the largest block
      {5, 4, EFI_BUFFER_TOO_SMALL},
      {33, 32, EFI_BUFFER_TOO_SMALL},
      {255, 1, EFI_BUFFER_TOO_SMALL},  // the count can be anything the device sends
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " into " + std::to_string(c.length));
    NextCase();
    StatusReads({0x00, 0x02});
    regs_.Script(HostData0, {c.count});
    std::array<uint8_t, 40> bytes{};
    std::iota(bytes.begin(), bytes.end(), uint8_t{0x80});
    for (uint8_t b : bytes) {
      regs_.ScriptRepeated(HostBlockData, b, 1);
    }
    std::array<uint8_t, 40> buffer;
    buffer.fill(0xEE);
    UINTN length = c.length;
    EXPECT_EQ(c.expected, Run(EfiSmbusReadBlock, FALSE, &length, buffer.data()));
    EXPECT_EQ(c.count, length);
    Sequence results = {R(HostData0, c.count)};
    const uint8_t read = c.expected == EFI_SUCCESS ? c.count : 0;
    for (uint8_t i = 0; i < read; ++i) {
      results.push_back(R(HostBlockData, bytes[i]));
    }
    for (size_t i = 0; i < buffer.size(); ++i) {
      EXPECT_EQ(i < read ? bytes[i] : 0xEE, buffer[i]) << "byte " << i;
    }
    EXPECT_TRUE(Saw(ReadyCheck() + BlockReadSetUp() + StartOf(0xA1, 0x12, 0x14, 0x02) + WaitSees(0x02) + results +
                    CleanUp(0x02)));
  }
}

TEST_F(BlockRead, LengthMustBeOneToThirtyTwo) {
  for (UINTN length : {UINTN{0}, UINTN{33}, UINTN{256}, ~UINTN{0}}) {
    SCOPED_TRACE(length);
    NextCase();
    StatusReads({0x00});
    UINTN inout = length;
    UINT8 buffer[1] = {0xEE};
    EXPECT_EQ(EFI_INVALID_PARAMETER, Run(EfiSmbusReadBlock, FALSE, &inout, buffer));
    EXPECT_EQ(length, inout);
    EXPECT_EQ(0xEE, buffer[0]);
    // The refusal comes before BlockBuffer is chosen: AuxControl is cleared.
    EXPECT_TRUE(Saw(ReadyCheck() + CleanUp(0x00)));
  }
  for (UINTN length : {UINTN{1}, UINTN{32}}) {
    SCOPED_TRACE(length);
    NextCase();
    StatusReads({0x00, 0x02});
    regs_.Script(HostData0, {1});
    regs_.Script(HostBlockData, {0x61});
    UINTN inout = length;
    UINT8 buffer[32] = {};
    EXPECT_EQ(EFI_SUCCESS, Run(EfiSmbusReadBlock, FALSE, &inout, buffer));
    EXPECT_EQ(1u, inout);
    EXPECT_EQ(0x61, buffer[0]);
    EXPECT_TRUE(Saw(ReadyCheck() + BlockReadSetUp() + StartOf(0xA1, 0x12, 0x14, 0x02) + WaitSees(0x02) +
                    Sequence{R(HostData0, 1), R(HostBlockData, 0x61)} + CleanUp(0x02)));
  }
}

// With PEC the start has BlockBuffer and AppendPec; the clean-up clears only
// AppendPec, so BlockBuffer stays set for whoever drives the controller next.
TEST_F(BlockRead, PecAddsAppendPecAndCleanUpKeepsBlockBuffer) {
  StatusReads({0x00, 0x02});
  regs_.Script(HostData0, {2});
  regs_.Script(HostBlockData, {0x0A, 0x0B});
  UINTN length = 8;
  UINT8 buffer[8] = {};
  EXPECT_EQ(EFI_SUCCESS, Run(EfiSmbusReadBlock, TRUE, &length, buffer, 0x44, 0x20));
  EXPECT_EQ(2u, length);
  EXPECT_EQ(0x0A, buffer[0]);
  EXPECT_EQ(0x0B, buffer[1]);
  EXPECT_TRUE(Saw(ReadyCheck() + BlockReadSetUp() + StartOf(0x89, 0x20, 0x14, 0x03) + WaitSees(0x02) +
                  Sequence{R(HostData0, 2), R(HostBlockData, 0x0A), R(HostBlockData, 0x0B)} + CleanUp(0x02)));
}

TEST_F(BlockRead, FailedReadLeavesBufferAndLengthAlone) {
  StatusReads({0x00, 0x04});
  regs_.Script(AuxStatus, {0x01});
  UINTN length = 8;
  UINT8 buffer[8] = {0xEE, 0xEE};
  EXPECT_EQ(EFI_CRC_ERROR, Run(EfiSmbusReadBlock, TRUE, &length, buffer));
  EXPECT_EQ(8u, length);
  EXPECT_EQ(0xEE, buffer[0]);
  EXPECT_TRUE(Saw(ReadyCheck() + BlockReadSetUp() + StartOf(0xA1, 0x12, 0x14, 0x03) + WaitSees(0x04) +
                  Sequence{R(AuxStatus, 0x01)} + CleanUp(0x02)));
}

class BlockWrite : public TransactionTest {
 protected:
  BlockWrite() { std::iota(data_.begin(), data_.end(), uint8_t{0x30}); }
  EFI_STATUS Write(UINTN length, BOOLEAN pec = FALSE) {
    length_ = length;
    return Run(EfiSmbusWriteBlock, pec, &length_, data_.data());
  }
  // Bytes From..To-1 streamed, each after a clean ByteDone.
  Sequence Stream(uint8_t from, uint8_t to) const {
    Sequence s;
    for (uint8_t i = from; i < to; ++i) {
      s += StreamByte(data_[i]);
    }
    return s;
  }
  std::array<uint8_t, 40> data_{};
  UINTN length_ = 0;
};

TEST_F(BlockWrite, OneByteGoesWithTheStartAndNothingIsStreamed) {
  StatusReads({0x00, 0x02, 0x02});
  EXPECT_EQ(EFI_SUCCESS, Write(1));
  EXPECT_EQ(1u, length_);
  EXPECT_TRUE(
      Saw(ReadyCheck() + BlockWriteStart(0xA0, 0x12, 1, 0x30) + WaitSees(0x02) + FinalWaitSees(0x02) + CleanUp()));
}

TEST_F(BlockWrite, ManyBytesStreamOnByteDone) {
  for (uint8_t count : {uint8_t{2}, uint8_t{5}, uint8_t{32}}) {
    SCOPED_TRACE(count);
    NextCase();
    std::vector<uint8_t> reads = {0x00};
    reads.insert(reads.end(), count - 1, 0x80);
    reads.push_back(0x82);  // completion
    reads.push_back(0x02);  // final wait
    StatusReads(reads);
    EXPECT_EQ(EFI_SUCCESS, Write(count, TRUE));
    EXPECT_EQ(count, length_);
    // The status as the completion left it (Done still set) ends the final
    // wait: nothing clears it in between.
    EXPECT_TRUE(Saw(ReadyCheck() + BlockWriteStart(0xA0, 0x12, count, 0x30, 0x01) + Stream(1, count) + WaitSees(0x82) +
                    FinalWaitSees(0x02) + CleanUp(0x00)));
  }
}

TEST_F(BlockWrite, DoneAloneLetsTheNextByteGo) {
  StatusReads({0x00, 0x02, 0x02, 0x02, 0x02});
  EXPECT_EQ(EFI_SUCCESS, Write(3));
  EXPECT_TRUE(Saw(ReadyCheck() + BlockWriteStart(0xA0, 0x12, 3, 0x30) + StreamByte(0x31, 0x02) +
                  StreamByte(0x32, 0x02) + WaitSees(0x02) + FinalWaitSees(0x02) + CleanUp()));
}

// A block write takes 1 to 32 bytes: outside that the call is refused after
// the ready check, without reading Buffer or writing a data register.
TEST_F(BlockWrite, LengthOutsideOneToThirtyTwoIsRefused) {
  for (UINTN length : {UINTN{0}, UINTN{33}, UINTN{256}, UINTN{300}}) {
    SCOPED_TRACE(length);
    NextCase();
    StatusReads({0x00});
    EXPECT_EQ(EFI_INVALID_PARAMETER, Write(length));
    EXPECT_EQ(length, length_);
    EXPECT_TRUE(Saw(ReadyCheck() + CleanUp()));
  }
}

// A final wait that runs out leaves the block possibly still going out: the
// call stops it with the kill bit and reports the timeout.
TEST_F(BlockWrite, FinalWaitThatRunsOutIsATimeout) {
  StatusReads({0x00, 0x82, 0x01, 0x01, 0x10});
  EXPECT_EQ(EFI_TIMEOUT, Write(1));
  EXPECT_TRUE(Saw(ReadyCheck() + BlockWriteStart(0xA0, 0x12, 1, 0x30) + WaitSees(0x82) + Sequence{W(HostStatus, 0x80)} +
                  WaitRunsOutThenKill() + CleanUp()));
  EXPECT_EQ(0, ResetCount());
}

// What the final wait ends on decides the call: only Done is a block that
// went out whole. A device error there is the device refusing the last byte;
// ByteDone alone is a controller still asking for bytes after the count. A
// transaction that may still be running (HostBusy set, or no Done and no
// error) is stopped with the kill bit; none of these retries or resets.
TEST_F(BlockWrite, FinalWaitIsExamined) {
  struct Case {
    const char* name;
    uint8_t final;
    uint8_t auxStatus;
    EFI_STATUS expected;
    bool killed;
  };
  const Case cases[] = {
      {"Done", 0x02, 0x00, EFI_SUCCESS, false},
      {"Done, still busy", 0x03, 0x00, EFI_SUCCESS, false},  // a success is never stopped
      {"Done with ByteDone", 0x82, 0x00, EFI_SUCCESS, false},
      {"ByteDone alone", 0x80, 0x00, EFI_DEVICE_ERROR, true},
      {"ByteDone, still busy", 0x81, 0x00, EFI_DEVICE_ERROR, true},
      {"device error", 0x04, 0x00, EFI_DEVICE_ERROR, false},
      {"PEC mismatch", 0x04, 0x01, EFI_CRC_ERROR, false},
      {"device error, still busy", 0x05, 0x00, EFI_DEVICE_ERROR, true},
      {"PEC mismatch, still busy", 0x05, 0x01, EFI_CRC_ERROR, true},
      {"device error with Done", 0x06, 0x00, EFI_DEVICE_ERROR, false},
      {"bus error", 0x08, 0x00, EFI_DEVICE_ERROR, false},
      {"bus error with Done", 0x0A, 0x00, EFI_DEVICE_ERROR, false},
      {"bus error, still busy", 0x09, 0x00, EFI_DEVICE_ERROR, false},  // a bus error ends the transaction
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    StatusReads({0x00, 0x80, 0x81, c.final, 0x10});
    regs_.Script(AuxStatus, {c.auxStatus});
    EXPECT_EQ(c.expected, Write(2));
    EXPECT_EQ(2u, length_);
    Sequence final = FinalWaitSees(c.final);
    if ((c.final & DeviceError) != 0) {
      final.push_back(R(AuxStatus, c.auxStatus));
    }
    if (c.killed) {
      final += KillSees();
    }
    EXPECT_TRUE(
        Saw(ReadyCheck() + BlockWriteStart(0xA0, 0x12, 2, 0x30) + Stream(1, 2) + WaitSees(0x81) + final + CleanUp()));
  }
  EXPECT_EQ(0, ResetCount());
}

// The kill's wait is bounded as every wait is: a controller that never gives
// up is left after one second of polls, the kill bit is cleared all the same
// and the clean-up follows.
TEST_F(BlockWrite, KillWaitEndsOnFailedWithHostBusyClearAndIsBounded) {
  struct Case {
    const char* name;
    std::vector<uint8_t> killReads;  // HostStatus as the kill's wait reads it
    Sequence killWait;
  };
  const Case cases[] = {
      {"Failed at once", {0x10}, {R(HostStatus, 0x10)}},
      {"Failed with other bits", {0x96}, {R(HostStatus, 0x96)}},
      {"busy, then Failed", {0x81, 0x10}, {R(HostStatus, 0x81), S(kTestResolution), R(HostStatus, 0x10)}},
      {"Failed while still busy, then idle",
       {0x11, 0x10},
       {R(HostStatus, 0x11), S(kTestResolution), R(HostStatus, 0x10)}},
      {"never gives up",
       {0x81, 0x81},
       {R(HostStatus, 0x81), S(kTestResolution), R(HostStatus, 0x81), S(kTestResolution)}},
      {"idle without Failed",
       {0x00, 0x00},
       {R(HostStatus, 0x00), S(kTestResolution), R(HostStatus, 0x00), S(kTestResolution)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    std::vector<uint8_t> reads = {0x00, 0x81, 0x81};
    reads.insert(reads.end(), c.killReads.begin(), c.killReads.end());
    StatusReads(reads);
    EXPECT_EQ(EFI_DEVICE_ERROR, Write(1));
    EXPECT_TRUE(Saw(ReadyCheck() + BlockWriteStart(0xA0, 0x12, 1, 0x30) + WaitSees(0x81) + FinalWaitSees(0x81) +
                    Sequence{W(HostControl, 0x02)} + c.killWait + Sequence{W(HostControl, 0x00)} + CleanUp()));
  }
}

// A bus error in the stream skips that byte and goes on; the clean
// completion then retries the whole block from a cleared status.
TEST_F(BlockWrite, BusErrorInTheStreamSkipsTheByteAndRetriesFromACleanStatus) {
  StatusReads({0x00, 0x80, 0x08, 0x80, 0x02,  // attempt 1: byte 2 meets a bus error
               0x00, 0x80, 0x80, 0x80, 0x02,  // attempt 2: clean
               0x02});                        // final wait
  EXPECT_EQ(EFI_SUCCESS, Write(4));
  const Sequence attempt1 = ReadyCheck() + BlockWriteStart(0xA0, 0x12, 4, 0x30) + StreamByte(0x31) +
                            Sequence{R(HostStatus, 0x08), W(HostStatus, 0x08)} + StreamByte(0x33) + WaitSees(0x02);
  const Sequence attempt2 = ReadyCheck() + BlockWriteStart(0xA0, 0x12, 4, 0x30) + Stream(1, 4) + WaitSees(0x02);
  EXPECT_TRUE(Saw(attempt1 + Sequence{W(HostStatus, 0xFF)} + attempt2 + FinalWaitSees(0x02) + CleanUp()));
}

TEST_F(BlockWrite, StreamFaultsEndOrMarTheStreamAndCleanCompletionsAreTriedThreeTimes) {
  struct Case {
    const char* name;
    uint8_t fault;  // HostStatus at the stream's first wait
    uint8_t auxStatus;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"timeout", 0x01, 0x00, EFI_TIMEOUT},
      {"device error", 0x04, 0x00, EFI_DEVICE_ERROR},
      {"PEC mismatch", 0x04, 0x01, EFI_CRC_ERROR},
      {"bus error", 0x08, 0x00, EFI_DEVICE_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    regs_.Script(AuxStatus, {c.auxStatus});
    // Two bytes: one wait in the stream, then the completion.
    const bool ends = c.fault != 0x08;
    std::vector<uint8_t> reads;
    for (int attempt = 0; attempt < 3; ++attempt) {
      reads.insert(reads.end(), {0x00, c.fault});
      if (c.fault == 0x01) {
        reads.push_back(0x01);  // the stream's second poll
      }
      reads.push_back(0x02);
    }
    StatusReads(reads);
    EXPECT_EQ(c.expected, Write(2));
    Sequence stream;
    if (c.fault == 0x01) {
      stream = WaitRunsOut();
    } else if (ends) {
      stream = WaitSees(c.fault) + Sequence{R(AuxStatus, c.auxStatus)};
    } else {
      stream = Sequence{R(HostStatus, 0x08), W(HostStatus, 0x08)};
    }
    const Sequence attempt = ReadyCheck() + BlockWriteStart(0xA0, 0x12, 2, 0x30) + stream + WaitSees(0x02);
    EXPECT_TRUE(
        Saw(attempt + Sequence{W(HostStatus, 0xFF)} + attempt + Sequence{W(HostStatus, 0xFF)} + attempt + CleanUp()));
  }
  EXPECT_EQ(0, ResetCount());
}

// What the completion shows decides: a device error or a timeout there ends
// the call at once, whatever the stream saw.
TEST_F(BlockWrite, CompletionFaultOverridesTheStream) {
  StatusReads({0x00, 0x08, 0x04});
  regs_.Script(AuxStatus, {0x00});
  EXPECT_EQ(EFI_DEVICE_ERROR, Write(2));
  EXPECT_TRUE(Saw(ReadyCheck() + BlockWriteStart(0xA0, 0x12, 2, 0x30) +
                  Sequence{R(HostStatus, 0x08), W(HostStatus, 0x08)} + WaitSees(0x04) + Sequence{R(AuxStatus, 0x00)} +
                  CleanUp()));

  NextCase();
  StatusReads({0x00, 0x04, 0x01, 0x01, 0x10});
  regs_.Script(AuxStatus, {0x01});
  EXPECT_EQ(EFI_TIMEOUT, Write(2));
  EXPECT_TRUE(Saw(ReadyCheck() + BlockWriteStart(0xA0, 0x12, 2, 0x30) + WaitSees(0x04) + Sequence{R(AuxStatus, 0x01)} +
                  WaitRunsOutThenKill() + CleanUp()));
}

// A bus error at completion clears the status itself; the retry needs no
// second 0xFF even when the stream also failed.
TEST_F(BlockWrite, CompletionBusErrorAfterAStreamErrorClearsOnce) {
  StatusReads({0x00, 0x08, 0x08, 0x00, 0x80, 0x02, 0x02});
  EXPECT_EQ(EFI_SUCCESS, Write(2));
  EXPECT_TRUE(Saw(ReadyCheck() + BlockWriteStart(0xA0, 0x12, 2, 0x30) +
                  Sequence{R(HostStatus, 0x08), W(HostStatus, 0x08)} + WaitSees(0x08) + BusErrorClear() + ReadyCheck() +
                  BlockWriteStart(0xA0, 0x12, 2, 0x30) + StreamByte(0x31) + WaitSees(0x02) + FinalWaitSees(0x02) +
                  CleanUp()));
}

// A retry after a stream error whose completion left the block still
// running (ByteDone alone: the controller still wants bytes) first stops it
// with the kill bit, then clears the status, so the retry's ready check finds
// the controller free. A bus error at completion has ended the transaction,
// HostBusy or not: its retry is the standard one.
TEST_F(BlockWrite, RetryStopsATransactionStillRunning) {
  const Sequence start = ReadyCheck() + BlockWriteStart(0xA0, 0x12, 2, 0x30);
  const Sequence retry = start + Stream(1, 2) + WaitSees(0x81) + FinalWaitSees(0x02) + CleanUp();
  struct Case {
    const char* name;
    std::vector<uint8_t> firstAttempt;  // HostStatus reads of attempt 1, ready check included
    Sequence seen;                      // attempt 1 up to the retry's ready check
  };
  const Case cases[] = {
      {"bus error in the stream, then ByteDone alone",
       {0x00, 0x08, 0x81, 0x10},
       start + Sequence{R(HostStatus, 0x08), W(HostStatus, 0x08)} + WaitSees(0x81) + KillSees() +
           Sequence{W(HostStatus, 0xFF)}},
      {"stream wait ran out, then ByteDone alone",
       {0x00, 0x01, 0x01, 0x81, 0x10},
       start + WaitRunsOut() + WaitSees(0x81) + KillSees() + Sequence{W(HostStatus, 0xFF)}},
      {"bus error at completion with HostBusy still set",
       {0x00, 0x80, 0x09},
       start + Stream(1, 2) + WaitSees(0x09) + BusErrorClear()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    std::vector<uint8_t> reads = c.firstAttempt;
    reads.insert(reads.end(), {0x00, 0x80, 0x81, 0x02});  // attempt 2: clean, final wait Done
    StatusReads(reads);
    EXPECT_EQ(EFI_SUCCESS, Write(2));
    EXPECT_TRUE(Saw(c.seen + retry));
  }
  EXPECT_EQ(0, ResetCount());
}

}  // namespace
