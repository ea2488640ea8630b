// The SPD hub of a DDR5 memory module in its one-byte (legacy) addressing
// mode: 1,024 bytes of non-volatile memory in eight pages of 128 bytes,
// behind one device address (0x50-0x57) beside the hub's own registers.
//
// The first byte of a write sets the address pointer. Pointer values
// 0x00-0x7F are the hub's registers MR0-MR127; 0x80-0xFF are bytes 0-127 of
// the page MR11 bits 2..0 select. Reads answer from the pointer and advance
// it, inside the register space or inside the selected page (wrapping there),
// so read byte, read word and receive byte behave as on a serial EEPROM.
// Data bytes written are committed at the stop, as an EEPROM's write cycle.
//
// Registers: MR0 and MR1 hold the device type (0x51, 0x18) and are read only,
// as are the rest but three. MR11 is the legacy-mode configuration: bits
// 2..0 the page, bit 3 the two-byte addressing mode, which this model does
// not offer: a write that sets it is not acknowledged. MR12 and MR13 protect
// the memory's sixteen 64-byte blocks, one bit each (MR12 bit n block n,
// MR13 bit n block 8 + n); a data byte written to a protected block is not
// acknowledged, so the host sees the write fail; the bytes acknowledged
// before it are stored at the stop, as on a serial EEPROM.
// A write to a read-only register is acknowledged and changes nothing.
//
// The hub does not answer the DDR4 page-select addresses: its pages are
// reached through MR11 only.
#ifndef SMBUS_SIM_DDR5_SPD_HUB_H_
#define SMBUS_SIM_DDR5_SPD_HUB_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/SmbusBus.h"

namespace smbus::sim {

class Ddr5SpdHub : public CopyableDevice<Ddr5SpdHub> {
 public:
  static constexpr std::size_t kMemoryBytes = 1024;
  static constexpr std::size_t kPageBytes = 128;
  static constexpr std::size_t kBlockBytes = 64;
  static constexpr std::uint8_t kDeviceTypeMsb = 0x51;  // MR0
  static constexpr std::uint8_t kDeviceTypeLsb = 0x18;  // MR1
  static constexpr std::uint8_t kLegacyConfig = 11;     // MR11
  static constexpr std::uint8_t kProtectLow = 12;       // MR12: blocks 0-7
  static constexpr std::uint8_t kProtectHigh = 13;      // MR13: blocks 8-15
  static constexpr std::uint8_t kPageMask = 0x07;
  static constexpr std::uint8_t kTwoByteAddressing = 0x08;

  // The start state: memory erased (0xFF), registers at their reset values
  // (page 0, one-byte addressing, nothing protected), pointer 0.
  Ddr5SpdHub();

  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read(bool more) override;
  void Stop() override;
  void Abort() override;
  std::string Describe() const override;

  // Back door.
  // Everything back to the start state, the one a new hub has. (A
  // platform's reset restores its devices from their power-on copies.)
  void Reset();
  void Load(std::span<const uint8_t> bytes, size_t offset = 0);
  std::span<const uint8_t> Contents() const { return memory_; }
  uint8_t Register(uint8_t index) const { return registers_.at(index); }
  // Sets any register, the read-only ones included (a saved state restored).
  void SetRegister(uint8_t index, uint8_t value) { registers_.at(index) = value; }
  unsigned Page() const { return registers_[kLegacyConfig] & kPageMask; }
  uint8_t Pointer() const { return pointer_; }
  void SetPointer(uint8_t pointer) { pointer_ = pointer; }
  bool BlockProtected(size_t block) const;
  // Number of stops that committed written data.
  unsigned Commits() const { return commits_; }

 private:
  // The memory offset of a pointer in 0x80-0xFF, in the selected page.
  size_t MemoryOffset(uint8_t pointer) const { return Page() * kPageBytes + (pointer & 0x7Fu); }
  // The pointer after `pointer`, inside its space.
  static uint8_t Next(uint8_t pointer) { return static_cast<uint8_t>((pointer & 0x80u) | ((pointer + 1u) & 0x7Fu)); }
  void WriteRegister(uint8_t index, uint8_t value);
  // Drops what a transaction left pending (not virtual: the constructor's
  // Reset() calls it).
  void EndTransaction();

  std::vector<uint8_t> memory_;
  std::array<uint8_t, 128> registers_{};
  uint8_t pointer_ = 0;
  bool writing_ = false;
  bool pointerSet_ = false;
  std::vector<uint8_t> pending_;
  unsigned commits_ = 0;
};

}  // namespace smbus::sim

#endif  // SMBUS_SIM_DDR5_SPD_HUB_H_
