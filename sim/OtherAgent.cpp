// The other agent on the controller: its semaphore hold and its transaction.
#include "sim/OtherAgent.h"

#include "sim/SmbusHostController.h"

namespace smbus::sim {

void OtherAgent::TakeInUse(uint64_t now, uint64_t durationUs) {
  inUse_ = true;
  inUseUntil_ = durationUs == 0 ? 0 : now + durationUs;
  note_(now, "fault: another agent takes InUse");
}

void OtherAgent::StartTransaction(uint64_t now, uint64_t durationUs) {
  busy_ = true;
  busyUntil_ = durationUs == 0 ? 0 : now + durationUs;
  note_(now, "fault: another agent's transaction keeps HostBusy");
}

void OtherAgent::Update(uint64_t now, uint8_t& hostStatus) {
  if (inUse_ && inUseUntil_ != 0 && now >= inUseUntil_) {
    ReleaseInUse(now, hostStatus);
  }
  if (busy_ && busyUntil_ != 0 && now >= busyUntil_) {
    busy_ = false;
    note_(now, "other agent's transaction ends");
  }
  if (inUse_ && (hostStatus & reg::kInUse) == 0) {
    // The other agent polls for the semaphore and takes it whenever it is free.
    hostStatus |= reg::kInUse;
  }
}

void OtherAgent::Release(uint64_t now, uint8_t& hostStatus) {
  if (inUse_) {
    ReleaseInUse(now, hostStatus);
  }
  if (busy_) {
    busy_ = false;
    note_(now, "other agent's transaction ends");
  }
}

void OtherAgent::EndTransaction(uint64_t now, const char* note) {
  if (busy_ && note != nullptr) {
    note_(now, note);
  }
  busy_ = false;
}

void OtherAgent::ReleaseInUse(uint64_t now, uint8_t& hostStatus) {
  hostStatus &= static_cast<uint8_t>(~reg::kInUse);
  inUse_ = false;
  note_(now, "other agent releases InUse");
}

}  // namespace smbus::sim
