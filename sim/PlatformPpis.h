// Two of the platform PPIs the simulated platform gives the module, each a
// small part of its own: the Stall PPI (time passes on the platform's clock)
// and the PCI configuration PPI (accesses reach the platform's
// configuration space). Each PPI is the first member of a slot that also
// names its owner, so a call finds its part again with smbus::SlotOf.
#ifndef SMBUS_SIM_PLATFORM_PPIS_H_
#define SMBUS_SIM_PLATFORM_PPIS_H_

#include <cstdint>
#include <functional>

#include "include/PeiServices.h"
#include "sim/PciConfigSpace.h"
#include "sim/TraceLog.h"

namespace smbus::sim {

// What a Stall call does on the platform (its clock advances): the owner of
// the Stall PPI implements it.
class StallSink {
 public:
  // Runs on every Stall call, with the services pointer the caller passed.
  virtual void OnStall(EFI_PEI_SERVICES** services, UINTN micros) = 0;

 protected:
  ~StallSink() = default;
};

class StallService {
 public:
  explicit StallService(StallSink& sink) : sink_(sink) {}
  StallService(const StallService&) = delete;
  StallService& operator=(const StallService&) = delete;

  // As at power-on: the given resolution, no call counted, not installed.
  void PowerOn(UINTN resolution);

  EFI_PEI_STALL_PPI& Ppi() { return slot_.ppi; }
  EFI_PEI_PPI_DESCRIPTOR& Descriptor() { return descriptor_; }
  // Whether the platform has installed the descriptor.
  bool& Installed() { return installed_; }
  uint64_t Calls() const { return calls_; }

 private:
  struct Slot {
    EFI_PEI_STALL_PPI ppi;
    StallService* owner;
  };
  static EFI_STATUS EFIAPI StallThunk(EFI_PEI_SERVICES** services, EFI_PEI_STALL_PPI* self, UINTN micros);

  StallSink& sink_;
  Slot slot_{};
  EFI_PEI_PPI_DESCRIPTOR descriptor_{};
  bool installed_ = false;
  uint64_t calls_ = 0;
};

class PciCfgService {
 public:
  // Names the services table of a call, for the configuration space's trace.
  using TableOf = std::function<ServicesTable(EFI_PEI_SERVICES** services)>;

  PciCfgService(PciConfigSpace& pci, TableOf tableOf);
  PciCfgService(const PciCfgService&) = delete;
  PciCfgService& operator=(const PciCfgService&) = delete;

  // Read, Write and Modify of 8, 16 or 32 bits at an address as
  // foundation/PciCfgAddress.h decodes it. EFI_INVALID_PARAMETER for another
  // width, a NULL buffer, an extended register of 256 or more, or an access
  // the configuration space refuses (outside the function's 256 bytes, or
  // not naturally aligned); EFI_SUCCESS otherwise, a missing function
  // included (it reads as all ones).
  EFI_PEI_PCI_CFG2_PPI* Ppi() { return &slot_.ppi; }

 private:
  struct Slot {
    EFI_PEI_PCI_CFG2_PPI ppi;
    PciCfgService* owner;
  };
  static PciCfgService& OwnerOf(EFI_PEI_PCI_CFG2_PPI* ppi);
  static EFI_STATUS EFIAPI ReadThunk(EFI_PEI_SERVICES** services, EFI_PEI_PCI_CFG2_PPI* self,
                                     EFI_PEI_PCI_CFG_PPI_WIDTH width, UINT64 address, VOID* buffer);
  static EFI_STATUS EFIAPI WriteThunk(EFI_PEI_SERVICES** services, EFI_PEI_PCI_CFG2_PPI* self,
                                      EFI_PEI_PCI_CFG_PPI_WIDTH width, UINT64 address, VOID* buffer);
  static EFI_STATUS EFIAPI ModifyThunk(EFI_PEI_SERVICES** services, EFI_PEI_PCI_CFG2_PPI* self,
                                       EFI_PEI_PCI_CFG_PPI_WIDTH width, UINT64 address, VOID* setBits, VOID* clearBits);

  PciConfigSpace& pci_;
  TableOf tableOf_;
  Slot slot_{};
};

}  // namespace smbus::sim

#endif  // SMBUS_SIM_PLATFORM_PPIS_H_
