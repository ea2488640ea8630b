// The unit-test fixture's Stall PPI and ResetSystem: into the register log.
#include "tests/support/UnitFixture.h"

namespace smbus::test {

void UnitFixture::Stalled(EFI_PEI_SERVICES** services, UINTN micros) {
  EXPECT_EQ(services, Services()) << "Stall must be passed the record's services pointer";
  regs_.RecordStall(static_cast<uint32_t>(micros));
}

void UnitFixture::ResetRequested(EFI_PEI_SERVICES** services) {
  EXPECT_EQ(services, Services()) << "ResetSystem must be reached through the record's services";
  regs_.RecordReset();
}

}  // namespace smbus::test
