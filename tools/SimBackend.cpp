// The simulated-platform backend: the module's entry is dispatched on a
// simulated PEI foundation, the SMBus PPI is located by its GUID through the
// foundation's LocatePpi as any consumer would, and each step is one call of
// that PPI's Execute against the controller model and its devices.
#include <functional>
#include <memory>

#include "hostlib/Ddr5ExampleSpd.h"
#include "hostlib/EfiNames.h"
#include "hostlib/Printf.h"
#include "include/SmbusGuids.h"
#include "module/SmbusPeim.h"
#include "sim/Ddr5SpdHub.h"
#include "sim/SimPlatform.h"
#include "tools/Backend.h"
#include "tools/Format.h"
#include "tools/StateFile.h"

namespace smbus::tool {

namespace {

using smbus::sim::Ddr5SpdHub;
using smbus::sim::SerialEeprom;
using smbus::sim::SimPlatform;
using smbus::sim::SmbusTarget;
using smbus::sim::SpdPageSelect;
using smbus::sim::TraceEvent;
using smbus::sim::TraceKind;
using smbus::sim::TraceLog;

// Only options given on the command line override the configuration. An absent one leaves the
// default that PlatformConfig carries. The constructor calls this in its initialiser list, so the
// clock and stall settings are fixed before a device is attached.
smbus::sim::PlatformConfig ConfigFrom(const Options& options) {
  smbus::sim::PlatformConfig config;
  if (options.busClockHz) {
    config.busClockHz = *options.busClockHz;
  }
  if (options.stallResolution) {
    config.stallResolution = *options.stallResolution;
  }
  return config;
}

// ---- The devices as a state file holds them -------------------------------
//
// Each kind of device the tool's bus can hold, with the fields that make its
// state: what a later run needs to go on where this one stopped. The page
// selects keep nothing (the page lives in the memories).

constexpr unsigned kStateLockWaitSeconds = 30;

// Copies the view into a vector of its own, so a saved state does not change when the device's
// memory is written later.
std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Snapshots one device. The class found by the cast chain picks the kind and its fields, and
// LoadState reads the same field names back with the same sizes, so a change here needs the
// matching change there. The page count is part of an EEPROM's kind, which makes a 256-byte and a
// 512-byte part at one address count as different buses. A device of no listed class is saved as
// "unknown" without fields.
DeviceState StateOf(std::uint8_t address, smbus::sim::SmbusDevice& device) {
  DeviceState state;
  state.address = address;
  if (auto* eeprom = dynamic_cast<SerialEeprom*>(&device)) {
    state.kind = eeprom->Pages() == 2 ? "spd-eeprom-512" : "spd-eeprom-256";
    state.fields = {{"memory", Bytes(eeprom->Contents())},
                    {"page", {static_cast<std::uint8_t>(eeprom->Page())}},
                    {"pointer", {eeprom->Pointer()}},
                    {"write-protect", {static_cast<std::uint8_t>(eeprom->WriteProtected() ? 1 : 0)}}};
  } else if (auto* hub = dynamic_cast<Ddr5SpdHub*>(&device)) {
    state.kind = "ddr5-spd-hub";
    // All 128 registers are saved by index, and LoadState insists on exactly that many.
    std::vector<std::uint8_t> registers(128);
    for (std::size_t i = 0; i < registers.size(); ++i) {
      registers[i] = hub->Register(static_cast<std::uint8_t>(i));
    }
    state.fields = {{"memory", Bytes(hub->Contents())}, {"registers", registers}, {"pointer", {hub->Pointer()}}};
  } else if (auto* target = dynamic_cast<SmbusTarget*>(&device)) {
    state.kind = "smbus-target";
    std::vector<std::uint8_t> bytes(64);
    std::vector<std::uint8_t> words(64);
    for (std::size_t i = 0; i < 64; ++i) {
      bytes[i] = target->ByteRegister(static_cast<std::uint8_t>(i));
    }
    // Each 16-bit register takes two bytes, low byte first, so 32 words fill the 64 bytes.
    // Register 1 holding 0x1234 gives words[2] = 0x34 and words[3] = 0x12; LoadState joins them in
    // the same order.
    for (std::size_t i = 0; i < 32; ++i) {
      const std::uint16_t word = target->WordRegister(static_cast<std::uint8_t>(i));
      words[2 * i] = static_cast<std::uint8_t>(word);
      words[2 * i + 1] = static_cast<std::uint8_t>(word >> 8);
    }
    state.fields = {{"bytes", bytes}, {"words", words}, {"selected", {target->SelectedRegister()}}};
    // One field per block command, named block-80 to block-9f. Blocks differ in length, so their
    // fields are saved at the length they have and checked on load against a maximum instead of an
    // exact size.
    for (unsigned command = 0x80; command <= 0x9F; ++command) {
      state.fields.push_back(
          {smbus::Printf("block-%02x", command), Bytes(target->Block(static_cast<std::uint8_t>(command)))});
    }
  } else if (dynamic_cast<SpdPageSelect*>(&device) != nullptr) {
    state.kind = "spd-page-select";
  } else {
    state.kind = "unknown";
  }
  return state;
}

// Collects the devices in the order the bus visits them. LoadState compares this list with the
// file's position by position, so that order is part of what makes two buses equal.
BusState StateOf(SimPlatform& platform) {
  BusState state;
  state.platform = "sim";
  platform.Bus().ForEach([&](std::uint8_t address, smbus::sim::SmbusDevice& device) {
    state.devices.push_back(StateOf(address, device));
  });
  return state;
}

// The field a device's state must have, of exactly `size` bytes (or at most
// `size` where `upTo`).
const std::vector<std::uint8_t>& Field(const DeviceState& device, std::string_view name, std::size_t size,
                                       bool upTo = false) {
  // The result refers into `device` itself and is not a copy. Callers that keep it, as LoadState's
  // deferred loads do, must use it while the parsed state is still alive.
  const StateField* field = device.Find(name);
  const std::string where = smbus::Printf("device 0x%02x (", device.address) + device.kind + ")";
  if (field == nullptr) {
    throw StateError(where + " has no field '" + std::string(name) + "'");
  }
  // With `upTo` an empty field passes too. Without it a field one byte short or long is refused,
  // which is what lets LoadState index the bytes without further checks.
  if (upTo ? field->bytes.size() > size : field->bytes.size() != size) {
    throw StateError(where + ": field '" + std::string(name) + "' holds " + std::to_string(field->bytes.size()) +
                     " bytes, not " + (upTo ? "at most " : "") + std::to_string(size));
  }
  return field->bytes;
}

// Reads a one-byte field and refuses a value above `max`. Field has already insisted on a size of
// 1, so index 0 exists. With max 0xFF no value can be too large and only the field's presence and
// size are tested.
std::uint8_t FieldByte(const DeviceState& device, std::string_view name, unsigned max) {
  const std::uint8_t value = Field(device, name, 1)[0];
  if (value > max) {
    throw StateError(smbus::Printf("device 0x%02x (", device.address) + device.kind + "): field '" + std::string(name) +
                     "' is " + HexByte(value) + ", more than " + HexByte(static_cast<std::uint8_t>(max)));
  }
  return value;
}

// The first difference between the bus a file was saved from and the one
// the command line built, in words.
std::string FirstDifference(const BusState& saved, const BusState& built) {
  // Skips the devices both lists share and looks at the first position where they part. The lists
  // must differ: for equal ones both pointers below would be null and the last return would
  // dereference one.
  std::size_t i = 0;
  while (i < saved.devices.size() && i < built.devices.size() && saved.devices[i].address == built.devices[i].address &&
         saved.devices[i].kind == built.devices[i].kind) {
    ++i;
  }
  const DeviceState* mine = i < built.devices.size() ? &built.devices[i] : nullptr;
  const DeviceState* theirs = i < saved.devices.size() ? &saved.devices[i] : nullptr;
  const auto name = [](const DeviceState& d) { return smbus::Printf("0x%02x (", d.address) + d.kind + ")"; };
  if (mine != nullptr && theirs != nullptr && mine->address == theirs->address) {
    return smbus::Printf("0x%02x is ", mine->address) + theirs->kind + " in the file and " + mine->kind +
           " on this command line's bus";
  }
  // Takes both lists as ascending by address, so the lower address at the first difference is the
  // one the other side lacks. With 0x50, 0x52 in the file and 0x50, 0x51 on the bus, position 1
  // compares 0x52 with 0x51, and the message names 0x51 as absent from the file. A list that has
  // run out counts as lacking the other's device.
  if (theirs != nullptr && (mine == nullptr || theirs->address < mine->address)) {
    return "the file has a device at " + name(*theirs) + " that this command line's bus has not";
  }
  return "this command line's bus has a device at " + name(*mine) + " that the file has not";
}

// Checks the whole file against the platform's bus, then loads it: a file
// refused leaves the platform as the command line built it.
void LoadState(SimPlatform& platform, const BusState& saved) {
  if (saved.platform != "sim") {
    throw StateError("it was written by the platform '" + saved.platform +
                     "'; only the simulated platform (sim) keeps a state");
  }
  // Taken for its addresses and kinds alone; the field contents of this snapshot are not compared.
  const BusState built = StateOf(platform);
  // The sizes are compared first, which keeps the loop's index within both lists.
  bool same = built.devices.size() == saved.devices.size();
  for (std::size_t i = 0; same && i < built.devices.size(); ++i) {
    same = built.devices[i].address == saved.devices[i].address && built.devices[i].kind == saved.devices[i].kind;
  }
  if (!same) {
    throw StateError("it was saved from another bus: " + FirstDifference(saved, built) +
                     "; give the --eeprom, --ddr3 and --ddr5 options it was saved with");
  }
  // Every field checked before any device changes.
  std::vector<std::function<void()>> loads;
  for (const auto& device : saved.devices) {
    // The bus has just been matched by address and kind, so a device is found here and its class
    // is the one the saved fields were written for.
    smbus::sim::SmbusDevice* live = platform.Bus().Find(device.address);
    if (auto* eeprom = dynamic_cast<SerialEeprom*>(live)) {
      const auto& memory = Field(device, "memory", eeprom->Contents().size());
      // The highest page number depends on the device: a one-page EEPROM accepts page 0 only, a
      // two-page one 0 or 1.
      const unsigned page = FieldByte(device, "page", eeprom->Pages() - 1);
      const std::uint8_t pointer = FieldByte(device, "pointer", 0xFF);
      const bool protect = FieldByte(device, "write-protect", 1) != 0;
      // The lambda holds the memory by reference into `saved` and the scalars by value. That works
      // because the loads run before this function returns, while `saved` is still alive.
      loads.push_back([=, &memory] {
        eeprom->Load(memory);
        eeprom->SetPage(page);
        eeprom->SetPointer(pointer);
        eeprom->SetWriteProtected(protect);
      });
    } else if (auto* hub = dynamic_cast<Ddr5SpdHub*>(live)) {
      const auto& memory = Field(device, "memory", Ddr5SpdHub::kMemoryBytes);
      const auto& registers = Field(device, "registers", 128);
      // Registers 0 and 1 must equal the hub's fixed device type, and the legacy configuration
      // register may have no bits outside the page mask. The load below writes all 128 registers
      // back, so this check is what keeps a file from giving the hub another identity.
      if (registers[0] != Ddr5SpdHub::kDeviceTypeMsb || registers[1] != Ddr5SpdHub::kDeviceTypeLsb ||
          (registers[Ddr5SpdHub::kLegacyConfig] & ~Ddr5SpdHub::kPageMask) != 0) {
        throw StateError(
            smbus::Printf("device 0x%02x (ddr5-spd-hub): registers MR0, MR1 or MR11 hold what the hub "
                          "cannot (0x%02x 0x%02x, MR11 0x%02x)",
                          device.address, registers[0], registers[1], registers[Ddr5SpdHub::kLegacyConfig]));
      }
      const std::uint8_t pointer = FieldByte(device, "pointer", 0xFF);
      loads.push_back([=, &memory, &registers] {
        hub->Load(memory);
        for (std::size_t i = 0; i < registers.size(); ++i) {
          hub->SetRegister(static_cast<std::uint8_t>(i), registers[i]);
        }
        hub->SetPointer(pointer);
      });
    } else if (auto* target = dynamic_cast<SmbusTarget*>(live)) {
      const auto& bytes = Field(device, "bytes", 64);
      const auto& words = Field(device, "words", 64);
      const std::uint8_t selected = FieldByte(device, "selected", 0x3F);
      // Pointers into `saved` avoid copying 32 blocks; the vector of pointers itself is copied
      // into the lambda. Its index i stands for command 0x80 + i, so the order of this loop
      // matters to the load.
      std::vector<const std::vector<std::uint8_t>*> blocks;
      for (unsigned command = 0x80; command <= 0x9F; ++command) {
        blocks.push_back(&Field(device, smbus::Printf("block-%02x", command), SmbusTarget::kBlockCapacity, true));
      }
      loads.push_back([=, &bytes, &words] {
        for (std::size_t i = 0; i < 64; ++i) {
          target->SetByteRegister(static_cast<std::uint8_t>(i), bytes[i]);
        }
        for (std::size_t i = 0; i < 32; ++i) {
          target->SetWordRegister(static_cast<std::uint8_t>(i),
                                  static_cast<std::uint16_t>(words[2 * i] | (words[2 * i + 1] << 8)));
        }
        target->SetSelectedRegister(selected);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
          target->SetBlock(static_cast<std::uint8_t>(0x80 + i), *blocks[i]);
        }
      });
    }
    // The page selects keep nothing.
  }
  // Up to here no device has been changed and every refusal has been thrown, so the loads are
  // applied together or not at all.
  for (const auto& load : loads) {
    load();
  }
}

// The time stamp the platform's trace lines carry, for the tool's own lines.
std::string Stamp(std::uint64_t micros) {
  // Pads the number to ten columns so that successive lines align. The cast matches %llu whatever
  // type std::uint64_t is on the host.
  return smbus::Printf("[%10llu us] ", static_cast<unsigned long long>(micros));
}

// Lives for one invocation: the constructor builds the bus and loads a saved state, Run carries
// out steps and may be called again, and Finish writes the state back. The module is started by
// the first Run and not by the constructor, so a refused state file ends the tool before any
// module code has run. Platform, devices and located PPI are shared by later Runs.
class SimBackend final : public Backend {
 public:
  // The options were checked while parsing: the EEPROM images are read and
  // within their devices' size, the faults are plans.
  SimBackend(const Options& options, std::ostream& trace, std::ostream& notes)
      : options_(options), trace_(trace), notes_(notes), platform_(ConfigFrom(options)) {
    // The order is needed: EEPROMs and hubs are attached first, because OpenState compares the
    // saved devices with the bus as it stands and loads into those objects. A device attached
    // afterwards would escape that comparison.
    for (const auto& eeprom : options.eeproms) {
      LoadEeprom(eeprom);
    }
    for (const std::uint8_t address : options.ddr5Hubs) {
      // Each hub starts with the same built-in example contents; a state file, loaded next,
      // overwrites them.
      const auto image = smbus::Ddr5ExampleSpdImage();
      platform_.Bus().Attach(address, std::make_unique<Ddr5SpdHub>()).Load(image);
    }
    if (!options.stateFile.empty()) {
      OpenState(options.stateFile);
    }
  }

  // Saves the devices where --state names a file; the lock is held until
  // the backend goes.
  void Finish() override {
    if (options_.stateFile.empty()) {
      return;
    }
    // SaveStateFile returns a reason on failure and nothing on success. The devices are read at
    // this moment, so the file holds the result of all Runs so far.
    if (const auto why = SaveStateFile(options_.stateFile, FormatStateFile(StateOf(platform_)))) {
      throw PlatformError("--state: " + *why);
    }
  }

  void Run(std::span<const Step> steps, RunObserver& observer) override {
    // Read before Start, so the first Run's time includes the module's start as well as the steps.
    const std::uint64_t started = platform_.Now();
    TraceLog& log = platform_.Trace();
    if (options_.trace) {
      // Set before Start so that the events of the module's dispatch are traced too. It captures
      // this object, and the end of Run removes it again.
      log.SetListener([this](const TraceEvent& event) { trace_ << TraceLog::Format(event) << "\n"; });
    }
    if (ppi_ == nullptr) {
      Start(observer);
    }
    for (std::size_t index = 0; index < steps.size(); ++index) {
      const StepResult result = RunStep(ppi_, steps[index]);
      // The observer decides after each step whether to go on. When it returns false the steps
      // left are not run, but the time used so far is still counted below.
      if (!observer.OnResult(index, steps[index], result)) {
        break;
      }
    }
    // The platform's clock counts microseconds and the result is in nanoseconds, summed over Runs:
    // one of 120 us and one of 80 us give 200,000.
    elapsed_ = elapsed_.value_or(0) + (platform_.Now() - started) * 1000;
    log.SetListener(nullptr);
  }

  // Empty until a Run has come to its end; a Run of no steps also sets it.
  std::optional<std::uint64_t> ElapsedNanoseconds() const override { return elapsed_; }
  std::string TimeNote() const override { return "time: nothing ran on the simulated bus"; }

 private:
  // The platform's start, once: the faults armed, the platform PPIs, then
  // the module as the foundation dispatches it, and its PPI located.
  void Start(RunObserver& observer) {
    TraceLog& log = platform_.Trace();
    // The faults are in place before the module is dispatched, so they can also meet transactions
    // made by its entry.
    for (const auto& fault : options_.faults) {
      platform_.Controller().InjectFault(fault);
    }

    // Between the dispatch and the locate: permanent memory when asked for,
    // then the boot report.
    const auto boot = [&](const SimPlatform::ModuleStart& dispatched) {
      if (options_.afterMemory) {
        TraceLine("install permanent memory");
        const EFI_STATUS installed = platform_.InstallPermanentMemory();
        if (installed != EFI_SUCCESS) {
          throw PlatformError("installing permanent memory failed: " + smbus::StatusName(installed));
        }
      }
      BootReport report;
      report.entryStatus = dispatched.entry;
      // The events are taken from the point of dispatch on, and after the optional memory
      // installation above, so the report covers both. They are formatted into strings here
      // because the log is emptied right after.
      for (const auto& event : log.EventsSince(dispatched.dispatchedFrom)) {
        report.events.push_back(TraceLog::Format(event));
      }
      observer.OnBoot(report);
      // Past the start only the live listener needs the events.
      log.Clear();
      log.SetLimit(0);
    };
    const SimPlatform::ModuleStart start = platform_.StartModule(_ModuleEntryPoint, boot);
    ppi_ = start.ppi;
    // The boot report has already gone to the observer through `boot`, so the user sees what the
    // entry did even when this throws.
    if (start.located != EFI_SUCCESS || ppi_ == nullptr) {
      throw PlatformError("the module installed no SMBus PPI (the entry returned " + smbus::StatusName(start.entry) +
                          ", LocatePpi " + smbus::StatusName(start.located) + ")");
    }
  }

  // Takes the file's lock, then loads what it holds; a file that does not
  // exist yet is a fresh bus, saved at the end.
  void OpenState(const std::string& file) {
    std::string error;
    // The lock is taken before the file is read and kept in a member, so it spans the read, the
    // commands and the save. Releasing it after loading would let another run save in between and
    // have its changes overwritten by Finish.
    lock_ = std::make_unique<StateLock>(file, kStateLockWaitSeconds, &error);
    if (!lock_->Held()) {
      throw StateError("--state: " + error);
    }
    auto contents = ReadStateFile(file);
    if (auto* why = std::get_if<std::string>(&contents)) {
      throw StateError("--state: " + *why);
    }
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&contents);
    // Neither a reason nor contents: the file does not exist.
    if (bytes == nullptr) {
      return;
    }
    // The view refers to the bytes inside `contents`, which stays alive through the parse.
    const auto parsed = ParseStateFile(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (const auto* why = std::get_if<std::string>(&parsed)) {
      throw StateError("--state: " + file + ": " + *why);
    }
    try {
      LoadState(platform_, std::get<BusState>(parsed));
    } catch (const StateError& refused) {
      throw StateError("--state: " + file + ": " + refused.what());
    }
  }

  void LoadEeprom(const EepromImage& eeprom) {
    constexpr std::size_t kPage = 256;
    auto* existing = platform_.Bus().FindAs<smbus::sim::SerialEeprom>(eeprom.address);
    // A device already at the address is reused only if it is an EEPROM large enough for the image
    // and one page was not asked for. Otherwise a new one is attached, with two pages for an image
    // above 256 bytes. A 512-byte image meeting a 256-byte part thus gets a two-page device, and a
    // 256-byte image leaves a two-page part in place unless onePage is set.
    if (eeprom.onePage || existing == nullptr || existing->Contents().size() < eeprom.bytes.size()) {
      existing = &platform_.Bus().Attach(
          eeprom.address, std::make_unique<smbus::sim::SerialEeprom>(eeprom.bytes.size() > kPage ? 2u : 1u));
    }
    existing->Load(eeprom.bytes);
  }

  StepResult RunStep(EFI_PEI_SMBUS_PPI* ppi, const Step& step) {
    StepResult result;
    // Fetched for each step instead of being kept, since an earlier step may have installed
    // permanent memory and PEI may move its services table then.
    EFI_PEI_SERVICES** services = platform_.CurrentServices();
    switch (step.kind) {
      case Step::Kind::Notify:
        TraceLine("install permanent memory");
        result.status = platform_.InstallPermanentMemory();
        return result;
      case Step::Kind::ConfigRead: {
        EFI_PEI_PCI_CFG2_PPI* pci = platform_.PciCfg();
        UINT32 value = 0;
        // The register number is joined to the controller's PCI address by OR, which relies on the
        // address having its register bits clear. `value` starts at 0, so a read that fails
        // without storing anything reports 0.
        result.status = pci->Read(services, pci, EfiPeiPciCfgWidthUint32,
                                  platform_.Policy().PciAddress | step.configRegister, &value);
        result.configValue = value;
        return result;
      }
      case Step::Kind::Execute: break;
    }
    // The step's data goes into a zero-filled buffer of fixed size, and data beyond that size is
    // cut off. Bytes the step did not supply therefore reach the module as 0.
    std::array<std::uint8_t, kStepBufferSize> buffer{};
    std::copy_n(step.buffer.begin(), std::min(step.buffer.size(), buffer.size()), buffer.begin());
    UINTN length = step.length.value_or(0);
    if (options_.trace) {
      // The temporary string behind c_str() lives until the whole call has finished, so Printf can
      // still read it.
      TraceLine(smbus::Printf("Execute(0x%02x, 0x%02x, %s, PEC %s, Length %s)", step.address, step.command,
                              OperationName(step.operation), step.pec ? "on" : "off",
                              step.length ? std::to_string(*step.length).c_str() : "NULL"));
    }
    const std::size_t resetsBefore = platform_.Resets().size();
    // A step without a length passes NULL for both Length and Buffer, which is how a caller of the
    // PPI leaves them out. With one, the module may change `length`, and the changed value is what
    // the result carries.
    result.status = ppi->Execute(services, ppi, step.address, step.command, step.operation, step.pec ? TRUE : FALSE,
                                 step.length ? &length : nullptr, step.length ? buffer.data() : nullptr);
    if (step.length) {
      result.length = length;
    }
    // The length is reported on failure as well, since an EFI call may return the size it needs,
    // but data is taken only on success. The copy is bounded by the buffer in case the returned
    // length is larger.
    if (result.status == EFI_SUCCESS && step.length) {
      result.data.assign(buffer.begin(), buffer.begin() + std::min<std::size_t>(length, buffer.size()));
    }
    if (options_.trace) {
      TraceLine("Execute returned " + smbus::StatusName(result.status) +
                (step.length ? ", Length " + std::to_string(length) : std::string()));
    }
    // A growing count of resets is how a ResetSystem call shows, because the call does not end the
    // simulation. The note goes out whether or not tracing is on.
    if (platform_.Resets().size() > resetsBefore) {
      notes_ << "smbusctl: the module called ResetSystem after " << platform_.Controller().TransactionCount()
             << " controller transactions; the simulated platform keeps running\n";
    }
    return result;
  }

  // Uses the platform's own clock for the stamp, so the tool's lines fall into sequence with the
  // bus events the listener writes to the same stream.
  void TraceLine(const std::string& text) {
    if (options_.trace) {
      trace_ << Stamp(platform_.Now()) << "tool " << text << "\n";
    }
  }

  // Held by reference, as are both streams: the caller must keep all three alive as long as the
  // backend.
  const Options& options_;
  std::ostream& trace_;
  std::ostream& notes_;
  SimPlatform platform_;
  EFI_PEI_SMBUS_PPI* ppi_ = nullptr;
  std::optional<std::uint64_t> elapsed_;
  // Null without --state. Destroying the backend gives up the lock.
  std::unique_ptr<StateLock> lock_;
};

}  // namespace

std::unique_ptr<Backend> MakeSimBackend(const Options& options, std::ostream& trace, std::ostream& notes) {
  return std::make_unique<SimBackend>(options, trace, notes);
}

}  // namespace smbus::tool
