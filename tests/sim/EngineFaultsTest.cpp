// Faults seen through the installed PPI on the simulated platform: PEC
// mismatches, absent and refusing devices, a controller held by another
// agent, collisions retried and collisions that outlast the retries, and the
// refusals that must leave the controller untouched. After every failing call
// the next good call works: nothing is left claimed or stale.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/sim/EngineFixture.h"

namespace {

using namespace smbus::sim;
using smbus::FaultKind;
using smbus::FaultName;
using smbus::FaultPlan;
using smbus::test::EngineEndToEnd;

constexpr uint8_t kTarget = kDefaultTargetAddress;

class EngineFaults : public EngineEndToEnd {
 protected:
  // A fault from the At-th transaction after those run so far, for Count of
  // them (0: every one); Byte as the fault kind reads it.
  void Inject(FaultKind kind, uint32_t at = 1, uint32_t count = 0, uint32_t byte = 0) {
    FaultPlan fault;
    fault.kind = kind;
    fault.at = Transactions() + at;
    fault.count = count;
    fault.byte = byte;
    platform_.Controller().InjectFault(fault);
  }
  // A fault for every transaction to one target's address.
  void InjectFor(FaultKind kind, uint8_t address) {
    platform_.Controller().InjectFault({.kind = kind, .address = address});
  }
};

// A read whose PEC arrives wrong fails with EFI_CRC_ERROR and leaves the
// buffer alone, for every reading operation.
TEST_F(EngineFaults, CorruptedPecIsACrcError) {
  target().SetByteRegister(0x01, 0x11);
  target().SetWordRegister(0x01, 0x2222);
  const std::array<uint8_t, 3> block = {1, 2, 3};
  target().SetBlock(0x81, block);
  struct Case {
    const char* name;
    EFI_SMBUS_OPERATION operation;
    uint8_t command;
    UINTN length;
  };
  const Case cases[] = {
      {"read byte", EfiSmbusReadByte, 0x01, 1},
      {"read word", EfiSmbusReadWord, 0x41, 2},
      {"process call", EfiSmbusProcessCall, 0x62, 2},
      {"read block", EfiSmbusReadBlock, 0x81, 32},
  };
  for (bool forTheTarget : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (forTheTarget ? " (every PEC from the target's address)" : " (the next transaction's PEC)"));
      if (forTheTarget) {
        InjectFor(FaultKind::BadPec, kTarget);
      } else {
        Inject(FaultKind::BadPec, 1, 1);
      }
      std::array<uint8_t, 32> buffer;
      buffer.fill(0xEE);
      UINTN length = c.length;
      EXPECT_EQ(EFI_CRC_ERROR, Execute(kTarget, c.command, c.operation, true, &length, buffer.data()));
      EXPECT_EQ(0xEE, buffer[0]);
      EXPECT_EQ(0xEE, buffer[1]);
      platform_.Controller().ClearFaults();
      ExpectNextCallWorks();
    }
  }
  EXPECT_TRUE(platform_.Resets().empty());
}

TEST_F(EngineFaults, AbsentOrRefusingDeviceIsADeviceError) {
  uint8_t value = 0xEE;
  EXPECT_EQ(EFI_DEVICE_ERROR, ReadByte(0x10, 0x00, &value));
  EXPECT_EQ(0xEE, value);
  ExpectNextCallWorks();

  // A device that has gone, and one that refuses its command byte.
  InjectFor(FaultKind::Nack, kTarget);
  EXPECT_EQ(EFI_DEVICE_ERROR, WriteByte(kTarget, 0x02, 0x33));
  EXPECT_NE(0x33, target().ByteRegister(0x02));
  platform_.Controller().ClearFaults();
  ExpectNextCallWorks();
  Inject(FaultKind::Nack, 1, 1, 1);
  EXPECT_EQ(EFI_DEVICE_ERROR, WriteByte(kTarget, 0x02, 0x33));
  EXPECT_NE(0x33, target().ByteRegister(0x02));
  ExpectNextCallWorks();
  EXPECT_TRUE(platform_.Resets().empty());
}

TEST_F(EngineFaults, ControllerHeldByAnotherAgentTimesOutUntilReleased) {
  for (FaultKind kind : {FaultKind::InUse, FaultKind::Busy}) {
    SCOPED_TRACE(FaultName(kind));
    // The other agent takes the controller as soon as one more transaction
    // has ended.
    Inject(kind, 2, 1);
    uint8_t value = 0xEE;
    EXPECT_EQ(EFI_SUCCESS, ReadByte(kTarget, 0x00, &value));
    value = 0xEE;
    const uint32_t before = Transactions();
    EXPECT_EQ(EFI_TIMEOUT, ReadByte(kTarget, 0x00, &value));
    EXPECT_EQ(EFI_TIMEOUT, WriteByte(kTarget, 0x00, 0x01));
    EXPECT_EQ(0xEE, value);
    EXPECT_EQ(before, Transactions()) << "nothing may start while another agent holds the controller";
    platform_.Controller().ReleaseOtherAgent();
    platform_.Controller().ClearFaults();
    ExpectNextCallWorks();
  }
}

// Another agent that takes the controller between a collision and the retry
// ends the call at the retry's ready check; the controller stays the agent's.
TEST_F(EngineFaults, AgentTakingTheControllerBeforeARetryEndsTheCall) {
  Inject(FaultKind::BusError, 1, 1);
  Inject(FaultKind::InUse, 2, 1);
  const uint32_t before = Transactions();
  uint8_t value = 0xEE;
  EXPECT_EQ(EFI_TIMEOUT, ReadByte(kTarget, 0x00, &value));
  EXPECT_EQ(0xEE, value);
  EXPECT_EQ(before + 1, Transactions());
  EXPECT_TRUE(platform_.Controller().OtherAgentHoldsInUse());
  platform_.Controller().ReleaseOtherAgent();
  ExpectNextCallWorks();
}

TEST_F(EngineFaults, TransientCollisionIsRetriedToSuccess) {
  target().SetByteRegister(0x07, 0x70);
  Inject(FaultKind::BusError, 1, 1);
  const uint32_t before = Transactions();
  uint8_t value = 0;
  EXPECT_EQ(EFI_SUCCESS, ReadByte(kTarget, 0x07, &value));
  EXPECT_EQ(0x70, value);
  EXPECT_EQ(before + 2, Transactions());
  ExpectControllerReleased();

  // Nineteen collisions in a row still end in success, without a reset.
  Inject(FaultKind::BusError, 1, 19);
  EXPECT_EQ(EFI_SUCCESS, WriteByte(kTarget, 0x08, 0x80));
  EXPECT_EQ(0x80, target().ByteRegister(0x08));
  EXPECT_EQ(before + 22, Transactions());
  EXPECT_TRUE(platform_.Resets().empty());
  ExpectNextCallWorks();
}

TEST_F(EngineFaults, CollisionsThatOutlastTheRetriesResetThePlatform) {
  Inject(FaultKind::BusError, 1, 20);
  const uint32_t before = Transactions();
  uint8_t value = 0xEE;
  EXPECT_EQ(EFI_DEVICE_ERROR, ReadByte(kTarget, 0x00, &value));
  EXPECT_EQ(0xEE, value);
  EXPECT_EQ(before + 20, Transactions());
  ASSERT_EQ(1u, platform_.Resets().size());
  EXPECT_EQ(before + 20, platform_.Resets()[0].transactions);
  // The simulated reset returns; the call cleaned up after it.
  ExpectNextCallWorks();
}

// Refusals decided after the ready check start nothing on the bus and leave
// the controller free.
TEST_F(EngineFaults, RefusedCallsStartNothing) {
  target().SetWordRegister(0x02, 0x4444);
  std::array<uint8_t, 40> buffer{};
  buffer.fill(0x99);
  struct Case {
    const char* name;
    EFI_SMBUS_OPERATION operation;
    UINTN length;
    EFI_STATUS expected;
    UINTN lengthAfter;
  };
  const Case cases[] = {
      {"write word into one byte", EfiSmbusWriteWord, 1, EFI_BUFFER_TOO_SMALL, 2},
      {"process call with one byte", EfiSmbusProcessCall, 1, EFI_BUFFER_TOO_SMALL, 2},
      {"send byte of nothing", EfiSmbusSendByte, 0, EFI_BUFFER_TOO_SMALL, 1},
      {"block write of 0", EfiSmbusWriteBlock, 0, EFI_INVALID_PARAMETER, 0},
      {"block write of 33", EfiSmbusWriteBlock, 33, EFI_INVALID_PARAMETER, 33},
      {"block write of 300", EfiSmbusWriteBlock, 300, EFI_INVALID_PARAMETER, 300},
      {"block read of 33", EfiSmbusReadBlock, 33, EFI_INVALID_PARAMETER, 33},
      {"block-write-block-read", EfiSmbusBWBRProcessCall, 2, EFI_UNSUPPORTED, 2},
      {"operation 12", static_cast<EFI_SMBUS_OPERATION>(12), 2, EFI_INVALID_PARAMETER, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t before = Transactions();
    UINTN length = c.length;
    EXPECT_EQ(c.expected, Execute(kTarget, 0x42, c.operation, false, &length, buffer.data()));
    EXPECT_EQ(c.lengthAfter, length);
    EXPECT_EQ(before, Transactions());
    ExpectNextCallWorks();
  }
  EXPECT_EQ(0x4444, target().WordRegister(0x02));
  EXPECT_TRUE(target().Block(0x82).empty());
}

// A collision after a block's last byte shows at completion and is retried:
// the block arrives whole. One inside the block ends this controller's
// transaction; the stream goes past it, the completion wait runs out and the
// call fails with EFI_TIMEOUT, committing nothing and leaving the controller
// free.
TEST_F(EngineFaults, BlockWriteCollisions) {
  const std::array<uint8_t, 6> block = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  const std::vector<uint8_t> whole(block.begin(), block.end());
  for (bool pec : {false, true}) {
    SCOPED_TRACE(pec ? "PEC" : "no PEC");
    Inject(FaultKind::BusError, 1, 1, 6);
    uint32_t before = Transactions();
    UINTN length = block.size();
    auto data = block;
    EXPECT_EQ(EFI_SUCCESS, Execute(kTarget, 0x86, EfiSmbusWriteBlock, pec, &length, data.data()));
    EXPECT_EQ(before + 2, Transactions());
    const auto stored = target().Block(0x86);
    EXPECT_EQ(whole, std::vector<uint8_t>(stored.begin(), stored.end()));
    ExpectNextCallWorks();
    platform_.Controller().ClearFaults();

    Inject(FaultKind::BusError, 1, 1, 3);
    before = Transactions();
    EXPECT_EQ(EFI_TIMEOUT, Execute(kTarget, 0x87, EfiSmbusWriteBlock, pec, &length, data.data()));
    EXPECT_EQ(before + 1, Transactions());
    EXPECT_TRUE(target().Block(0x87).empty());
    ExpectNextCallWorks();
    platform_.Controller().ClearFaults();
  }
  EXPECT_TRUE(platform_.Resets().empty());
}

// A controller that never completes times the call out. The module stops
// the transaction it gave up on with the kill bit, so the very next call goes
// ahead instead of finding the controller busy for the rest of the boot.
TEST_F(EngineFaults, HungControllerTimesOut) {
  Inject(FaultKind::Hang, 1, 1);
  uint8_t value = 0xEE;
  const uint32_t before = Transactions();
  EXPECT_EQ(EFI_TIMEOUT, ReadByte(kTarget, 0x00, &value));
  EXPECT_EQ(0xEE, value);
  EXPECT_EQ(before + 1, Transactions());
  EXPECT_EQ(reg::kFailed, platform_.Controller().Transactions().back().result) << "ended by the kill";
  EXPECT_EQ(0, platform_.Controller().State().hostControl & reg::kKill) << "the kill bit is cleared again";
  ExpectControllerReleased();
  EXPECT_EQ(0, platform_.Controller().PeekStatus() & reg::kFailed);
  ExpectNextCallWorks();
}

// Every fault kind of the model, met by the operation it is made for: the
// call returns a named error, and once the fault has passed (or, for another
// agent's hold, been released) the very next good call succeeds. A new fault
// kind without a row fails here.
TEST_F(EngineFaults, EveryFaultEndsInANamedErrorAndTheNextCallSucceeds) {
  struct Case {
    FaultKind kind;
    uint32_t count;
    uint32_t byte;
    EFI_SMBUS_OPERATION operation;
    bool pec;
    UINTN length;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {FaultKind::BusError, 20, 0, EfiSmbusReadByte, false, 1, EFI_DEVICE_ERROR},
      {FaultKind::Nack, 1, 1, EfiSmbusWriteByte, false, 1, EFI_DEVICE_ERROR},
      {FaultKind::Hang, 1, 0, EfiSmbusReadWord, false, 2, EFI_TIMEOUT},
      {FaultKind::InUse, 1, 0, EfiSmbusReadByte, false, 1, EFI_TIMEOUT},
      {FaultKind::Busy, 1, 0, EfiSmbusReadByte, false, 1, EFI_TIMEOUT},
      {FaultKind::BadPec, 1, 0, EfiSmbusReadByte, true, 1, EFI_CRC_ERROR},
      {FaultKind::NoByteDone, 1, 2, EfiSmbusWriteBlock, false, 5, EFI_TIMEOUT},
      {FaultKind::EndlessBlock, 1, 0, EfiSmbusWriteBlock, false, 32, EFI_DEVICE_ERROR},
      {FaultKind::LateDeviceError, 1, 0, EfiSmbusWriteBlock, false, 3, EFI_DEVICE_ERROR},
      {FaultKind::LateDeviceError, 1, 0, EfiSmbusReadByte, false, 1, EFI_DEVICE_ERROR},
  };
  for (uint8_t k = 0; std::string(FaultName(static_cast<FaultKind>(k))) != "?"; k++) {
    bool covered = false;
    for (const auto& c : cases) {
      covered = covered || c.kind == static_cast<FaultKind>(k);
    }
    EXPECT_TRUE(covered) << FaultName(static_cast<FaultKind>(k)) << " has no row";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(FaultName(c.kind)) + " on operation " + std::to_string(c.operation));
    std::array<uint8_t, 32> buffer;
    buffer.fill(0xEE);
    Inject(c.kind, 1, c.count, c.byte);
    UINTN length = c.length;
    EXPECT_EQ(c.expected, Execute(kTarget, 0x8E, c.operation, c.pec, &length, buffer.data()));
    if (c.operation == EfiSmbusWriteBlock) {
      EXPECT_TRUE(target().Block(0x8E).empty()) << "a failed block write stores nothing";
    } else {
      EXPECT_EQ(0xEE, buffer[0]) << "a failed call leaves the buffer alone";
    }
    platform_.Controller().ReleaseOtherAgent();
    platform_.Controller().ClearFaults();
    EXPECT_FALSE(platform_.Controller().Busy()) << "the module left a transaction running";
    ExpectNextCallWorks();
  }
}

// The two faults the emulator's controller showed, through the PPI: a block
// write the controller never finishes, and one whose device error comes after
// the last byte with HostBusy still set. Neither is a success, neither stores
// data, and the module's kill leaves the controller to the next call, which
// writes the same block whole.
TEST_F(EngineFaults, BlockWriteTheControllerDoesNotFinishIsAnError) {
  std::array<uint8_t, 32> block;
  for (size_t i = 0; i < block.size(); i++) {
    block[i] = static_cast<uint8_t>(0xC0 + i);
  }
  for (FaultKind kind : {FaultKind::EndlessBlock, FaultKind::LateDeviceError}) {
    for (UINTN count : {UINTN{1}, UINTN{3}, UINTN{31}, UINTN{32}}) {
      SCOPED_TRACE(std::string(FaultName(kind)) + ", " + std::to_string(count) + " bytes");
      const uint8_t command = static_cast<uint8_t>(0x80 + count % 32);
      target().SetBlock(command, {});
      Inject(kind, 1, 1);
      const uint32_t before = Transactions();
      UINTN length = count;
      auto data = block;
      EXPECT_EQ(EFI_DEVICE_ERROR, Execute(kTarget, command, EfiSmbusWriteBlock, false, &length, data.data()));
      EXPECT_EQ(before + 1, Transactions()) << "no retry";
      EXPECT_EQ(reg::kFailed, platform_.Controller().Transactions().back().result) << "stopped by the kill";
      EXPECT_TRUE(target().Block(command).empty());
      ExpectControllerReleased();
      length = count;
      EXPECT_EQ(EFI_SUCCESS, Execute(kTarget, command, EfiSmbusWriteBlock, false, &length, data.data()));
      const auto stored = target().Block(command);
      EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + static_cast<ptrdiff_t>(count)),
                std::vector<uint8_t>(stored.begin(), stored.end()));
    }
  }
  EXPECT_TRUE(platform_.Resets().empty());
}

}  // namespace
