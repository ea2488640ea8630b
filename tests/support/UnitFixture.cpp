// The unit-test fixture's Stall PPI and ResetSystem.
#include "UnitFixture.h"

namespace smbus_test {

namespace {

UnitFixture* gResetOwner = nullptr;

}  // namespace

UnitFixture::UnitFixture() {
  services_.ResetSystem = &ResetThunk;
  stall_.ppi.Resolution = 1;
  stall_.ppi.Stall = &StallThunk;
  stall_.owner = this;
  gResetOwner = this;
  // Fresh pool memory is not zeroed; neither is this record.
  std::memset(&instance_, 0xA5, sizeof instance_);
  instance_.Signature = SMBUS_HOST_INSTANCE_SIGNATURE;
  instance_.PeiServices = &servicesPointer_;
  instance_.Stall = &stall_.ppi;
  instance_.IoBase = kUnitIoBase;
}

EFI_STATUS EFIAPI UnitFixture::StallThunk(EFI_PEI_SERVICES** PeiServices, EFI_PEI_STALL_PPI* This,
                                          UINTN Microseconds) {
  auto* stall = reinterpret_cast<StallPpi*>(This);
  EXPECT_EQ(PeiServices, stall->owner->Services()) << "Stall must be passed the record's services pointer";
  stall->owner->regs_.RecordStall(static_cast<uint32_t>(Microseconds));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnitFixture::ResetThunk(EFI_PEI_SERVICES** PeiServices) {
  EXPECT_EQ(PeiServices, gResetOwner->Services()) << "ResetSystem must be reached through the record's services";
  gResetOwner->resets_++;
  gResetOwner->regs_.RecordReset();
  return EFI_SUCCESS;
}

}  // namespace smbus_test
