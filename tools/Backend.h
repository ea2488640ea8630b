// The platforms smbusctl runs its transactions on. A command hands a backend
// its whole plan of steps at once, because every command's transactions are
// fixed by its arguments; the simulated platform runs them one at a time and
// reports each result as it comes, the emulator runs them as one script
// inside the firmware test image and reports them when the image ends.
#ifndef SMBUS_TOOLS_BACKEND_H_
#define SMBUS_TOOLS_BACKEND_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "include/SmbusPpi.h"
#include "tools/Options.h"

namespace smbus::tool {

// Size of the buffer every Execute call gets; the initial bytes of a step
// are copied to its start and the rest is zero.
inline constexpr std::size_t kStepBufferSize = 256;

struct Step {
  enum class Kind {
    Execute,     // one call of the SMBus PPI's Execute
    Notify,      // the foundation delivers the permanent-memory notification
    ConfigRead,  // a dword read of the controller's PCI configuration space
  };
  Kind kind = Kind::Execute;
  EFI_SMBUS_OPERATION operation = EfiSmbusQuickWrite;
  std::uint8_t address = 0;
  std::uint8_t command = 0;
  bool pec = false;
  // *Length, or no value for NULL Length and Buffer.
  std::optional<std::size_t> length;
  std::vector<std::uint8_t> buffer;
  std::uint8_t configRegister = 0;

  static Step Execute(EFI_SMBUS_OPERATION operation, std::uint8_t address, std::uint8_t command, bool pec,
                      std::optional<std::size_t> length, std::vector<std::uint8_t> buffer = {}) {
    Step step;
    step.kind = Kind::Execute;
    step.operation = operation;
    step.address = address;
    step.command = command;
    step.pec = pec;
    step.length = length;
    step.buffer = std::move(buffer);
    return step;
  }
  static Step Notify() {
    Step step;
    step.kind = Kind::Notify;
    return step;
  }
  static Step ConfigRead(std::uint8_t configRegister) {
    Step step;
    step.kind = Kind::ConfigRead;
    step.configRegister = configRegister;
    return step;
  }
};

struct StepResult {
  EFI_STATUS status = EFI_SUCCESS;
  // *Length after the call, or no value where it was NULL.
  std::optional<std::size_t> length;
  // On success, the first min(*Length, 256) bytes of the buffer.
  std::vector<std::uint8_t> data;
  // The dword of a configuration read.
  std::uint32_t configValue = 0;
};

// What the module's start did, as the platform saw it.
struct BootReport {
  std::optional<EFI_STATUS> entryStatus;
  std::vector<std::string> events;
};

class RunObserver {
 public:
  virtual void OnBoot(const BootReport& report) = 0;
  // Returns false to skip the remaining steps where the platform runs them one
  // at a time (the emulator has run them all already).
  virtual bool OnResult(std::size_t index, const Step& step, const StepResult& result) = 0;

 protected:
  ~RunObserver() = default;
};

// The platform could not run the command at all (emulator or image missing,
// the image stopped early, a device file unreadable). main reports it and
// exits with status 3.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Dispatches the module, then runs the steps in order. With tracing on, the
  // platform's trace lines go to the trace stream as they happen. A command
  // whose later steps depend on earlier answers (a masked write, a read that
  // falls back to smaller reads) calls Run again: the simulated platform goes
  // on with the module it started and the state its devices are in; the
  // emulator boots the image anew for each plan, its devices in the state
  // they have at every boot.
  virtual void Run(std::span<const Step> steps, RunObserver& observer) = 0;
  // Simulated time spent, in nanoseconds, in every Run so far (the start
  // included); no value where the platform keeps no simulated clock.
  virtual std::optional<std::uint64_t> ElapsedNanoseconds() const = 0;
  // One line about the platform's clock for --time where there is none.
  virtual std::string TimeNote() const { return {}; }
  // The run is over: the simulated platform saves its devices to the
  // --state file (throwing PlatformError where it cannot); the emulator
  // keeps nothing.
  virtual void Finish() {}
};

// A --state file that cannot be used (not a state file, cut short, written
// for another bus): refused before anything runs, as a bad command line is.
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::unique_ptr<Backend> MakeSimBackend(const Options& options, std::ostream& trace, std::ostream& notes);
std::unique_ptr<Backend> MakeQemuBackend(const Options& options, std::ostream& trace, std::ostream& notes);

}  // namespace smbus::tool

#endif  // SMBUS_TOOLS_BACKEND_H_
