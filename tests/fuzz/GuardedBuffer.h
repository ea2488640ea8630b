// The caller's buffer of one Execute call: exactly the granted number of
// bytes, followed by guard bytes. The guard holds a known pattern, and under
// AddressSanitizer it is also poisoned, so any read or write past the granted
// length is caught at the access itself; without the sanitizer a write is
// still caught by the pattern check. One buffer serves call after call:
// Grant() moves the guard to the new length without reallocating.
#ifndef SMBUS_TESTS_FUZZ_GUARDED_BUFFER_H_
#define SMBUS_TESTS_FUZZ_GUARDED_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace smbus::test {

class GuardedBuffer {
 public:
  static constexpr size_t kGuardBytes = 32;

  // Room for grants of up to `capacity` bytes; `granted` bytes granted now.
  explicit GuardedBuffer(size_t granted, size_t capacity = 0);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // Grants `granted` bytes (at most the capacity), which keep what they
  // held; the guard and everything after it are watched.
  void Grant(size_t granted);
  uint8_t* Data() { return storage_.get(); }
  std::span<uint8_t> Granted() { return {storage_.get(), granted_}; }
  // Unpoisons the guard, compares it with its pattern and poisons it again.
  bool GuardIntact();

 private:
  size_t capacity_;
  size_t granted_ = 0;
  std::unique_ptr<uint8_t[]> storage_;
};

}  // namespace smbus::test

#endif  // SMBUS_TESTS_FUZZ_GUARDED_BUFFER_H_
