// A fixture for unit tests of the controller code: an instance record whose
// Stall PPI and ResetSystem report into the scripted register fake's log, so
// a test can state port accesses, stalls and resets as one ordered table.
#ifndef SMBUS_TESTS_SUPPORT_UNIT_FIXTURE_H_
#define SMBUS_TESTS_SUPPORT_UNIT_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>

#include "ScriptedRegisters.h"
#include "SmbusHostInstance.h"

namespace smbus_test {

inline constexpr uint16_t kUnitIoBase = 0xEFA0;

class UnitFixture : public ::testing::Test {
 protected:
  UnitFixture();

  void SetResolution(UINTN resolution) { stall_.ppi.Resolution = resolution; }
  // The services pointer the record holds (every Stall and ResetSystem call
  // must pass it).
  EFI_PEI_SERVICES** Services() { return &servicesPointer_; }
  int ResetCount() const { return resets_; }

  ScriptedRegisters regs_{kUnitIoBase};
  SMBUS_HOST_INSTANCE instance_{};

 private:
  struct StallPpi {
    EFI_PEI_STALL_PPI ppi;
    UnitFixture* owner;
  };
  static EFI_STATUS EFIAPI StallThunk(EFI_PEI_SERVICES** PeiServices, EFI_PEI_STALL_PPI* This, UINTN Microseconds);
  static EFI_STATUS EFIAPI ResetThunk(EFI_PEI_SERVICES** PeiServices);

  EFI_PEI_SERVICES services_{};
  EFI_PEI_SERVICES* servicesPointer_ = &services_;
  StallPpi stall_{};
  ScopedPortHandler attach_{&regs_};
  int resets_ = 0;
};

}  // namespace smbus_test

#endif  // SMBUS_TESTS_SUPPORT_UNIT_FIXTURE_H_
