// The platform's port side: time, the I/O decode of the controller's
// register window, and the trace of each access and stall. Every port access
// the module makes and every Stall it calls comes through here, so this is
// the platform's hot path; it touches no memory of the module's (a port
// carries a value, a stall a count of microseconds), which is why the fuzz
// build can check it apart from the services that do (see CMakeLists.txt).
#include "sim/SimPlatform.h"

#include <optional>

#include "sim/HostRegisterFile.h"

namespace smbus::sim {

void SimPlatform::AdvanceTime(uint64_t micros) {
  clock_.Advance(micros);
  controller_->CatchUp();
}

void SimPlatform::ChargeAccess() { AdvanceTime(config_.portAccessCostUs); }

// The event of one port access, named after the register it reached
// ("reserved" for an offset of the window without one; no name for a port
// nothing decodes).
void SimPlatform::TracePort(TraceKind kind, uint16_t port, uint8_t value, std::optional<uint8_t> offset) {
  if (!trace_.Takes(kind)) {
    return;
  }
  TraceEvent event;
  event.time = clock_.Now();
  event.kind = kind;
  event.width = 1;
  event.address = port;
  event.value = value;
  if (offset) {
    const char* name = HostRegisterName(*offset);
    event.note = name != nullptr ? name : "reserved";
  }
  trace_.Record(event);
}

uint8_t SimPlatform::PortRead(uint16_t port) {
  ChargeAccess();
  const std::optional<uint8_t> offset = smbusFunction_->DecodedOffset(port);
  // Nothing decodes the port: the bus floats high.
  const uint8_t value = offset ? controller_->Read(*offset) : 0xFF;
  TracePort(TraceKind::PortIn, port, value, offset);
  return value;
}

void SimPlatform::PortWrite(uint16_t port, uint8_t value) {
  ChargeAccess();
  const std::optional<uint8_t> offset = smbusFunction_->DecodedOffset(port);
  TracePort(TraceKind::PortOut, port, value, offset);
  if (offset) {
    controller_->Write(*offset, value);
  }
}

// The stall's event carries the services table it was passed, so a test can
// tell a call through the platform's tables from one through a stray
// pointer.
void SimPlatform::OnStall(EFI_PEI_SERVICES** services, UINTN micros) {
  if (trace_.Takes(TraceKind::Stall)) {
    TraceEvent event;
    event.time = clock_.Now();
    event.kind = TraceKind::Stall;
    event.table = TableOf(services);
    event.value = static_cast<uint32_t>(micros);
    trace_.Record(event);
  }
  AdvanceTime(micros);
}

}  // namespace smbus::sim
