// The platform trace: recording, selection and the one-line format.
#include "sim/TraceLog.h"

#include <cstdio>
#include <ostream>

#include "hostlib/EfiNames.h"
#include "hostlib/Printf.h"

namespace smbus::sim {

using smbus::GuidName;
using smbus::Printf;
using smbus::StatusName;

namespace {

// The address packs bus, device, function and register from the top byte down: 0x001F0320 prints
// as "00:1f.3 0x20".
std::string PciLocation(uint32_t address) {
  return Printf("%02x:%02x.%x 0x%02x", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                address & 0xFF);
}

// Width is in bytes, at two digits each: 0x141 with width 2 prints as "0x0141". The width only
// pads; a larger value is not cut.
std::string HexValue(uint32_t value, unsigned width) { return Printf("0x%0*x", static_cast<int>(width * 2), value); }

}  // namespace

// The switch has no default; a value outside the listed tables falls through to "?".
const char* ServicesTableName(ServicesTable table) {
  switch (table) {
    case ServicesTable::None: return "-";
    case ServicesTable::Passed: return "passed";
    case ServicesTable::Idt: return "idt";
    case ServicesTable::Memory: return "memory";
    case ServicesTable::Foreign: return "foreign";
  }
  return "?";
}

// The event holds the label's pointer, not a copy of its text, so the label has to outlive the
// event.
void TraceLog::Mark(uint64_t time, const char* label) {
  TraceEvent event;
  event.time = time;
  event.kind = TraceKind::Mark;
  event.note = label;
  Record(event);
}

// A start index past the end gives an empty span, since subspan may not begin beyond the size:
// with 10 events, 7 yields the last three and 12 yields none. The span views events_ directly, so
// recording or clearing can invalidate it. Indexes taken before a Clear no longer match.
std::span<const TraceEvent> TraceLog::EventsSince(size_t from) const {
  std::span<const TraceEvent> all = events_;
  return from >= all.size() ? all.subspan(all.size()) : all.subspan(from);
}

// Returns copies, in recorded order, which stay usable after the log grows or is cleared.
std::vector<TraceEvent> TraceLog::Select(TraceKind kind, size_t from) const {
  std::vector<TraceEvent> selected;
  for (const TraceEvent& event : EventsSince(from)) {
    if (event.kind == kind) {
      selected.push_back(event);
    }
  }
  return selected;
}

size_t TraceLog::Count(TraceKind kind, size_t from) const {
  size_t count = 0;
  for (const TraceEvent& event : EventsSince(from)) {
    count += event.kind == kind ? 1 : 0;
  }
  return count;
}

// The dropped count goes with the events, so that Print does not report losses from before the
// clear.
void TraceLog::Clear() {
  events_.clear();
  dropped_ = 0;
}

// The GUID and status texts are built for each event, whatever its kind, and live in locals so
// that the c_str() pointers below stay valid. A kind without a case would yield the time prefix
// alone.
std::string TraceLog::Format(const TraceEvent& e) {
  std::string line = Printf("[%10llu us] ", static_cast<unsigned long long>(e.time));
  const char* table = ServicesTableName(e.table);
  const std::string guid = GuidName(e.guid);
  const std::string status = StatusName(e.status);
  switch (e.kind) {
    case TraceKind::PortIn:
    case TraceKind::PortOut:
      // A port that nothing decodes has no note and shows "-" in the name column.
      line += Printf("io   %-4s 0x%04x %-13s %s 0x%02x", e.kind == TraceKind::PortIn ? "in" : "out", e.address,
                     e.note != nullptr ? e.note : "-", e.kind == TraceKind::PortIn ? "->" : "<-", e.value);
      break;
    case TraceKind::PciRead:
      // The width is in bytes and printed in bits, so 2 gives "read16".
      line += Printf("pci  read%-3u %s -> %s", e.width * 8, PciLocation(e.address).c_str(),
                     HexValue(e.value, e.width).c_str());
      // An access recorded without a services table gets no "via" part.
      if (e.table != ServicesTable::None) {
        line += Printf(" via %s", table);
      }
      break;
    case TraceKind::PciWrite:
      line += Printf("pci  write%-2u %s  %s -> %s", e.width * 8, PciLocation(e.address).c_str(),
                     HexValue(e.old, e.width).c_str(), HexValue(e.value, e.width).c_str());
      if (e.table != ServicesTable::None) {
        line += Printf(" via %s", table);
      }
      break;
    case TraceKind::PciModify:
      // For a modify, extra carries the set mask and extra2 the clear mask, next to the old and
      // new values.
      line += Printf("pci  modify%-2u %s  %s -> %s (set %s clear %s)", e.width * 8, PciLocation(e.address).c_str(),
                     HexValue(e.old, e.width).c_str(), HexValue(e.value, e.width).c_str(),
                     HexValue(e.extra, e.width).c_str(), HexValue(e.extra2, e.width).c_str());
      if (e.table != ServicesTable::None) {
        line += Printf(" via %s", table);
      }
      break;
    // OnStall records before it advances the clock, so the time shown is the stall's start: a 50
    // us stall at 1000 is stamped 1000, and what follows it 1050 or later.
    case TraceKind::Stall: line += Printf("pei  Stall %u us via %s", e.value, table); break;
    case TraceKind::PpiInstalled:
      line += Printf("pei  InstallPpi via %s: %s -> %s", table, guid.c_str(), status.c_str());
      break;
    case TraceKind::PpiReinstalled:
      line += Printf("pei  ReInstallPpi via %s: %s -> %s", table, guid.c_str(), status.c_str());
      break;
    case TraceKind::PpiLocated:
      line += Printf("pei  LocatePpi via %s: %s instance %u -> %s", table, guid.c_str(), e.extra, status.c_str());
      break;
    case TraceKind::NotifyRegistered:
      line += Printf("pei  NotifyPpi via %s: %s -> %s", table, guid.c_str(), status.c_str());
      break;
    case TraceKind::NotifyRun: line += Printf("pei  notification for %s runs with %s", guid.c_str(), table); break;
    case TraceKind::AllocatePool:
      line += Printf("pei  AllocatePool via %s: %u bytes -> %s", table, e.value, status.c_str());
      break;
    case TraceKind::Reset: line += Printf("pei  ResetSystem via %s (reset %u)", table, e.value); break;
    case TraceKind::UnexpectedService:
      line += Printf("pei  unexpected service %s via %s", e.note != nullptr ? e.note : "?", table);
      break;
    case TraceKind::Dispatch: line += Printf("pei  module entry with %s returned %s", table, status.c_str()); break;
    case TraceKind::BusStart: line += "bus  start"; break;
    case TraceKind::BusRestart: line += "bus  repeated start"; break;
    case TraceKind::BusWrite: line += Printf("bus  write 0x%02x %s", e.value, e.ok ? "ack" : "nack"); break;
    case TraceKind::BusRead: line += Printf("bus  read  0x%02x %s", e.value, e.ok ? "ack" : "nack"); break;
    case TraceKind::BusStop: line += "bus  stop"; break;
    case TraceKind::Controller:
      line += Printf("hc   %s", e.note != nullptr ? e.note : "?");
      // Zero counts as "no value", the default of the controller's notes, and is left out.
      if (e.value != 0) {
        line += Printf(" (0x%02x)", e.value);
      }
      break;
    case TraceKind::Mark: line += Printf("---- %s", e.note != nullptr ? e.note : ""); break;
  }
  return line;
}

std::vector<std::string> TraceLog::Lines(size_t from) const {
  std::vector<std::string> lines;
  for (const TraceEvent& event : EventsSince(from)) {
    lines.push_back(Format(event));
  }
  return lines;
}

void TraceLog::Print(std::ostream& out, size_t from) const {
  for (const TraceEvent& event : EventsSince(from)) {
    out << Format(event) << '\n';
  }
  // The count covers the whole log since the last Clear, whatever `from` is, and is printed even
  // when no event was selected. Lines gives no such notice.
  if (dropped_ != 0) {
    out << "(" << dropped_ << " later events not kept)\n";
  }
}

}  // namespace smbus::sim
