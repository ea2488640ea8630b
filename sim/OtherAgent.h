// Another agent that shares the SMBus host controller with the module (a
// management controller, another processor): it can hold the InUse
// semaphore, and it can keep HostBusy set with a transaction of its own.
// The controller model's in-use and busy faults bring it in; it acts only
// between the module's transactions, and each hold lasts a given time or
// until it is released through the back door.
#ifndef SMBUS_SIM_OTHER_AGENT_H_
#define SMBUS_SIM_OTHER_AGENT_H_

#include <cstdint>
#include <functional>

namespace smbus::sim {

class OtherAgent {
 public:
  // Where the agent's notes go (the controller's trace).
  using Note = std::function<void(uint64_t time, const char* note)>;

  explicit OtherAgent(Note note) : note_(std::move(note)) {}

  // Takes the semaphore from `now` for `durationUs` (0: until released).
  void TakeInUse(uint64_t now, uint64_t durationUs);
  // Starts a transaction of its own from `now` for `durationUs` (0: until
  // released): HostBusy stays set meanwhile.
  void StartTransaction(uint64_t now, uint64_t durationUs);

  // Time has passed to `now`: holds whose time is up end (the semaphore is
  // released in `hostStatus`). An agent still holding the semaphore polls
  // for it and takes it again whenever it finds it free.
  void Update(uint64_t now, uint8_t& hostStatus);
  // Ends both holds now (the back door).
  void Release(uint64_t now, uint8_t& hostStatus);
  // Its transaction ends at once: by the controller's kill bit (with `note`)
  // or, silently, by the controller's soft reset (`note` nullptr).
  void EndTransaction(uint64_t now, const char* note);

  // No hold, as constructed.
  void PowerOn() {
    inUse_ = false;
    busy_ = false;
    inUseUntil_ = 0;
    busyUntil_ = 0;
  }

  bool HoldsInUse() const { return inUse_; }
  bool Busy() const { return busy_; }

 private:
  void ReleaseInUse(uint64_t now, uint8_t& hostStatus);

  Note note_;
  // PowerOn() gives each member below the value it starts with here.
  bool inUse_ = false;
  bool busy_ = false;
  uint64_t inUseUntil_ = 0;  // 0 = until released
  uint64_t busyUntil_ = 0;
};

}  // namespace smbus::sim

#endif  // SMBUS_SIM_OTHER_AGENT_H_
