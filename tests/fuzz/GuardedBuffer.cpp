// Guard bytes and their poisoning.
#include "GuardedBuffer.h"

#include <sanitizer/asan_interface.h>

namespace smbus_fuzz {

namespace {

constexpr uint8_t GuardByte(size_t index) { return static_cast<uint8_t>(0xC5 ^ (index * 29)); }

}  // namespace

GuardedBuffer::GuardedBuffer(size_t granted)
    : granted_(granted), storage_(std::make_unique<uint8_t[]>(granted + kGuardBytes)) {
  for (size_t i = 0; i < kGuardBytes; i++) {
    storage_[granted_ + i] = GuardByte(i);
  }
  ASAN_POISON_MEMORY_REGION(storage_.get() + granted_, kGuardBytes);
}

GuardedBuffer::~GuardedBuffer() { ASAN_UNPOISON_MEMORY_REGION(storage_.get() + granted_, kGuardBytes); }

bool GuardedBuffer::GuardIntact() {
  ASAN_UNPOISON_MEMORY_REGION(storage_.get() + granted_, kGuardBytes);
  bool intact = true;
  for (size_t i = 0; i < kGuardBytes; i++) {
    intact = intact && storage_[granted_ + i] == GuardByte(i);
  }
  ASAN_POISON_MEMORY_REGION(storage_.get() + granted_, kGuardBytes);
  return intact;
}

}  // namespace smbus_fuzz
