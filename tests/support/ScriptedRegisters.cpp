// The scripted register fake.
#include "tests/support/ScriptedRegisters.h"

#include <cstdio>
#include <sstream>

namespace smbus::test {

namespace {

// Answers port reads from a queue per register and keeps the accesses inside the window in one
// ordered log, which Matches compares with an expected table. Ports outside the window go to a
// separate list that makes Matches fail even when the logs agree. Describe and the register names
// serve only the failure text.
const char* RegisterName(uint8_t offset) {
  switch (offset) {
    case 0x00: return "HostStatus";
    case 0x02: return "HostControl";
    case 0x03: return "HostCommand";
    case 0x04: return "HostAddress";
    case 0x05: return "HostData0";
    case 0x06: return "HostData1";
    case 0x07: return "HostBlockData";
    case 0x0C: return "AuxStatus";
    case 0x0D: return "AuxControl";
    default: return "?";
  }
}

}  // namespace

std::string Describe(const Access& access) {
  char text[64];
  switch (access.kind) {
    case Access::Kind::In:
      std::snprintf(text, sizeof text, "read  %s(0x%02X) -> 0x%02X", RegisterName(access.offset), access.offset,
                    access.value);
      break;
    case Access::Kind::Out:
      std::snprintf(text, sizeof text, "write %s(0x%02X) := 0x%02X", RegisterName(access.offset), access.offset,
                    access.value);
      break;
    case Access::Kind::Stall: std::snprintf(text, sizeof text, "stall %u us", access.micros); break;
    case Access::Kind::Reset: std::snprintf(text, sizeof text, "ResetSystem"); break;
  }
  return text;
}

void ScriptedRegisters::Script(uint8_t offset, std::initializer_list<uint8_t> values) {
  for (uint8_t value : values) {
    // The checked at() throws for an offset of 16 or more, so a mistyped offset in a test cannot
    // write past the array.
    script_.at(offset).push_back(value);
  }
}

void ScriptedRegisters::ScriptRepeated(uint8_t offset, uint8_t value, size_t count) {
  script_.at(offset).insert(script_.at(offset).end(), count, value);
}

uint8_t ScriptedRegisters::In8(uint16_t port) {
  // The window is 16 ports: with base 0xEFA0 it runs from 0xEFA0 to 0xEFAF. This check also keeps
  // the offset below within the arrays.
  if (port < base_ || port >= base_ + 16) {
    stray_.push_back(port);
    return 0xFF;
  }
  const auto offset = static_cast<uint8_t>(port - base_);
  auto& queue = script_[offset];
  // An empty queue repeats the held value. A script of 0x01, 0x02 answers 0x01, 0x02, 0x02 and so
  // on, and a register never scripted answers 0x00.
  if (!queue.empty()) {
    hold_[offset] = queue.front();
    queue.pop_front();
  }
  log_.push_back(R(offset, hold_[offset]));
  return hold_[offset];
}

void ScriptedRegisters::Out8(uint16_t port, uint8_t value) {
  if (port < base_ || port >= base_ + 16) {
    stray_.push_back(port);
    return;
  }
  log_.push_back(W(static_cast<uint8_t>(port - base_), value));
}

::testing::AssertionResult ScriptedRegisters::Matches(std::span<const Access> expected) const {
  // If one list is a prefix of the other, the scan stops at the shorter length, and the size
  // checks after it still report the difference.
  const size_t common = std::min(expected.size(), log_.size());
  size_t first = 0;
  while (first < common && expected[first] == log_[first]) {
    ++first;
  }
  if (first == expected.size() && first == log_.size() && stray_.empty()) {
    return ::testing::AssertionSuccess();
  }
  std::ostringstream out;
  if (!stray_.empty()) {
    out << stray_.size() << " access(es) outside the register window, first at port 0x" << std::hex << stray_.front()
        << std::dec << "\n";
  }
  out << "expected " << expected.size() << " accesses, saw " << log_.size() << "; first difference at #" << first
      << "\n";
  // Shows up to three accesses before the difference and five after it: a difference at #10 prints
  // #7 to #15. The test against 3 keeps the unsigned subtraction from wrapping.
  const size_t from = first > 3 ? first - 3 : 0;
  for (size_t i = from; i < std::max(expected.size(), log_.size()) && i < first + 6; ++i) {
    out << "  #" << i << "  expected: " << (i < expected.size() ? Describe(expected[i]) : "(nothing)")
        << "\n       saw:      " << (i < log_.size() ? Describe(log_[i]) : "(nothing)") << "\n";
  }
  return ::testing::AssertionFailure() << out.str();
}

}  // namespace smbus::test
