// A fixture for unit tests of the controller code: an instance record whose
// Stall PPI and ResetSystem report into the scripted register fake's log, so
// a test can state port accesses, stalls and resets as one ordered table.
#ifndef SMBUS_TESTS_SUPPORT_UNIT_FIXTURE_H_
#define SMBUS_TESTS_SUPPORT_UNIT_FIXTURE_H_

#include <gtest/gtest.h>

#include "include/SmbusHostInstance.h"
#include "tests/support/BareRecord.h"
#include "tests/support/ScriptedRegisters.h"

namespace smbus::test {

inline constexpr uint16_t kUnitIoBase = 0xEFA0;

class UnitFixture : public ::testing::Test, private BareRecord::Observer {
 protected:
  UnitFixture() = default;

  void SetResolution(UINTN resolution) { record_.SetResolution(resolution); }
  // The services pointer the record holds (every Stall and ResetSystem call
  // must pass it).
  EFI_PEI_SERVICES** Services() { return record_.Services(); }
  int ResetCount() const { return static_cast<int>(record_.Resets()); }

  ScriptedRegisters regs_{kUnitIoBase};

 private:
  void Stalled(EFI_PEI_SERVICES** services, UINTN micros) override;
  void ResetRequested(EFI_PEI_SERVICES** services) override;

  // Fresh pool memory is not zeroed; neither is this record.
  BareRecord record_{kUnitIoBase, 1, this, 0xA5};
  ScopedPortHandler attach_{&regs_};

 protected:
  SMBUS_HOST_INSTANCE& instance_ = record_.Instance();
};

}  // namespace smbus::test

#endif  // SMBUS_TESTS_SUPPORT_UNIT_FIXTURE_H_
