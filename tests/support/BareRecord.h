// A module record without a foundation behind it, for the unit tests and the
// benchmarks that drive the controller code directly: the register window at
// a fixed base, a Stall PPI that returns at once, and a services table whose
// only service is ResetSystem. Both count their calls and report them to an
// observer where one is given (the unit fixture records them among the port
// accesses). The SMBus PPI members are those the entry installs, so Execute
// can be called through the PPI as a consumer calls it.
#ifndef SMBUS_TESTS_SUPPORT_BARE_RECORD_H_
#define SMBUS_TESTS_SUPPORT_BARE_RECORD_H_

#include <cstdint>

#include "include/SmbusHostInstance.h"

namespace smbus::test {

class BareRecord {
 public:
  class Observer {
   public:
    // `services` is the pointer the module passed.
    virtual void Stalled(EFI_PEI_SERVICES** services, UINTN micros) = 0;
    virtual void ResetRequested(EFI_PEI_SERVICES** services) = 0;

   protected:
    ~Observer() = default;
  };

  // The record is first filled with `fill` (fresh pool memory is not zeroed),
  // then given its signature, services, Stall PPI, I/O base and PPI members.
  BareRecord(uint16_t ioBase, UINTN resolution, Observer* observer = nullptr, uint8_t fill = 0);
  BareRecord(const BareRecord&) = delete;
  BareRecord& operator=(const BareRecord&) = delete;

  SMBUS_HOST_INSTANCE& Instance() { return instance_; }
  EFI_PEI_SMBUS_PPI& Ppi() { return instance_.SmbusPpi; }
  // The services pointer the record holds (every Stall and ResetSystem call
  // should pass it).
  EFI_PEI_SERVICES** Services() { return &servicesPointer_; }
  EFI_PEI_STALL_PPI& Stall() { return stall_.ppi; }
  void SetResolution(UINTN resolution) { stall_.ppi.Resolution = resolution; }
  uint64_t Stalls() const { return stalls_; }
  uint64_t Resets() const { return resets_; }

 private:
  struct ServicesSlot {
    EFI_PEI_SERVICES table;
    BareRecord* owner;
  };
  struct StallSlot {
    EFI_PEI_STALL_PPI ppi;
    BareRecord* owner;
  };
  static EFI_STATUS EFIAPI StallThunk(EFI_PEI_SERVICES** PeiServices, EFI_PEI_STALL_PPI* This, UINTN Microseconds);
  static EFI_STATUS EFIAPI ResetThunk(EFI_PEI_SERVICES** PeiServices);

  ServicesSlot services_{};
  EFI_PEI_SERVICES* servicesPointer_ = &services_.table;
  StallSlot stall_{};
  SMBUS_HOST_INSTANCE instance_{};
  Observer* observer_;
  uint64_t stalls_ = 0;
  uint64_t resets_ = 0;
};

}  // namespace smbus::test

#endif  // SMBUS_TESTS_SUPPORT_BARE_RECORD_H_
