// The DDR5 SPD hub's bus side and back door.
#include "sim/Ddr5SpdHub.h"

#include <algorithm>
#include <stdexcept>

namespace smbus::sim {

Ddr5SpdHub::Ddr5SpdHub() { Reset(); }

void Ddr5SpdHub::Reset() {
  memory_.assign(kMemoryBytes, 0xFF);
  registers_.fill(0x00);
  registers_[0] = kDeviceTypeMsb;
  registers_[1] = kDeviceTypeLsb;
  pointer_ = 0;
  commits_ = 0;
  EndTransaction();
}

bool Ddr5SpdHub::Start(bool read) {
  // A write cycle only begins at a stop: a repeated start drops written data.
  pending_.clear();
  // pointer_ is left alone, so a read after a repeated start begins at the address the write just
  // set.
  writing_ = !read;
  pointerSet_ = false;
  return true;
}

// For block 10 the mask is MR13 and the bit is 10 % 8 = 2.
bool Ddr5SpdHub::BlockProtected(size_t block) const {
  const uint8_t mask = block < 8 ? registers_[kProtectLow] : registers_[kProtectHigh];
  return (mask >> (block % 8) & 1u) != 0;
}

bool Ddr5SpdHub::Write(uint8_t byte) {
  if (!pointerSet_) {
    pointer_ = byte;
    pointerSet_ = true;
    return true;
  }
  // Where this byte lands: the pointer moved on by the bytes before it.
  uint8_t target = pointer_;
  // pointer_ stays put until the stop, so the position is replayed from it. With pointer_ 0xFF and
  // one byte pending, the next lands at 0x80, the start of the same page.
  for (size_t i = 0; i < pending_.size(); ++i) {
    target = Next(target);
  }
  // Next keeps bit 7, so one write stays wholly in registers or wholly in memory. The page and
  // protection tested here are therefore still in force when Stop stores the bytes.
  if (target < 0x80) {
    if (target == kLegacyConfig && (byte & kTwoByteAddressing) != 0) {
      return false;
    }
  } else if (BlockProtected(MemoryOffset(target) / kBlockBytes)) {
    return false;
  }
  pending_.push_back(byte);
  return true;
}

uint8_t Ddr5SpdHub::Read(bool more) {
  static_cast<void>(more);
  const uint8_t byte = pointer_ < 0x80 ? registers_[pointer_] : memory_[MemoryOffset(pointer_)];
  pointer_ = Next(pointer_);
  return byte;
}

void Ddr5SpdHub::WriteRegister(uint8_t index, uint8_t value) {
  switch (index) {
    case kLegacyConfig: registers_[index] = static_cast<uint8_t>(value & (kPageMask | kTwoByteAddressing)); break;
    case kProtectLow:
    case kProtectHigh: registers_[index] = value; break;
    default: break;  // read only
  }
}

void Ddr5SpdHub::Stop() {
  // A write of the pointer byte alone leaves pending_ empty and counts as no commit; a write to a
  // read-only register does count.
  if (writing_ && !pending_.empty()) {
    for (uint8_t byte : pending_) {
      if (pointer_ < 0x80) {
        WriteRegister(pointer_, byte);
      } else {
        memory_[MemoryOffset(pointer_)] = byte;
      }
      pointer_ = Next(pointer_);
    }
    commits_++;
  }
  EndTransaction();
}

void Ddr5SpdHub::Abort() { EndTransaction(); }

void Ddr5SpdHub::EndTransaction() {
  pending_.clear();
  writing_ = false;
  pointerSet_ = false;
}

std::string Ddr5SpdHub::Describe() const { return "DDR5 SPD hub (1,024 bytes in eight 128-byte pages)"; }

void Ddr5SpdHub::Load(std::span<const uint8_t> bytes, size_t offset) {
  // Testing offset first keeps the subtraction from wrapping below zero. At offset 1000 at most 24
  // bytes fit.
  if (offset > memory_.size() || bytes.size() > memory_.size() - offset) {
    throw std::out_of_range("SPD hub image larger than the memory");
  }
  std::copy(bytes.begin(), bytes.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace smbus::sim
