// The simulated-platform backend: the module's entry is dispatched on a
// simulated PEI foundation, the SMBus PPI is located by its GUID through the
// foundation's LocatePpi as any consumer would, and each step is one call of
// that PPI's Execute against the controller model and its devices.
#include "hostlib/EfiNames.h"
#include "hostlib/Printf.h"
#include "include/SmbusGuids.h"
#include "module/SmbusPeim.h"
#include "sim/SimPlatform.h"
#include "tools/Backend.h"
#include "tools/Format.h"

namespace smbus::tool {

namespace {

using smbus::sim::SimPlatform;
using smbus::sim::TraceEvent;
using smbus::sim::TraceKind;
using smbus::sim::TraceLog;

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

// The time stamp the platform's trace lines carry, for the tool's own lines.
std::string Stamp(std::uint64_t micros) {
  return smbus::Printf("[%10llu us] ", static_cast<unsigned long long>(micros));
}

class SimBackend final : public Backend {
 public:
  // The options were checked while parsing: the EEPROM images are read and
  // within their devices' size, the faults are plans.
  SimBackend(const Options& options, std::ostream& trace, std::ostream& notes)
      : options_(options), trace_(trace), notes_(notes), platform_(ConfigFrom(options)) {
    for (const auto& eeprom : options.eeproms) {
      LoadEeprom(eeprom);
    }
  }

  void Run(std::span<const Step> steps, RunObserver& observer) override {
    const std::uint64_t started = platform_.Now();
    TraceLog& log = platform_.Trace();
    if (options_.trace) {
      log.SetListener([this](const TraceEvent& event) { trace_ << TraceLog::Format(event) << "\n"; });
    }
    if (ppi_ == nullptr) {
      Start(observer);
    }
    for (std::size_t index = 0; index < steps.size(); ++index) {
      const StepResult result = RunStep(ppi_, steps[index]);
      if (!observer.OnResult(index, steps[index], result)) {
        break;
      }
    }
    elapsed_ = elapsed_.value_or(0) + (platform_.Now() - started) * 1000;
    log.SetListener(nullptr);
  }

  std::optional<std::uint64_t> ElapsedNanoseconds() const override { return elapsed_; }
  std::string TimeNote() const override { return "time: nothing ran on the simulated bus"; }

 private:
  // The platform's start, once: the faults armed, the platform PPIs, then
  // the module as the foundation dispatches it, and its PPI located.
  void Start(RunObserver& observer) {
    TraceLog& log = platform_.Trace();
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
    if (start.located != EFI_SUCCESS || ppi_ == nullptr) {
      throw PlatformError("the module installed no SMBus PPI (the entry returned " + smbus::StatusName(start.entry) +
                          ", LocatePpi " + smbus::StatusName(start.located) + ")");
    }
  }

  void LoadEeprom(const EepromImage& eeprom) {
    constexpr std::size_t kPage = 256;
    auto* existing = platform_.Bus().FindAs<smbus::sim::SerialEeprom>(eeprom.address);
    if (eeprom.onePage || existing == nullptr || existing->Contents().size() < eeprom.bytes.size()) {
      existing = &platform_.Bus().Attach(
          eeprom.address, std::make_unique<smbus::sim::SerialEeprom>(eeprom.bytes.size() > kPage ? 2u : 1u));
    }
    existing->Load(eeprom.bytes);
  }

  StepResult RunStep(EFI_PEI_SMBUS_PPI* ppi, const Step& step) {
    StepResult result;
    EFI_PEI_SERVICES** services = platform_.CurrentServices();
    switch (step.kind) {
      case Step::Kind::Notify:
        TraceLine("install permanent memory");
        result.status = platform_.InstallPermanentMemory();
        return result;
      case Step::Kind::ConfigRead: {
        EFI_PEI_PCI_CFG2_PPI* pci = platform_.PciCfg();
        UINT32 value = 0;
        result.status = pci->Read(services, pci, EfiPeiPciCfgWidthUint32,
                                  platform_.Policy().PciAddress | step.configRegister, &value);
        result.configValue = value;
        return result;
      }
      case Step::Kind::Execute: break;
    }
    std::array<std::uint8_t, kStepBufferSize> buffer{};
    std::copy_n(step.buffer.begin(), std::min(step.buffer.size(), buffer.size()), buffer.begin());
    UINTN length = step.length.value_or(0);
    if (options_.trace) {
      TraceLine(smbus::Printf("Execute(0x%02x, 0x%02x, %s, PEC %s, Length %s)", step.address, step.command,
                              OperationName(step.operation), step.pec ? "on" : "off",
                              step.length ? std::to_string(*step.length).c_str() : "NULL"));
    }
    const std::size_t resetsBefore = platform_.Resets().size();
    result.status = ppi->Execute(services, ppi, step.address, step.command, step.operation, step.pec ? TRUE : FALSE,
                                 step.length ? &length : nullptr, step.length ? buffer.data() : nullptr);
    if (step.length) {
      result.length = length;
    }
    if (result.status == EFI_SUCCESS && step.length) {
      result.data.assign(buffer.begin(), buffer.begin() + std::min<std::size_t>(length, buffer.size()));
    }
    if (options_.trace) {
      TraceLine("Execute returned " + smbus::StatusName(result.status) +
                (step.length ? ", Length " + std::to_string(length) : std::string()));
    }
    if (platform_.Resets().size() > resetsBefore) {
      notes_ << "smbusctl: the module called ResetSystem after " << platform_.Controller().TransactionCount()
             << " controller transactions; the simulated platform keeps running\n";
    }
    return result;
  }

  void TraceLine(const std::string& text) {
    if (options_.trace) {
      trace_ << Stamp(platform_.Now()) << "tool " << text << "\n";
    }
  }

  const Options& options_;
  std::ostream& trace_;
  std::ostream& notes_;
  SimPlatform platform_;
  EFI_PEI_SMBUS_PPI* ppi_ = nullptr;
  std::optional<std::uint64_t> elapsed_;
};

}  // namespace

std::unique_ptr<Backend> MakeSimBackend(const Options& options, std::ostream& trace, std::ostream& notes) {
  return std::make_unique<SimBackend>(options, trace, notes);
}

}  // namespace smbus::tool
