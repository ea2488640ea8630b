// The simulated bus: address decoding and the conditions and bytes the
// addressed device sees.
#include "sim/SmbusBus.h"

namespace smbus::sim {

// The device must not be null. The address is cut to 7 bits, so 0xD0 lands on 0x50. Detach runs
// before the map entry is replaced, so that active_ cannot go on pointing at a destroyed device.
void SmbusBus::AttachDevice(uint8_t address, std::unique_ptr<SmbusDevice> device) {
  address &= 0x7F;
  Detach(address);
  device->address_ = address;
  devices_[address] = std::move(device);
}

void SmbusBus::Detach(uint8_t address) {
  auto it = devices_.find(static_cast<uint8_t>(address & 0x7F));
  if (it == devices_.end()) {
    return;
  }
  if (active_ == it->second.get()) {
    active_ = nullptr;
  }
  devices_.erase(it);
}

// active_ is cleared first because the device it points to may be among those erased. erase
// returns the next iterator, which keeps the walk valid.
void SmbusBus::Retain(const std::function<bool(const SmbusDevice&)>& keep) {
  active_ = nullptr;
  for (auto it = devices_.begin(); it != devices_.end();) {
    it = keep(*it->second) ? std::next(it) : devices_.erase(it);
  }
}

SmbusDevice* SmbusBus::Find(uint8_t address) const {
  auto it = devices_.find(static_cast<uint8_t>(address & 0x7F));
  return it == devices_.end() ? nullptr : it->second.get();
}

void SmbusBus::ForEach(const std::function<void(uint8_t, SmbusDevice&)>& visit) const {
  for (const auto& [address, device] : devices_) {
    visit(address, *device);
  }
}

// Address byte 0xA1 gives device 0x50 with the read bit set. active_ stays null unless the device
// acknowledges, so after a refusal Write returns false and Read gives 0xFF.
bool SmbusBus::Address(uint8_t addressByte, bool repeated, bool refused) {
  SmbusDevice* device = refused ? nullptr : Find(static_cast<uint8_t>(addressByte >> 1));
  SmbusDevice* previous = repeated ? active_ : nullptr;
  active_ = nullptr;
  if (previous != nullptr && previous != device) {
    // A repeated start to another address leaves the first device idle.
    previous->Abort();
  }
  const bool ack = device != nullptr && device->Start((addressByte & 1) != 0);
  if (!ack) {
    // The same device refused its repeated start. The check above skipped it, so it is aborted
    // here, once.
    if (previous != nullptr && previous == device) {
      previous->Abort();
    }
    return false;
  }
  active_ = device;
  return true;
}

bool SmbusBus::Write(uint8_t byte) { return active_ != nullptr && active_->Write(byte); }

// Nobody drives the data line: the pull-up reads as ones.
uint8_t SmbusBus::Read(bool more) { return active_ != nullptr ? active_->Read(more) : 0xFF; }

void SmbusBus::Stop() {
  if (active_ != nullptr) {
    active_->Stop();
  }
  active_ = nullptr;
}

void SmbusBus::Abort() {
  if (active_ != nullptr) {
    active_->Abort();
  }
  active_ = nullptr;
}

}  // namespace smbus::sim
