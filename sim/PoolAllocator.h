// The PEI pool of the simulated foundation: a fixed arena handed out in
// 8-byte aligned pieces and never freed. Fresh memory holds a non-zero
// pattern, so nothing can rely on it being zeroed. A test can make the next
// allocations fail. Under AddressSanitizer the part of the arena not handed
// out is poisoned, so an access past an allocation is caught where it
// happens; Reset() takes everything back without reallocating the arena.
#ifndef SMBUS_SIM_POOL_ALLOCATOR_H_
#define SMBUS_SIM_POOL_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "include/EfiTypes.h"

namespace smbus::sim {

class PoolAllocator {
 public:
  static constexpr uint8_t kFreshPattern = 0xA5;

  explicit PoolAllocator(size_t capacity);
  ~PoolAllocator();
  PoolAllocator(const PoolAllocator&) = delete;
  PoolAllocator& operator=(const PoolAllocator&) = delete;

  // Every allocation taken back: the used part holds the fresh pattern again
  // and is poisoned with the rest, no refusal is pending.
  void Reset();

  //   EFI_SUCCESS           *buffer points to `size` bytes of fresh memory.
  //   EFI_OUT_OF_RESOURCES  refused, or the arena is exhausted; *buffer is
  //                         left as it was.
  EFI_STATUS Allocate(size_t size, void** buffer);
  // The next `count` allocations fail with EFI_OUT_OF_RESOURCES.
  void RefuseNext(unsigned count = 1) { refuse_ = count; }

  struct Allocation {
    void* address;
    size_t size;
  };
  const std::vector<Allocation>& Allocations() const { return allocations_; }
  bool Contains(const void* address) const;
  size_t Used() const { return used_; }
  size_t Capacity() const { return arena_.size(); }

 private:
  std::vector<uint8_t> arena_;
  size_t used_ = 0;
  unsigned refuse_ = 0;
  std::vector<Allocation> allocations_;
};

}  // namespace smbus::sim

#endif  // SMBUS_SIM_POOL_ALLOCATOR_H_
