// The bare record's Stall PPI and ResetSystem.
#include "tests/support/BareRecord.h"

#include <cstring>

#include "controller/SmbusTransaction.h"
#include "hostlib/SlotOf.h"

namespace smbus::test {

// Builds a record whose Stall PPI and ResetSystem are static thunks, since plain function pointers
// carry no object. Each table sits in a slot beside an owner pointer; a thunk gets from the
// table's address back to the slot, counts the call and tells the observer if there is one. The
// fill must come before the member assignments, because it overwrites the whole instance.
BareRecord::BareRecord(uint16_t ioBase, UINTN resolution, Observer* observer, uint8_t fill) : observer_(observer) {
  services_.table.ResetSystem = &ResetThunk;
  services_.owner = this;
  stall_.ppi.Resolution = resolution;
  stall_.ppi.Stall = &StallThunk;
  stall_.owner = this;
  std::memset(&instance_, fill, sizeof instance_);
  instance_.Signature = SMBUS_HOST_INSTANCE_SIGNATURE;
  instance_.PeiServices = &servicesPointer_;
  instance_.Stall = &stall_.ppi;
  instance_.IoBase = ioBase;
  SmbusPpiSetMembers(&instance_.SmbusPpi);
}

EFI_STATUS EFIAPI BareRecord::StallThunk(EFI_PEI_SERVICES** PeiServices, EFI_PEI_STALL_PPI* This, UINTN Microseconds) {
  BareRecord& record = *smbus::SlotOf(This, &StallSlot::ppi).owner;
  record.stalls_++;
  if (record.observer_ != nullptr) {
    record.observer_->Stalled(PeiServices, Microseconds);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BareRecord::ResetThunk(EFI_PEI_SERVICES** PeiServices) {
  // There is no This argument here, so the table is found through PeiServices, which must
  // therefore lead to this record's own table.
  BareRecord& record = *smbus::SlotOf(*PeiServices, &ServicesSlot::table).owner;
  record.resets_++;
  if (record.observer_ != nullptr) {
    record.observer_->ResetRequested(PeiServices);
  }
  return EFI_SUCCESS;
}

}  // namespace smbus::test
