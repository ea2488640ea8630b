// The engine's operations against the exact sequence of port accesses: one
// request from end to end, the table of operations with their set-up, length
// rule, results and failure effects, the refusals and the PPI members.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/unit/TransactionFixture.h"

namespace {

using namespace SmbusHc;
using namespace smbus::test;

class Operations : public TransactionTest {};

// A consumer reads the byte at command 0x12 of the device at address 0x50.
TEST_F(Operations, ReadByteFromEndToEnd) {
  SetResolution(1);
  StatusReads({0x00, 0x01, 0x01, 0x02});  // ready, busy twice, then Done
  regs_.Script(HostData0, {0x5A});
  UINTN length = 1;
  UINT8 buffer[1] = {0xEE};
  EXPECT_EQ(EFI_SUCCESS, Run(EfiSmbusReadByte, FALSE, &length, buffer));
  EXPECT_EQ(1u, length);
  EXPECT_EQ(0x5A, buffer[0]);
  EXPECT_TRUE(regs_.Matches({
      R(HostStatus, 0x00),
      R(HostControl, 0x00),
      W(HostStatus, 0x80),
      W(AuxControl, 0x00),
      W(HostAddress, 0xA1),
      W(HostCommand, 0x12),
      W(HostControl, 0x48),
      R(HostStatus, 0x01),
      S(1),
      R(HostStatus, 0x01),
      S(1),
      R(HostStatus, 0x02),
      R(HostData0, 0x5A),
      W(AuxControl, 0x00),
      W(HostStatus, 0xFF),
      W(AuxStatus, 0x01),
  }));
  EXPECT_EQ(0, ResetCount());
}

// A free controller that still shows Done or an error from a transaction that
// ended after its call gave up (or from another agent) has exactly those bits
// cleared before the set-up; otherwise the wait would end at once on them and
// the call would return data the device has not sent yet.
TEST_F(Operations, LeftoverStatusBitsAreClearedBeforeTheStart) {
  struct Case {
    uint8_t found;
    uint8_t cleared;
  };
  for (const Case& c : {Case{0x02, 0x02}, Case{0x0C, 0x0C}, Case{0x9E, 0x8E}, Case{0xB2, 0x82}}) {
    regs_.ClearLog();
    regs_.ClearScripts();
    StatusReads({c.found, 0x01, 0x02});
    regs_.Script(HostData0, {0x5A});
    UINTN length = 1;
    UINT8 buffer[1] = {0xEE};
    EXPECT_EQ(EFI_SUCCESS, Run(EfiSmbusReadByte, FALSE, &length, buffer)) << std::hex << int(c.found);
    EXPECT_EQ(0x5A, buffer[0]);
    EXPECT_TRUE(Saw(ReadyCheck(c.found) + Sequence{W(HostStatus, c.cleared)} + StartOf(0xA1, 0x12, 0x08) +
                    Sequence{R(HostStatus, 0x01), S(kTestResolution)} + WaitSees(0x02) + Sequence{R(HostData0, 0x5A)} +
                    CleanUp()))
        << std::hex << int(c.found);
  }
}

TEST_F(Operations, OnlyLowSevenAddressBitsAndLowEightCommandBitsAreSent) {
  StatusReads({0x00, 0x02});
  UINTN length = 1;
  UINT8 buffer[1] = {0x77};
  EXPECT_EQ(EFI_SUCCESS, Run(EfiSmbusWriteByte, FALSE, &length, buffer, 0x1D0, 0x3412));
  EXPECT_TRUE(
      Saw(ReadyCheck() + Sequence{W(HostData0, 0x77)} + StartOf(0xA0, 0x12, 0x08) + WaitSees(0x02) + CleanUp()));
}

// One row per operation that moves data through HostCommand/HostData0/1, as
// seen with Buffer = {0x11, 0x22}, HostData0 reading 0x5A and HostData1 0xA5.
struct OperationCase {
  const char* name;
  EFI_SMBUS_OPERATION operation;
  uint8_t address;               // HostAddress for device 0x50
  uint8_t command;               // HostCommand (the Command argument is 0x12)
  uint8_t protocol;              // added to Start in HostControl
  Sequence setUp;                // set-up writes before the start
  UINTN needed;                  // what the length rule asks and *Length reports; 0: none
  Sequence results;              // reads after a successful completion
  std::array<uint8_t, 2> after;  // Buffer[0..1] after success
};

const OperationCase kOperationCases[] = {
    {"QuickRead", EfiSmbusQuickRead, 0xA1, 0x12, 0x00, {}, 0, {}, {0x11, 0x22}},
    {"QuickWrite", EfiSmbusQuickWrite, 0xA0, 0x12, 0x00, {}, 0, {}, {0x11, 0x22}},
    {"ReceiveByte", EfiSmbusReceiveByte, 0xA1, 0x12, 0x04, {}, 1, {R(HostData0, 0x5A)}, {0x5A, 0x22}},
    // The send byte's data byte goes out as the command; Command is ignored.
    {"SendByte", EfiSmbusSendByte, 0xA0, 0x11, 0x04, {}, 1, {}, {0x11, 0x22}},
    {"ReadByte", EfiSmbusReadByte, 0xA1, 0x12, 0x08, {}, 1, {R(HostData0, 0x5A)}, {0x5A, 0x22}},
    {"WriteByte", EfiSmbusWriteByte, 0xA0, 0x12, 0x08, {W(HostData0, 0x11)}, 1, {}, {0x11, 0x22}},
    {"ReadWord", EfiSmbusReadWord, 0xA1, 0x12, 0x0C, {}, 2, {R(HostData1, 0xA5), R(HostData0, 0x5A)}, {0x5A, 0xA5}},
    {"WriteWord", EfiSmbusWriteWord, 0xA0, 0x12, 0x0C, {W(HostData1, 0x22), W(HostData0, 0x11)}, 2, {}, {0x11, 0x22}},
    // The process call reads its answer back: read bit set.
    {"ProcessCall",
     EfiSmbusProcessCall,
     0xA1,
     0x12,
     0x10,
     {W(HostData1, 0x22), W(HostData0, 0x11)},
     2,
     {R(HostData1, 0xA5), R(HostData0, 0x5A)},
     {0x5A, 0xA5}},
};

class OperationTable : public Operations {
 protected:
  void ScriptData() {
    regs_.Script(HostData0, {0x5A});
    regs_.Script(HostData1, {0xA5});
  }
  static constexpr std::array<uint8_t, 6> kFresh = {0x11, 0x22, 0xE2, 0xE3, 0xE4, 0xE5};
};

TEST_F(OperationTable, SuccessSetsUpStartsAndReadsResults) {
  for (const auto& c : kOperationCases) {
    SCOPED_TRACE(c.name);
    NextCase();
    StatusReads({0x00, 0x02});
    ScriptData();
    auto buffer = kFresh;
    UINTN length = 6;  // room to spare: the set-up reports the size moved
    EXPECT_EQ(EFI_SUCCESS, Run(c.operation, FALSE, &length, buffer.data()));
    EXPECT_EQ(c.needed != 0 ? c.needed : 6u, length);
    EXPECT_EQ(c.after[0], buffer[0]);
    EXPECT_EQ(c.after[1], buffer[1]);
    EXPECT_EQ((std::array<uint8_t, 4>{0xE2, 0xE3, 0xE4, 0xE5}),
              (std::array<uint8_t, 4>{buffer[2], buffer[3], buffer[4], buffer[5]}));
    EXPECT_TRUE(Saw(ReadyCheck() + c.setUp + StartOf(c.address, c.command, c.protocol) + WaitSees(0x02) + c.results +
                    CleanUp()));
  }
}

// The length rule comes before the buffer is read: a short buffer writes no
// data register and never starts the controller, yet reports the size needed.
TEST_F(OperationTable, ShortLengthRefusesBeforeTouchingBufferOrDataRegisters) {
  for (const auto& c : kOperationCases) {
    if (c.needed == 0) {
      continue;
    }
    SCOPED_TRACE(c.name);
    NextCase();
    StatusReads({0x00});
    auto buffer = kFresh;
    UINTN length = c.needed - 1;
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Run(c.operation, FALSE, &length, buffer.data()));
    EXPECT_EQ(c.needed, length);
    EXPECT_EQ(kFresh, buffer);
    EXPECT_TRUE(Saw(ReadyCheck() + CleanUp()));
  }
}

// A failed transaction leaves the buffer as it was; *Length already holds
// what the set-up stored. A transaction the controller may still be running
// (the wait ran out, or HostBusy is still set with the error) is stopped with
// the kill bit before the clean-up; one that has ended is not.
TEST_F(OperationTable, FailedTransactionLeavesBufferUntouched) {
  struct Failure {
    const char* name;
    uint8_t completion;
    uint8_t auxStatus;
    EFI_STATUS expected;
  };
  const Failure failures[] = {
      {"device error", 0x04, 0x00, EFI_DEVICE_ERROR},
      {"PEC mismatch", 0x04, 0x01, EFI_CRC_ERROR},
      {"device and bus error", 0x0C, 0x00, EFI_DEVICE_ERROR},  // DeviceError is tested first: no retry
      {"device error, still busy", 0x05, 0x00, EFI_DEVICE_ERROR},
      {"PEC mismatch, still busy", 0x05, 0x01, EFI_CRC_ERROR},
      {"timeout", 0x01, 0x00, EFI_TIMEOUT},
  };
  for (const auto& c : kOperationCases) {
    for (const auto& f : failures) {
      SCOPED_TRACE(std::string(c.name) + ", " + f.name);
      NextCase();
      const bool busy = (f.completion & HostBusy) != 0;
      if (f.completion == 0x01) {
        StatusReads({0x00, 0x01, 0x01, 0x10});
      } else {
        StatusReads({0x00, f.completion, 0x10});
        regs_.Script(AuxStatus, {f.auxStatus});  // consulted only after a device error
      }
      auto buffer = kFresh;
      UINTN length = 6;
      EXPECT_EQ(f.expected, Run(c.operation, FALSE, &length, buffer.data()));
      EXPECT_EQ(c.needed != 0 ? c.needed : 6u, length);
      EXPECT_EQ(kFresh, buffer);
      Sequence completion =
          f.completion == 0x01 ? WaitRunsOut() : WaitSees(f.completion) + Sequence{R(AuxStatus, f.auxStatus)};
      if (busy) {
        completion += KillSees();
      }
      EXPECT_TRUE(Saw(ReadyCheck() + c.setUp + StartOf(c.address, c.command, c.protocol) + completion + CleanUp()));
    }
  }
  EXPECT_EQ(0, ResetCount());
}

// ByteDone alone ends the completion wait as a clean end: results are read.
TEST_F(Operations, ByteDoneAloneCompletesAnOperation) {
  StatusReads({0x00, 0x80});
  regs_.Script(HostData0, {0x34});
  regs_.Script(HostData1, {0x12});
  UINTN length = 2;
  UINT8 buffer[2] = {};
  EXPECT_EQ(EFI_SUCCESS, Run(EfiSmbusReadWord, FALSE, &length, buffer));
  EXPECT_EQ(0x34, buffer[0]);
  EXPECT_EQ(0x12, buffer[1]);
  EXPECT_TRUE(Saw(ReadyCheck() + StartOf(0xA1, 0x12, 0x0C) + WaitSees(0x80) +
                  Sequence{R(HostData1, 0x12), R(HostData0, 0x34)} + CleanUp()));
}

TEST_F(Operations, ProcessCallWithShortLengthWritesNothingThenWithRoomWritesBothBytes) {
  StatusReads({0x00});
  UINT8 buffer[2] = {0x11, 0x22};
  UINTN length = 1;
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Run(EfiSmbusProcessCall, FALSE, &length, buffer));
  EXPECT_EQ(2u, length);
  EXPECT_TRUE(Saw(ReadyCheck() + CleanUp()));

  NextCase();
  StatusReads({0x00, 0x02});
  regs_.Script(HostData0, {0xCD});
  regs_.Script(HostData1, {0xAB});
  EXPECT_EQ(EFI_SUCCESS, Run(EfiSmbusProcessCall, FALSE, &length, buffer));
  EXPECT_EQ(0xCD, buffer[0]);
  EXPECT_EQ(0xAB, buffer[1]);
  EXPECT_TRUE(Saw(ReadyCheck() + Sequence{W(HostData1, 0x22), W(HostData0, 0x11)} + StartOf(0xA1, 0x12, 0x10) +
                  WaitSees(0x02) + Sequence{R(HostData1, 0xAB), R(HostData0, 0xCD)} + CleanUp()));
}

TEST_F(Operations, QuickOperationsNeedNoLengthOrBuffer) {
  for (auto [operation, address] : {std::pair{EfiSmbusQuickRead, uint8_t{0xA1}}, {EfiSmbusQuickWrite, uint8_t{0xA0}}}) {
    NextCase();
    StatusReads({0x00, 0x02});
    EXPECT_EQ(EFI_SUCCESS, Run(operation, FALSE, nullptr, nullptr));
    EXPECT_TRUE(Saw(ReadyCheck() + StartOf(address, 0x12, 0x00) + WaitSees(0x02) + CleanUp()));
  }
}

TEST_F(Operations, QuickOperationsRefusePecAfterTheReadyCheck) {
  for (auto operation : {EfiSmbusQuickRead, EfiSmbusQuickWrite}) {
    NextCase();
    StatusReads({0x00});
    UINTN length = 9;
    EXPECT_EQ(EFI_UNSUPPORTED, Run(operation, TRUE, &length, nullptr));
    EXPECT_EQ(9u, length);
    EXPECT_TRUE(Saw(ReadyCheck() + CleanUp(0x00)));
  }
}

// PEC sets AppendPec in AuxControl for the start; the clean-up clears it.
TEST_F(OperationTable, PecSetsAppendPecForTheStartAndCleanUpClearsIt) {
  for (const auto& c : kOperationCases) {
    if (c.operation == EfiSmbusQuickRead || c.operation == EfiSmbusQuickWrite) {
      continue;
    }
    SCOPED_TRACE(c.name);
    NextCase();
    StatusReads({0x00, 0x02});
    ScriptData();
    auto buffer = kFresh;
    UINTN length = c.needed;
    EXPECT_EQ(EFI_SUCCESS, Run(c.operation, TRUE, &length, buffer.data()));
    EXPECT_TRUE(Saw(ReadyCheck() + c.setUp + StartOf(c.address, c.command, c.protocol, 0x01) + WaitSees(0x02) +
                    c.results + CleanUp(0x00)));
  }
}

TEST_F(Operations, NullLengthOrBufferIsRefusedBeforeAnyRegisterAccess) {
  UINTN length = 2;
  UINT8 buffer[2] = {};
  for (int operation = EfiSmbusReceiveByte; operation <= 13; ++operation) {
    SCOPED_TRACE(operation);
    const auto op = static_cast<EFI_SMBUS_OPERATION>(operation);
    EXPECT_EQ(EFI_INVALID_PARAMETER, Run(op, FALSE, nullptr, buffer));
    EXPECT_EQ(EFI_INVALID_PARAMETER, Run(op, FALSE, &length, nullptr));
    EXPECT_EQ(2u, length);
  }
  EXPECT_TRUE(Saw({}));
}

TEST_F(Operations, UnsupportedAndUnknownOperationsAreRefusedAfterTheReadyCheck) {
  struct Case {
    uint32_t operation;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {EfiSmbusBWBRProcessCall, EFI_UNSUPPORTED},
      {12, EFI_INVALID_PARAMETER},
      {255, EFI_INVALID_PARAMETER},
      {0x80000000u, EFI_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    NextCase();
    StatusReads({0x00});
    UINTN length = 4;
    UINT8 buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(c.expected, Run(static_cast<EFI_SMBUS_OPERATION>(c.operation), TRUE, &length, buffer));
    EXPECT_EQ(4u, length);
    EXPECT_TRUE(Saw(ReadyCheck() + CleanUp()));
  }
}

// While another agent holds the controller every refusal but the NULL test
// gives way to the ready check's EFI_TIMEOUT, and nothing is written.
TEST_F(Operations, ReadyCheckTakesPrecedenceOverEveryOtherRefusal) {
  struct Case {
    const char* name;
    uint32_t operation;
    BOOLEAN pec;
    UINTN length;
  };
  const Case cases[] = {
      {"unknown operation", 12, FALSE, 4},
      {"block-write-block-read", EfiSmbusBWBRProcessCall, FALSE, 4},
      {"quick with PEC", EfiSmbusQuickWrite, TRUE, 4},
      {"short read word", EfiSmbusReadWord, FALSE, 1},
      {"short send byte", EfiSmbusSendByte, FALSE, 0},
      {"block read of 0", EfiSmbusReadBlock, FALSE, 0},
      {"block read of 33", EfiSmbusReadBlock, FALSE, 33},
      {"block write of 0", EfiSmbusWriteBlock, FALSE, 0},
      {"block write of 300", EfiSmbusWriteBlock, FALSE, 300},
  };
  for (uint8_t busy : {uint8_t{0x40}, uint8_t{0x41}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (busy == 0x40 ? ", InUse" : ", InUse and HostBusy"));
      NextCase();
      StatusReads({busy});
      UINTN length = c.length;
      UINT8 buffer[4] = {1, 2, 3, 4};
      EXPECT_EQ(EFI_TIMEOUT, Run(static_cast<EFI_SMBUS_OPERATION>(c.operation), c.pec, &length, buffer));
      EXPECT_EQ(c.length, length);
      EXPECT_TRUE(Saw(ReadyCheck(busy)));
    }
  }
  // HostBusy alone: the ready check clears the status, still no clean-up.
  NextCase();
  StatusReads({0x01});
  UINTN length = 1;
  UINT8 buffer[1] = {0xEE};
  EXPECT_EQ(EFI_TIMEOUT, Run(EfiSmbusReadWord, FALSE, &length, buffer));
  EXPECT_EQ(0xEE, buffer[0]);
  EXPECT_EQ(1u, length);
  EXPECT_TRUE(Saw(ReadyCheck(0x01) + Sequence{W(HostStatus, 0xFF)}));
}

TEST_F(Operations, ExecuteFindsTheRecordFromThePpi) {
  StatusReads({0x00, 0x02});
  regs_.Script(HostData0, {0x42});
  UINTN length = 1;
  UINT8 buffer[1] = {};
  // The services argument is not used: the record's own is.
  EXPECT_EQ(EFI_SUCCESS, instance_.SmbusPpi.Execute(nullptr, &instance_.SmbusPpi, 0x51, 0x02, EfiSmbusReadByte, FALSE,
                                                    &length, buffer));
  EXPECT_EQ(0x42, buffer[0]);
  EXPECT_TRUE(
      Saw(ReadyCheck() + StartOf(0xA3, 0x02, 0x08) + WaitSees(0x02) + Sequence{R(HostData0, 0x42)} + CleanUp()));
}

TEST_F(Operations, ArpMembersRefuseWithoutTouchingTheController) {
  EFI_PEI_SMBUS_PPI* ppi = &instance_.SmbusPpi;
  EFI_SMBUS_UDID udid{};
  EFI_SMBUS_DEVICE_ADDRESS address = 0x44;
  UINTN length = 0;
  EFI_SMBUS_DEVICE_MAP* map = nullptr;
  EXPECT_EQ(EFI_UNSUPPORTED, ppi->ArpDevice(Services(), ppi, TRUE, &udid, &address));
  EXPECT_EQ(EFI_UNSUPPORTED, ppi->ArpDevice(nullptr, nullptr, FALSE, nullptr, nullptr));
  EXPECT_EQ(EFI_UNSUPPORTED, ppi->GetArpMap(Services(), ppi, &length, &map));
  EXPECT_EQ(EFI_UNSUPPORTED, ppi->Notify(Services(), ppi, 0x44, 7, nullptr));
  EXPECT_EQ(EFI_UNSUPPORTED, SmbusPpiUnsupported());
  EXPECT_EQ(0x44u, address);
  EXPECT_EQ(0u, length);
  EXPECT_EQ(nullptr, map);
  EXPECT_TRUE(Saw({}));
}

}  // namespace
