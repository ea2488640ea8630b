// The Stall and PCI configuration PPIs of the simulated platform.
#include "sim/PlatformPpis.h"

#include <cstring>

#include "foundation/PciCfgAddress.h"
#include "hostlib/SlotOf.h"
#include "include/SmbusGuids.h"

namespace smbus::sim {

namespace {

// Turns PPI calls in the EFI calling convention into calls on C++ objects. Each static thunk gets
// the PPI pointer, finds the slot around it and from there the owner; the Stall thunk then counts
// the call and tells its sink, while the configuration thunks convert width, address and buffers
// and pass the access to the configuration space. The stall slot is filled by PowerOn, which has
// to run before its PPI is used, whereas the configuration slot is filled once in the constructor.
unsigned WidthBytes(EFI_PEI_PCI_CFG_PPI_WIDTH width) {
  switch (width) {
    case EfiPeiPciCfgWidthUint8: return 1;
    case EfiPeiPciCfgWidthUint16: return 2;
    case EfiPeiPciCfgWidthUint32: return 4;
    // Zero marks an unsupported width, which the thunks refuse before they touch a buffer.
    default: return 0;
  }
}

uint32_t LoadValue(const void* from, unsigned width) {
  uint32_t value = 0;
  // Copying bytes lets the caller's buffer have any alignment; the bytes beyond the width stay 0
  // from the initial value.
  std::memcpy(&value, from, width);  // little-endian host, as IA-32
  return value;
}

// Writes just the width's bytes, so an 8-bit read leaves the caller's next three bytes alone.
void StoreValue(void* to, uint32_t value, unsigned width) { std::memcpy(to, &value, width); }

// The PPI's 64-bit address as the configuration space's 32-bit one, with the
// extended register (when given) in bits 7..0.
bool ConfigAddress(UINT64 address, uint32_t* out) {
  PCI_CFG_LOCATION location{};
  if (!PciCfgDecode(address, &location)) {
    return false;
  }
  *out = PciCfgAddress(location.Bus, location.Device, location.Function, location.Register);
  return true;
}

}  // namespace

// ---- Stall -----------------------------------------------------------------

void StallService::PowerOn(UINTN resolution) {
  slot_ = {};
  slot_.ppi.Resolution = resolution;
  slot_.ppi.Stall = &StallThunk;
  slot_.owner = this;
  // The descriptor points into this object's own slot, so the service must stay at one address
  // while the descriptor is in use. The terminate flag makes it a complete list of one entry.
  descriptor_ = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                 const_cast<EFI_GUID*>(&EFI_PEI_STALL_PPI_GUID), &slot_.ppi};
  installed_ = false;
  calls_ = 0;
}

EFI_STATUS EFIAPI StallService::StallThunk(EFI_PEI_SERVICES** services, EFI_PEI_STALL_PPI* self, UINTN micros) {
  // The thunk is static and has no object of its own; self must be the PPI inside a Slot, as a
  // copy of the PPI made elsewhere would lead to a wrong owner.
  StallService& stall = *smbus::SlotOf(self, &Slot::ppi).owner;
  stall.calls_++;
  stall.sink_.OnStall(services, micros);
  return EFI_SUCCESS;
}

// ---- PCI configuration -----------------------------------------------------

PciCfgService::PciCfgService(PciConfigSpace& pci, TableOf tableOf) : pci_(pci), tableOf_(std::move(tableOf)) {
  slot_.ppi.Read = &ReadThunk;
  slot_.ppi.Write = &WriteThunk;
  slot_.ppi.Modify = &ModifyThunk;
  slot_.ppi.Segment = 0;
  slot_.owner = this;
}

PciCfgService& PciCfgService::OwnerOf(EFI_PEI_PCI_CFG2_PPI* ppi) { return *smbus::SlotOf(ppi, &Slot::ppi).owner; }

EFI_STATUS EFIAPI PciCfgService::ReadThunk(EFI_PEI_SERVICES** services, EFI_PEI_PCI_CFG2_PPI* self,
                                           EFI_PEI_PCI_CFG_PPI_WIDTH width, UINT64 address, VOID* buffer) {
  PciCfgService& service = OwnerOf(self);
  const unsigned bytes = WidthBytes(width);
  uint32_t config = 0;
  uint32_t value = 0;
  // The order matters: the address is decoded before the read uses config, and a failed test skips
  // the access, leaving the buffer unwritten.
  if (bytes == 0 || buffer == nullptr || !ConfigAddress(address, &config) ||
      !service.pci_.Read(config, bytes, &value, service.tableOf_(services))) {
    return EFI_INVALID_PARAMETER;
  }
  StoreValue(buffer, value, bytes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciCfgService::WriteThunk(EFI_PEI_SERVICES** services, EFI_PEI_PCI_CFG2_PPI* self,
                                            EFI_PEI_PCI_CFG_PPI_WIDTH width, UINT64 address, VOID* buffer) {
  PciCfgService& service = OwnerOf(self);
  const unsigned bytes = WidthBytes(width);
  uint32_t config = 0;
  // LoadValue reads the buffer only once the width and the pointer have passed the tests before
  // it.
  if (bytes == 0 || buffer == nullptr || !ConfigAddress(address, &config) ||
      !service.pci_.Write(config, bytes, LoadValue(buffer, bytes), service.tableOf_(services))) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciCfgService::ModifyThunk(EFI_PEI_SERVICES** services, EFI_PEI_PCI_CFG2_PPI* self,
                                             EFI_PEI_PCI_CFG_PPI_WIDTH width, UINT64 address, VOID* setBits,
                                             VOID* clearBits) {
  PciCfgService& service = OwnerOf(self);
  const unsigned bytes = WidthBytes(width);
  uint32_t config = 0;
  // Both masks are required, even if one is to have no effect; the caller then points it at a
  // zero. Both are read at the access width, and the single Modify call makes one log entry, not a
  // read and a write.
  if (bytes == 0 || setBits == nullptr || clearBits == nullptr || !ConfigAddress(address, &config) ||
      !service.pci_.Modify(config, bytes, LoadValue(setBits, bytes), LoadValue(clearBits, bytes),
                           service.tableOf_(services))) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

}  // namespace smbus::sim
