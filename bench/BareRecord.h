// A module record without a foundation behind it, for benchmarks that drive
// the controller code directly: the register window at a fixed base, a Stall
// PPI that returns at once (and counts), and a services table whose
// ResetSystem only counts. The SMBus PPI members are those the entry would
// install, so Execute is called through the PPI as a consumer calls it.
#ifndef SMBUS_BENCH_BARE_RECORD_H_
#define SMBUS_BENCH_BARE_RECORD_H_

#include <cstdint>

#include "SmbusHostInstance.h"

namespace smbus_bench {

inline constexpr uint16_t kBenchIoBase = 0xEFA0;

class BareRecord {
 public:
  explicit BareRecord(UINTN resolution);
  BareRecord(const BareRecord&) = delete;
  BareRecord& operator=(const BareRecord&) = delete;

  SMBUS_HOST_INSTANCE& Instance() { return instance_; }
  EFI_PEI_SMBUS_PPI& Ppi() { return instance_.SmbusPpi; }
  EFI_PEI_SERVICES** Services() { return &servicesPointer_; }
  EFI_PEI_STALL_PPI& Stall() { return stall_.ppi; }
  uint64_t Stalls() const { return stall_.count; }
  uint64_t Resets() const { return resets_; }

 private:
  struct CountingStall {
    EFI_PEI_STALL_PPI ppi;
    uint64_t count;
  };
  static EFI_STATUS EFIAPI StallThunk(EFI_PEI_SERVICES** PeiServices, EFI_PEI_STALL_PPI* This, UINTN Microseconds);
  static EFI_STATUS EFIAPI ResetThunk(EFI_PEI_SERVICES** PeiServices);

  EFI_PEI_SERVICES services_{};
  EFI_PEI_SERVICES* servicesPointer_ = &services_;
  CountingStall stall_{};
  SMBUS_HOST_INSTANCE instance_{};
  uint64_t resets_ = 0;
};

}  // namespace smbus_bench

#endif  // SMBUS_BENCH_BARE_RECORD_H_
