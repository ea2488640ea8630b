// The PEI pool: a bump allocator over a fixed arena.
#include "sim/PoolAllocator.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>

namespace smbus::sim {

PoolAllocator::PoolAllocator(size_t capacity) : arena_(capacity, kFreshPattern) {
  ASAN_POISON_MEMORY_REGION(arena_.data(), arena_.size());
}

PoolAllocator::~PoolAllocator() { ASAN_UNPOISON_MEMORY_REGION(arena_.data(), arena_.size()); }

void PoolAllocator::Reset() {
  // Alignment gaps inside the used part are still poisoned, so it must be unpoisoned before the
  // fill writes over it.
  ASAN_UNPOISON_MEMORY_REGION(arena_.data(), used_);
  std::fill_n(arena_.begin(), used_, kFreshPattern);
  ASAN_POISON_MEMORY_REGION(arena_.data(), arena_.size());
  used_ = 0;
  refuse_ = 0;
  allocations_.clear();
}

EFI_STATUS PoolAllocator::Allocate(size_t size, void** buffer) {
  // A pending refusal is spent even on a request that would not have fitted.
  if (refuse_ != 0) {
    refuse_--;
    return EFI_OUT_OF_RESOURCES;
  }
  // Rounds up to a multiple of 8: 13 used bytes give start 16, and bytes 13 to 15 stay poisoned.
  const size_t start = (used_ + 7) & ~static_cast<size_t>(7);
  // Testing start first keeps the subtraction from wrapping, and comparing with the remainder
  // avoids an overflowing start + size.
  if (start > arena_.size() || size > arena_.size() - start) {
    return EFI_OUT_OF_RESOURCES;
  }
  used_ = start + size;
  *buffer = arena_.data() + start;
  ASAN_UNPOISON_MEMORY_REGION(*buffer, size);
  allocations_.push_back({*buffer, size});
  return EFI_SUCCESS;
}

bool PoolAllocator::Contains(const void* address) const {
  const auto* byte = static_cast<const uint8_t*>(address);
  return std::less_equal<const uint8_t*>()(arena_.data(), byte) &&
         std::less<const uint8_t*>()(byte, arena_.data() + arena_.size());
}

}  // namespace smbus::sim
