// Guard bytes and their poisoning.
#include "tests/fuzz/GuardedBuffer.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>

namespace smbus::test {

namespace {

// Writes a pattern behind the granted bytes and compares it later; each byte depends on its index,
// 0xC5 first and 0xD8 next. Grant() places the pattern and poisons everything from there on, while
// GuardIntact() opens just the pattern to read it. Both start from granted_, so a check concerns
// the latest grant.
constexpr uint8_t GuardByte(size_t index) { return static_cast<uint8_t>(0xC5 ^ (index * 29)); }

}  // namespace

GuardedBuffer::GuardedBuffer(size_t granted, size_t capacity)
    : capacity_(std::max(granted, capacity)), storage_(std::make_unique<uint8_t[]>(capacity_ + kGuardBytes)) {
  Grant(granted);
}

GuardedBuffer::~GuardedBuffer() { ASAN_UNPOISON_MEMORY_REGION(storage_.get(), capacity_ + kGuardBytes); }

void GuardedBuffer::Grant(size_t granted) {
  granted_ = std::min(granted, capacity_);
  // The previous guard may still be poisoned where the new pattern goes, so everything is opened
  // before the writes.
  ASAN_UNPOISON_MEMORY_REGION(storage_.get(), capacity_ + kGuardBytes);
  for (size_t i = 0; i < kGuardBytes; i++) {
    storage_[granted_ + i] = GuardByte(i);
  }
  ASAN_POISON_MEMORY_REGION(storage_.get() + granted_, capacity_ + kGuardBytes - granted_);
}

bool GuardedBuffer::GuardIntact() {
  ASAN_UNPOISON_MEMORY_REGION(storage_.get() + granted_, kGuardBytes);
  bool intact = true;
  for (size_t i = 0; i < kGuardBytes; i++) {
    intact = intact && storage_[granted_ + i] == GuardByte(i);
  }
  ASAN_POISON_MEMORY_REGION(storage_.get() + granted_, kGuardBytes);
  return intact;
}

}  // namespace smbus::test
