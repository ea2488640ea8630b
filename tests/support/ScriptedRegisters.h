// A strict register fake for unit tests. It sits behind the host port seam,
// records every access the module makes (and the Stall and ResetSystem calls
// the test routes to it) in one ordered log, answers reads from a per-register
// script, and compares the log with an expected table: every expected access
// must have happened, in order, and nothing else.
#ifndef SMBUS_TESTS_SUPPORT_SCRIPTED_REGISTERS_H_
#define SMBUS_TESTS_SUPPORT_SCRIPTED_REGISTERS_H_

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "platform/host/HostPlatform.h"

namespace smbus::test {

struct Access {
  enum class Kind : uint8_t { In, Out, Stall, Reset };
  Kind kind;
  uint8_t offset;   // register offset from the window base (In, Out)
  uint8_t value;    // value read or written (In, Out)
  uint32_t micros;  // stall length (Stall)
  bool operator==(const Access&) const = default;
};

// Table-building helpers: R(offset, value read), W(offset, value written),
// S(microseconds), Reset().
constexpr Access R(uint8_t offset, uint8_t value) { return {Access::Kind::In, offset, value, 0}; }
constexpr Access W(uint8_t offset, uint8_t value) { return {Access::Kind::Out, offset, value, 0}; }
constexpr Access S(uint32_t micros) { return {Access::Kind::Stall, 0, 0, micros}; }
constexpr Access Reset() { return {Access::Kind::Reset, 0, 0, 0}; }

std::string Describe(const Access& access);

class ScriptedRegisters : public HostPortHandler {
 public:
  explicit ScriptedRegisters(uint16_t base) : base_(base) { hold_.fill(0x00); }

  // Reads of the register answer these values in turn; after the last one
  // the last value keeps being answered.
  void Script(uint8_t offset, std::initializer_list<uint8_t> values);
  // Appends Count reads of Value to the register's script.
  void ScriptRepeated(uint8_t offset, uint8_t value, size_t count);
  // Drops every answer not yet read, so that a table-driven test starts each
  // case afresh; registers keep answering the last value they answered.
  void ClearScripts() {
    for (auto& queue : script_) {
      queue.clear();
    }
  }

  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;
  void RecordStall(uint32_t micros) { log_.push_back(S(micros)); }
  void RecordReset() { log_.push_back(Reset()); }

  const std::vector<Access>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  // Accesses that missed the window (port outside base..base+15).
  const std::vector<uint16_t>& StrayPorts() const { return stray_; }

  // Every expected access happened in order and nothing else.
  ::testing::AssertionResult Matches(std::span<const Access> expected) const;
  ::testing::AssertionResult Matches(std::initializer_list<Access> expected) const {
    return Matches(std::span<const Access>(expected.begin(), expected.size()));
  }

 private:
  uint16_t base_;
  std::array<std::deque<uint8_t>, 16> script_;
  std::array<uint8_t, 16> hold_;
  std::vector<Access> log_;
  std::vector<uint16_t> stray_;
};

}  // namespace smbus::test

#endif  // SMBUS_TESTS_SUPPORT_SCRIPTED_REGISTERS_H_
