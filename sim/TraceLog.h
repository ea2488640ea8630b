// One ordered trace of everything that happens on the simulated platform:
// port accesses, PCI configuration accesses, Stall calls, the foundation's
// events (PPI installed, located, notification run, pool allocation, reset),
// and what the SMBus host controller puts on the wire. Events are compact
// records stamped with simulated time; each prints as one stable line.
#ifndef SMBUS_SIM_TRACE_LOG_H_
#define SMBUS_SIM_TRACE_LOG_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "include/EfiTypes.h"

namespace smbus::sim {

enum class TraceKind : uint8_t {
  PortIn,             // address: port; value: byte read; note: register name or nullptr
  PortOut,            // address: port; value: byte written; note: register name or nullptr
  PciRead,            // address: configuration address; width; value
  PciWrite,           // address; width; old; value (what the register holds after)
  PciModify,          // address; width; old; value (after); extra: SetBits; extra2: ClearBits
  Stall,              // table: services pointer passed; value: microseconds
  PpiInstalled,       // table; guid; status
  PpiReinstalled,     // table; guid; status
  PpiLocated,         // table; guid; extra: instance; status (EFI_NOT_FOUND when absent)
  NotifyRegistered,   // table; guid; status
  NotifyRun,          // guid; table: services pointer handed to the callback
  AllocatePool,       // table; value: size; status
  Reset,              // table; value: reset count so far
  UnexpectedService,  // table; note: the service's name
  Dispatch,           // table: services pointer passed to the entry; status: what it returned
  BusStart,           // a start condition
  BusRestart,         // a repeated start
  BusWrite,           // value: byte the host sent; ok: acknowledged
  BusRead,            // value: byte the target sent; ok: the host acknowledged it
  BusStop,            // a stop condition
  Controller,         // note: what the controller did (done, device error, fault ...); value: status
  Mark,               // note: a label a test or tool placed
};

// Which services table a foundation call came through.
enum class ServicesTable : uint8_t {
  None,     // not a foundation call
  Passed,   // the table passed to the module's entry
  Idt,      // the table kept below the IDT
  Memory,   // the table after permanent memory
  Foreign,  // a pointer that is none of the platform's tables
};

const char* ServicesTableName(ServicesTable table);

struct TraceEvent {
  uint64_t time = 0;
  TraceKind kind = TraceKind::Mark;
  ServicesTable table = ServicesTable::None;
  uint8_t width = 0;  // bytes, for port and configuration accesses
  bool ok = true;
  uint32_t address = 0;
  uint32_t value = 0;
  uint32_t old = 0;
  uint32_t extra = 0;
  uint32_t extra2 = 0;
  EFI_STATUS status = EFI_SUCCESS;
  EFI_GUID guid{};
  const char* note = nullptr;  // a string with static lifetime
};

class TraceLog {
 public:
  // Keeps at most `limit` events; later ones are counted as dropped. A limit
  // of 0 keeps nothing (the fuzzer and benchmarks run that way).
  explicit TraceLog(size_t limit = 1'000'000) : limit_(limit) {}

  // Inline: it runs for every event a trace takes, and where the kind is
  // known at the call (a stall, a port access) the listener test folds away.
  void Record(const TraceEvent& event) {
    if (Heard(event.kind)) {
      listener_(event);
    }
    if (events_.size() < limit_) {
      events_.push_back(event);
    } else {
      dropped_++;
    }
  }
  void Mark(uint64_t time, const char* label);
  // Whether an event of `kind` would be kept or heard now. When it would not,
  // it is counted as dropped here and the caller need not build it: the
  // events of every port access, bus byte and controller step are made only
  // for a trace that takes them, so a platform that keeps none and listens
  // for a few kinds (the fuzzer's) pays nothing for the others.
  bool Takes(TraceKind kind) {
    if (events_.size() < limit_ || Heard(kind)) {
      return true;
    }
    dropped_++;
    return false;
  }

  std::span<const TraceEvent> Events() const { return events_; }
  // Events from index `from` on (a position taken with Position()).
  std::span<const TraceEvent> EventsSince(size_t from) const;
  size_t Position() const { return events_.size(); }
  std::vector<TraceEvent> Select(TraceKind kind, size_t from = 0) const;
  size_t Count(TraceKind kind, size_t from = 0) const;
  size_t Dropped() const { return dropped_; }
  void Clear();
  void SetLimit(size_t limit) { limit_ = limit; }

  // Called with every event as it is recorded, kept or not (the tool prints
  // a live trace this way).
  // `only`: the kinds it is called with (empty: every kind), so that a
  // listener for a few kinds costs nothing on the others.
  void SetListener(std::function<void(const TraceEvent&)> listener, std::initializer_list<TraceKind> only = {}) {
    listener_ = std::move(listener);
    listenedKinds_ = only.size() == 0 ? ~uint64_t{0} : 0;
    for (TraceKind kind : only) {
      listenedKinds_ |= uint64_t{1} << static_cast<unsigned>(kind);
    }
  }

  // One line per event:
  //   [      1234 us] io   in   0xefa0 HostStatus    -> 0x41
  //   [      1240 us] io   out  0xefa2 HostControl   <- 0x48
  //   [         3 us] pci  modify8  00:1f.3 0x40  0x00 -> 0x08 (set 0x08 clear 0x00)
  //   [         0 us] pei  InstallPpi via idt: EFI_PEI_SMBUS_PPI -> EFI_SUCCESS
  //   [      1300 us] bus  write 0xa0 ack
  static std::string Format(const TraceEvent& event);
  std::vector<std::string> Lines(size_t from = 0) const;
  void Print(std::ostream& out, size_t from = 0) const;

 private:
  bool Heard(TraceKind kind) const { return listener_ && ((listenedKinds_ >> static_cast<unsigned>(kind)) & 1) != 0; }

  size_t limit_;
  size_t dropped_ = 0;
  std::vector<TraceEvent> events_;
  std::function<void(const TraceEvent&)> listener_;
  uint64_t listenedKinds_ = ~uint64_t{0};
};

}  // namespace smbus::sim

#endif  // SMBUS_SIM_TRACE_LOG_H_
