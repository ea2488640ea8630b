// What the module owes a caller of Execute, checked after every call from the
// call's arguments, its result, the caller's buffer before and after, and the
// ordered log of the port accesses, stalls and resets the call made. The
// checks hold for any bus behaviour; a breach is described in words.
#ifndef SMBUS_TESTS_FUZZ_EXECUTE_ORACLE_H_
#define SMBUS_TESTS_FUZZ_EXECUTE_ORACLE_H_

#include <cstdint>
#include <span>
#include <string>

#include "include/SmbusPpi.h"
#include "tests/fuzz/PortMonitor.h"

namespace smbus::test {

struct CallRecord {
  uint32_t operation = 0;  // as passed, 0..255
  bool pecCheck = false;
  bool lengthNull = false;
  bool bufferNull = false;
  UINTN lengthIn = 0;   // *Length before the call
  UINTN lengthOut = 0;  // *Length after the call
  EFI_STATUS status = 0;
  std::span<const uint8_t> before;  // the granted bytes before the call
  std::span<const uint8_t> after;   // the same bytes after the call
  bool guardIntact = true;          // the guard bytes past the granted length
  UINTN resolution = 1;             // the Stall PPI's Resolution
  std::span<const Access> log;      // everything the call did, in order
};

// An empty string when the call kept every promise, else the first breach.
std::string CheckCall(const CallRecord& call);

}  // namespace smbus::test

#endif  // SMBUS_TESTS_FUZZ_EXECUTE_ORACLE_H_
