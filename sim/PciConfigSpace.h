// PCI configuration space of the simulated platform: functions at
// bus/device/function addresses, 256 bytes each, with a write mask per byte so
// that read-only bits keep their value. Reads of a function that does not
// exist return all ones and writes to it go nowhere, as on a real bus. Every
// access is logged with its width, address, old and new value.
#ifndef SMBUS_SIM_PCI_CONFIG_SPACE_H_
#define SMBUS_SIM_PCI_CONFIG_SPACE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sim/SimClock.h"
#include "sim/TraceLog.h"

namespace smbus::sim {

struct PciAccess {
  enum class Kind : uint8_t { Read, Write, Modify };
  Kind kind;
  uint8_t width;     // 1, 2 or 4 bytes
  uint32_t address;  // function address with the register in bits 7..0
                     // (foundation/PciCfgAddress.h)
  uint32_t old;      // register value before the access
  uint32_t value;    // register value after it (for a read, the value read)
  uint32_t written;  // value the cycle put on the bus (0 for a read); differs
                     // from `value` where bits are read-only or self-clearing
  bool operator==(const PciAccess&) const = default;
};

class PciFunction {
 public:
  // Called after each byte a write changes (register, old byte, new byte);
  // the hook may change the stored byte again (self-clearing bits).
  using WriteHook = std::function<void(PciFunction& function, uint8_t reg, uint8_t oldByte, uint8_t newByte)>;

  uint8_t Byte(uint8_t reg) const { return bytes_[reg]; }
  uint32_t Value(uint8_t reg, unsigned width) const;
  // Back door: sets bytes regardless of the write mask (initial values).
  void Preset(uint8_t reg, uint32_t value, unsigned width);
  void SetWriteMask(uint8_t reg, uint32_t mask, unsigned width);
  void SetWriteHook(WriteHook hook) { hook_ = std::move(hook); }

  // A bus write: only the bits of the write mask change.
  void Write(uint8_t reg, uint32_t value, unsigned width);

 private:
  std::array<uint8_t, 256> bytes_{};
  std::array<uint8_t, 256> writeMask_{};
  WriteHook hook_;
};

class PciConfigSpace {
 public:
  PciConfigSpace(TraceLog& trace, const SimClock& clock) : trace_(trace), clock_(clock) {}

  // Adds (or returns) the function at the address; the register byte is ignored.
  PciFunction& AddFunction(uint32_t address);
  PciFunction* Find(uint32_t address);

  // Logged accesses of 1, 2 or 4 bytes. The access must stay inside the
  // function's 256 bytes and be naturally aligned; Read returns false for an
  // access that does not (nothing is logged). A missing function reads as all
  // ones and ignores writes.
  // `via` names the services table of the PPI call, for the trace.
  bool Read(uint32_t address, unsigned width, uint32_t* value, ServicesTable via = ServicesTable::None);
  bool Write(uint32_t address, unsigned width, uint32_t value, ServicesTable via = ServicesTable::None);
  // One read-modify-write cycle: the register becomes (old & ~clear) | set.
  bool Modify(uint32_t address, unsigned width, uint32_t set, uint32_t clear, ServicesTable via = ServicesTable::None);

  // Unlogged read, for assertions and tools.
  uint32_t Peek(uint32_t address, unsigned width) const;

  const std::vector<PciAccess>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  // No function and an empty log, as constructed. The functions' storage is
  // kept for the functions added next, so a platform reset in place does not
  // allocate.
  void Clear();

 private:
  static bool Valid(uint32_t address, unsigned width);
  void Note(PciAccess::Kind kind, uint32_t address, unsigned width, uint32_t old, uint32_t written, uint32_t set,
            uint32_t clear, ServicesTable via);

  TraceLog& trace_;
  const SimClock& clock_;
  using Functions = std::map<uint32_t, PciFunction>;
  Functions functions_;
  // Nodes of removed functions, reused by AddFunction.
  std::vector<Functions::node_type> spare_;
  std::vector<PciAccess> log_;
};

}  // namespace smbus::sim

#endif  // SMBUS_SIM_PCI_CONFIG_SPACE_H_
