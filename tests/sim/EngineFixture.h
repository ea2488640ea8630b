// A simulated platform with the module dispatched through its real entry and
// the SMBus PPI located by GUID, as another PEI module would find it. The
// engine's end-to-end tests run every call through that PPI.
#ifndef SMBUS_TESTS_SIM_ENGINE_FIXTURE_H_
#define SMBUS_TESTS_SIM_ENGINE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "include/SmbusGuids.h"
#include "module/SmbusPeim.h"
#include "sim/SimPlatform.h"

namespace smbus::test {

class EngineEndToEnd : public ::testing::Test {
 protected:
  // A Stall resolution of 100 us keeps a wait that runs out at 10,000 polls.
  static smbus::sim::PlatformConfig Config() {
    smbus::sim::PlatformConfig config;
    config.stallResolution = 100;
    return config;
  }

  EngineEndToEnd() : platform_(Config()) {
    const smbus::sim::SimPlatform::ModuleStart start = platform_.StartModule(_ModuleEntryPoint);
    EXPECT_EQ(EFI_SUCCESS, start.entry);
    EXPECT_EQ(EFI_SUCCESS, start.located);
    smbus_ = start.ppi;
  }

  void SetUp() override { ASSERT_NE(nullptr, smbus_) << "the module installed no SMBus PPI"; }

  EFI_STATUS Execute(uint8_t address, uint8_t command, EFI_SMBUS_OPERATION operation, bool pec, UINTN* length,
                     void* buffer) {
    return smbus_->Execute(platform_.CurrentServices(), smbus_, address, command, operation, pec ? TRUE : FALSE, length,
                           buffer);
  }

  // One-call conveniences.
  EFI_STATUS WriteByte(uint8_t address, uint8_t command, uint8_t value, bool pec = false) {
    UINTN length = 1;
    return Execute(address, command, EfiSmbusWriteByte, pec, &length, &value);
  }
  EFI_STATUS ReadByte(uint8_t address, uint8_t command, uint8_t* value, bool pec = false) {
    UINTN length = 1;
    return Execute(address, command, EfiSmbusReadByte, pec, &length, value);
  }

  // A read of the SMBus target's byte register 0 that must succeed: the
  // proof that nothing a failed call did is left claimed or stale.
  void ExpectNextCallWorks() {
    target().SetByteRegister(0x00, 0x5C);
    uint8_t value = 0;
    EXPECT_EQ(EFI_SUCCESS, ReadByte(smbus::sim::kDefaultTargetAddress, 0x00, &value));
    EXPECT_EQ(0x5C, value);
    ExpectControllerReleased();
  }

  // Between calls the module holds nothing: no InUse, no status left over.
  void ExpectControllerReleased() {
    const uint8_t status = platform_.Controller().PeekStatus();
    EXPECT_EQ(0, status & (smbus::sim::reg::kInUse | smbus::sim::reg::kHostBusy | smbus::sim::reg::kDone |
                           smbus::sim::reg::kDeviceError | smbus::sim::reg::kBusError | smbus::sim::reg::kByteDone))
        << "HostStatus 0x" << std::hex << int(status);
  }

  uint32_t Transactions() { return platform_.Controller().TransactionCount(); }

  smbus::sim::SmbusTarget& target() { return *platform_.Target(); }

  smbus::sim::SimPlatform platform_;
  EFI_PEI_SMBUS_PPI* smbus_ = nullptr;
};

}  // namespace smbus::test

#endif  // SMBUS_TESTS_SIM_ENGINE_FIXTURE_H_
