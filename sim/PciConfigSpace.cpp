// PCI configuration space: functions with masked writes and a logged access
// path.
#include "sim/PciConfigSpace.h"

namespace smbus::sim {

namespace {

// Keeps the bytes of each function in a map keyed by its address with the register byte cleared,
// and carries logged reads, writes and modifies to them. An access is checked for width and
// alignment, the old value is peeked, the function, if there is one, takes the bytes through its
// write mask and hook, and Note then peeks again. Note must therefore follow the store, or the log
// and the trace would show a stale result.
constexpr uint32_t FunctionKey(uint32_t address) { return address & 0xFFFFFF00u; }
// Width 4 is a case of its own because shifting a 32-bit value by 32 bits is undefined; width 2
// gives (1 << 16) - 1 = 0xFFFF.
constexpr uint32_t WidthMask(unsigned width) { return width == 4 ? 0xFFFFFFFFu : (1u << (width * 8)) - 1; }

}  // namespace

uint32_t PciFunction::Value(uint8_t reg, unsigned width) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; i++) {
    // Lowest register is the least significant byte: 0x34 then 0x12 reads as 0x1234. The index
    // wraps, so register 0xFF with width 2 takes its second byte from register 0.
    value |= static_cast<uint32_t>(bytes_[(reg + i) & 0xFF]) << (8 * i);
  }
  return value;
}

void PciFunction::Preset(uint8_t reg, uint32_t value, unsigned width) {
  for (unsigned i = 0; i < width; i++) {
    bytes_[(reg + i) & 0xFF] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void PciFunction::SetWriteMask(uint8_t reg, uint32_t mask, unsigned width) {
  for (unsigned i = 0; i < width; i++) {
    writeMask_[(reg + i) & 0xFF] = static_cast<uint8_t>(mask >> (8 * i));
  }
}

void PciFunction::Write(uint8_t reg, uint32_t value, unsigned width) {
  for (unsigned i = 0; i < width; i++) {
    const uint8_t at = static_cast<uint8_t>(reg + i);
    const uint8_t mask = writeMask_[at];
    const uint8_t old = bytes_[at];
    // With old 0xF0, mask 0x0F and a written byte 0xAB, the result is 0xF0 | 0x0B = 0xFB.
    bytes_[at] = static_cast<uint8_t>((old & ~mask) | (static_cast<uint8_t>(value >> (8 * i)) & mask));
    // The hook runs inside the loop, so during a wide write it sees the higher bytes not yet
    // stored. A write that leaves a byte as it was, masked or equal, does not call it.
    if (hook_ && bytes_[at] != old) {
      hook_(*this, at, old, bytes_[at]);
    }
  }
}

PciFunction& PciConfigSpace::AddFunction(uint32_t address) {
  const uint32_t key = FunctionKey(address);
  if (auto it = functions_.find(key); it != functions_.end()) {
    return it->second;
  }
  if (spare_.empty()) {
    return functions_[key];
  }
  // A node a Clear removed: a function as new, at this address.
  Functions::node_type node = std::move(spare_.back());
  spare_.pop_back();
  node.key() = key;
  // Wipes the bytes, the write mask and the hook left by the node's earlier use.
  node.mapped() = PciFunction{};
  return functions_.insert(std::move(node)).position->second;
}

void PciConfigSpace::Clear() {
  while (!functions_.empty()) {
    // Extracting unlinks the node without freeing it. A reference AddFunction or Find gave out
    // earlier must not be used after this, since its storage may come back as another function.
    spare_.push_back(functions_.extract(functions_.begin()));
  }
  log_.clear();
}

PciFunction* PciConfigSpace::Find(uint32_t address) {
  auto it = functions_.find(FunctionKey(address));
  return it == functions_.end() ? nullptr : &it->second;
}

bool PciConfigSpace::Valid(uint32_t address, unsigned width) {
  const uint32_t reg = address & 0xFF;
  // The width is tested first, so the remainder never divides by zero. Alignment alone keeps the
  // access inside the 256 bytes: the last 4-byte one starts at 0xFC.
  return (width == 1 || width == 2 || width == 4) && reg % width == 0;
}

uint32_t PciConfigSpace::Peek(uint32_t address, unsigned width) const {
  auto it = functions_.find(FunctionKey(address));
  return it == functions_.end() ? WidthMask(width) : it->second.Value(static_cast<uint8_t>(address), width);
}

void PciConfigSpace::Note(PciAccess::Kind kind, uint32_t address, unsigned width, uint32_t old, uint32_t written,
                          uint32_t set, uint32_t clear, ServicesTable via) {
  const uint32_t value = Peek(address, width);
  log_.push_back({kind, static_cast<uint8_t>(width), address, old, value, written});
  TraceEvent event;
  event.time = clock_.Now();
  event.kind = kind == PciAccess::Kind::Read    ? TraceKind::PciRead
               : kind == PciAccess::Kind::Write ? TraceKind::PciWrite
                                                : TraceKind::PciModify;
  event.width = static_cast<uint8_t>(width);
  event.address = address;
  event.old = old;
  event.value = value;
  // A write passes its value here and 0 as clear, a modify its two masks, a read 0 for both.
  event.extra = set;
  event.extra2 = clear;
  event.table = via;
  trace_.Record(event);
}

bool PciConfigSpace::Read(uint32_t address, unsigned width, uint32_t* value, ServicesTable via) {
  if (!Valid(address, width)) {
    return false;
  }
  *value = Peek(address, width);
  Note(PciAccess::Kind::Read, address, width, *value, 0, 0, 0, via);
  return true;
}

bool PciConfigSpace::Write(uint32_t address, unsigned width, uint32_t value, ServicesTable via) {
  if (!Valid(address, width)) {
    return false;
  }
  const uint32_t old = Peek(address, width);
  if (PciFunction* function = Find(address)) {
    function->Write(static_cast<uint8_t>(address), value & WidthMask(width), width);
  }
  Note(PciAccess::Kind::Write, address, width, old, value & WidthMask(width), value & WidthMask(width), 0, via);
  return true;
}

bool PciConfigSpace::Modify(uint32_t address, unsigned width, uint32_t set, uint32_t clear, ServicesTable via) {
  if (!Valid(address, width)) {
    return false;
  }
  const uint32_t mask = WidthMask(width);
  const uint32_t old = Peek(address, width);
  // Set wins over clear: old 0x0F, clear 0x03 and set 0x01 give 0x0C | 0x01 = 0x0D. For a missing
  // function old is all ones, and the result is only logged.
  const uint32_t written = ((old & ~clear) | set) & mask;
  if (PciFunction* function = Find(address)) {
    function->Write(static_cast<uint8_t>(address), written, width);
  }
  Note(PciAccess::Kind::Modify, address, width, old, written, set & mask, clear & mask, via);
  return true;
}

}  // namespace smbus::sim
