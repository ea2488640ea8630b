// The SMBus itself, seen from the targets' side: devices attach by 7-bit
// address and see the bus as conditions and bytes (start, address, bytes
// written or read, stop), the way a real target's shift register does. An
// address with no device attached is never acknowledged.
#ifndef SMBUS_SIM_SMBUS_BUS_H_
#define SMBUS_SIM_SMBUS_BUS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace smbus::sim {

class SmbusDevice {
 public:
  virtual ~SmbusDevice() = default;

  // The bus side. Start is a start or repeated start condition followed by
  // this device's address byte (read = R/W bit); true acknowledges it.
  virtual bool Start(bool read) = 0;
  // A byte from the host; true acknowledges it.
  virtual bool Write(uint8_t byte) = 0;
  // A byte the device drives; `more` tells whether the host will acknowledge
  // it and go on reading.
  virtual uint8_t Read(bool more) = 0;
  // The stop condition that ends a transaction.
  virtual void Stop() = 0;
  // The transaction ended without a stop the device could act on (a
  // collision, or the host controller's reset): nothing pending is committed.
  virtual void Abort() { Stop(); }
  virtual std::string Describe() const = 0;

  // A copy of the device in its present state, and the way back: Restore
  // takes the state of such a copy into this device, in place, keeping its
  // storage. A platform keeps a copy of each device it attaches at power-on
  // and restores it on reset, so that every device, of whatever kind, is
  // back at its start state and the reset allocates nothing. CopyableDevice
  // below gives both to a device whose state is its value.
  virtual std::unique_ptr<SmbusDevice> Copy() const = 0;
  virtual void Restore(const SmbusDevice& copy) = 0;

  uint8_t Address() const { return address_; }

 private:
  friend class SmbusBus;
  uint8_t address_ = 0;
};

// Copy and Restore for a device that is copy-constructible and
// copy-assignable (its containers keep their storage when assigned).
template <typename Derived>
class CopyableDevice : public SmbusDevice {
 public:
  std::unique_ptr<SmbusDevice> Copy() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
  void Restore(const SmbusDevice& copy) override { static_cast<Derived&>(*this) = dynamic_cast<const Derived&>(copy); }
};

class SmbusBus {
 public:
  // Attaches a device at a 7-bit address (replacing what was there) and
  // returns it.
  template <typename Device>
  Device& Attach(uint8_t address, std::unique_ptr<Device> device) {
    Device& ref = *device;
    AttachDevice(address, std::move(device));
    return ref;
  }
  void AttachDevice(uint8_t address, std::unique_ptr<SmbusDevice> device);
  // Removes and destroys the device at the address, if any.
  void Detach(uint8_t address);
  // Removes and destroys every device.
  void DetachAll() {
    devices_.clear();
    active_ = nullptr;
  }
  // Removes and destroys every device for which `keep` is false, and ends
  // the transaction on the bus without a word to its device (the devices
  // kept are about to be restored).
  void Retain(const std::function<bool(const SmbusDevice& device)>& keep);
  SmbusDevice* Find(uint8_t address) const;
  template <typename Device>
  Device* FindAs(uint8_t address) const {
    return dynamic_cast<Device*>(Find(address));
  }
  void ForEach(const std::function<void(uint8_t address, SmbusDevice& device)>& visit) const;

  // The bus side as the host controller drives it. Address addresses the
  // device named by bits 7..1 of the address byte; it returns false (no
  // acknowledge) when nothing answers. `refused` (a fault of the
  // controller's, sim/FaultHook.h) makes the address one nothing answers:
  // the device there sees no start, as if it had gone.
  bool Address(uint8_t addressByte, bool repeated, bool refused = false);
  bool Write(uint8_t byte);
  uint8_t Read(bool more);
  void Stop();
  void Abort();

 private:
  std::map<uint8_t, std::unique_ptr<SmbusDevice>> devices_;
  SmbusDevice* active_ = nullptr;
};

}  // namespace smbus::sim

#endif  // SMBUS_SIM_SMBUS_BUS_H_
