// The bare record's Stall PPI and ResetSystem.
#include "BareRecord.h"

#include "SmbusTransaction.h"

namespace smbus_bench {

namespace {

// ResetSystem is handed only the services table, so the thunk finds its record here; the record
// constructed last gets the counts.
BareRecord* gResetCounter = nullptr;

}  // namespace

BareRecord::BareRecord(UINTN resolution) {
  services_.ResetSystem = &ResetThunk;
  gResetCounter = this;
  stall_.ppi.Resolution = resolution;
  stall_.ppi.Stall = &StallThunk;
  instance_.Signature = SMBUS_HOST_INSTANCE_SIGNATURE;
  // Points into this object, as Stall does, so the record must stay at its address.
  instance_.PeiServices = &servicesPointer_;
  instance_.Stall = &stall_.ppi;
  instance_.IoBase = kBenchIoBase;
  instance_.SmbusPpi.Execute = SmbusPpiExecute;
  instance_.SmbusPpi.ArpDevice = SmbusPpiArpDevice;
  instance_.SmbusPpi.GetArpMap = SmbusPpiGetArpMap;
  instance_.SmbusPpi.Notify = SmbusPpiNotify;
}

// No time passes: a timed-out wait at resolution 1 just adds 1,000,000 to count.
EFI_STATUS EFIAPI BareRecord::StallThunk(EFI_PEI_SERVICES** /*PeiServices*/, EFI_PEI_STALL_PPI* This,
                                         UINTN /*Microseconds*/) {
  // The PPI is the first member of CountingStall.
  reinterpret_cast<CountingStall*>(This)->count++;
  return EFI_SUCCESS;
}

// Returns to the caller, so after twenty failed attempts Execute still cleans up and reports its
// error.
EFI_STATUS EFIAPI BareRecord::ResetThunk(EFI_PEI_SERVICES** /*PeiServices*/) {
  gResetCounter->resets_++;
  return EFI_SUCCESS;
}

}  // namespace smbus_bench
