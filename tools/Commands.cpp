// The commands of smbusctl over a backend. Every SMBus access is one Step of
// the plan, which the backend turns into one call of the module's Execute.
#include "Commands.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>

#include "Format.h"
#include "SpdDecode.h"

namespace smbusctl {

namespace {

// SPD page-select addresses: a write to 0x36 selects page 0 of every DDR4
// SPD EEPROM on the bus, a write to 0x37 page 1.
constexpr std::uint8_t kSelectPage0 = 0x36;
constexpr std::uint8_t kSelectPage1 = 0x37;

bool IsEepromAddress(std::uint8_t address) { return address >= 0x50 && address <= 0x57; }
bool IsPageSelect(std::uint8_t address) { return address == kSelectPage0 || address == kSelectPage1; }

// An observer built from two lambdas; the boot report is checked here for
// every command but boot, which prints it.
class Observer final : public RunObserver {
 public:
  using BootFn = std::function<void(const BootReport&)>;
  using ResultFn = std::function<bool(std::size_t, const Step&, const StepResult&)>;
  Observer(BootFn onBoot, ResultFn onResult) : onBoot_(std::move(onBoot)), onResult_(std::move(onResult)) {}
  void OnBoot(const BootReport& report) override {
    if (onBoot_) {
      onBoot_(report);
    }
  }
  bool OnResult(std::size_t index, const Step& step, const StepResult& result) override {
    return onResult_(index, step, result);
  }

 private:
  BootFn onBoot_;
  ResultFn onResult_;
};

// Failed transactions by status, for the lines after a table.
class FailureTally {
 public:
  void Add(EFI_STATUS status, std::uint16_t where) {
    Entry& entry = byStatus_.try_emplace(status, Entry{0, where}).first->second;
    ++entry.count;
  }
  bool Empty() const { return byStatus_.empty(); }
  // "dump: 256 reads failed with EFI_DEVICE_ERROR (first at register 0x00)"
  void Report(std::ostream& err, std::string_view command, std::string_view noun, std::string_view place,
              int digits) const {
    for (const auto& [status, entry] : byStatus_) {
      err << "smbusctl: " << command << ": " << entry.count << " " << noun << (entry.count == 1 ? "" : "s")
          << " failed with " << StatusName(status) << " (first at " << place << " "
          << Printf("0x%0*x", digits, entry.first) << ")\n";
    }
  }

 private:
  struct Entry {
    unsigned count;
    std::uint16_t first;
  };
  std::map<EFI_STATUS, Entry> byStatus_;
};

std::string ModeName(Mode mode) {
  switch (mode) {
    case Mode::Byte: return "byte";
    case Mode::ByteData: return "byte data";
    case Mode::WordData: return "word data";
    case Mode::Block: return "block";
  }
  return "";
}

std::vector<std::uint8_t> WordBytes(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)};
}

std::uint16_t WordOf(const StepResult& result) {
  return static_cast<std::uint16_t>(result.data.at(0) | (result.data.at(1) << 8));
}

int RunDetect(const Invocation& inv, Backend& backend, std::ostream& out, std::ostream& err) {
  std::vector<Step> steps;
  for (unsigned address = inv.first; address <= inv.last; ++address) {
    const bool read = inv.probe == ProbeMode::Read ||
                      (inv.probe == ProbeMode::Auto &&
                       ((address >= 0x30 && address <= 0x37) || (address >= 0x50 && address <= 0x5F)));
    steps.push_back(read ? Step::Execute(EfiSmbusReceiveByte, static_cast<std::uint8_t>(address), 0, false, 1)
                         : Step::Execute(EfiSmbusQuickWrite, static_cast<std::uint8_t>(address), 0, false,
                                         std::nullopt));
  }
  std::array<std::optional<bool>, 128> answered{};
  unsigned nextRow = 0;
  FailureTally failures;
  // A row is printed once its last probed address has its answer.
  auto flushRows = [&](int done) {
    while (nextRow < 128) {
      const int rowFirst = static_cast<int>(std::max(nextRow, unsigned{inv.first}));
      const int rowLast = static_cast<int>(std::min(nextRow + 15, unsigned{inv.last}));
      if (rowFirst <= rowLast && done < rowLast) {
        break;
      }
      out << DetectRow(static_cast<std::uint8_t>(nextRow),
                       std::span<const std::optional<bool>, 16>(answered.data() + nextRow, 16));
      nextRow += 16;
    }
  };
  out << DetectHeader();
  flushRows(-1);
  Observer observer(nullptr, [&](std::size_t, const Step& step, const StepResult& result) {
    answered[step.address] = result.status == EFI_SUCCESS;
    if (result.status != EFI_SUCCESS && result.status != EFI_DEVICE_ERROR) {
      failures.Add(result.status, step.address);
    }
    flushRows(step.address);
    return true;
  });
  backend.Run(steps, observer);
  flushRows(0x7F);
  failures.Report(err, "detect", "probe", "address", 2);
  return failures.Empty() ? kExitSuccess : kExitTransactionFailed;
}

// Runs a plan whose steps must all succeed and returns the result of the
// last; on a failure names the status and which step failed.
std::optional<StepResult> RunAll(Backend& backend, const std::vector<Step>& steps, std::ostream& err,
                                 std::string_view command, const std::vector<std::string>& what) {
  std::optional<StepResult> last;
  bool failed = false;
  Observer observer(nullptr, [&](std::size_t index, const Step&, const StepResult& result) {
    if (result.status != EFI_SUCCESS) {
      err << "smbusctl: " << command << ": " << what.at(index) << " failed: " << StatusName(result.status);
      // A block longer than the buffer: *Length holds the device's count.
      if (result.status == EFI_BUFFER_TOO_SMALL && result.length) {
        err << " (the device's count is " << *result.length << ")";
      }
      err << "\n";
      failed = true;
      return false;
    }
    last = result;
    return true;
  });
  backend.Run(steps, observer);
  if (failed) {
    return std::nullopt;
  }
  return last;
}

int RunGet(const Invocation& inv, Backend& backend, std::ostream& out, std::ostream& err) {
  std::vector<Step> steps;
  std::vector<std::string> what;
  const std::uint8_t cmd = inv.dataAddress.value_or(0);
  switch (inv.mode) {
    case Mode::Byte:
      if (inv.dataAddress) {
        steps.push_back(Step::Execute(EfiSmbusSendByte, inv.address, 0, inv.pec, 1, {cmd}));
        what.push_back("write of the command byte");
      }
      steps.push_back(Step::Execute(EfiSmbusReceiveByte, inv.address, 0, inv.pec, 1));
      break;
    case Mode::ByteData: steps.push_back(Step::Execute(EfiSmbusReadByte, inv.address, cmd, inv.pec, 1)); break;
    case Mode::WordData: steps.push_back(Step::Execute(EfiSmbusReadWord, inv.address, cmd, inv.pec, 2)); break;
    case Mode::Block: steps.push_back(Step::Execute(EfiSmbusReadBlock, inv.address, cmd, inv.pec, 32)); break;
  }
  what.push_back("read");
  const auto result = RunAll(backend, steps, err, "get", what);
  if (!result) {
    return kExitTransactionFailed;
  }
  switch (inv.mode) {
    case Mode::Byte:
    case Mode::ByteData: out << HexByte(result->data.at(0)) << "\n"; break;
    case Mode::WordData: out << HexWord(WordOf(*result)) << "\n"; break;
    case Mode::Block: {
      std::string line;
      for (std::uint8_t byte : result->data) {
        line += (line.empty() ? "" : " ") + HexByte(byte);
      }
      out << line << "\n";
      break;
    }
  }
  return kExitSuccess;
}

int RunSet(const Invocation& inv, Backend& backend, std::ostream& out, std::ostream& err) {
  const std::uint8_t cmd = inv.dataAddress.value_or(0);
  Step step;
  switch (inv.mode) {
    case Mode::Byte: step = Step::Execute(EfiSmbusSendByte, inv.address, 0, inv.pec, 1, {cmd}); break;
    case Mode::ByteData:
      step = Step::Execute(EfiSmbusWriteByte, inv.address, cmd, inv.pec, 1,
                           {static_cast<std::uint8_t>(inv.values.at(0))});
      break;
    case Mode::WordData:
      step = Step::Execute(EfiSmbusWriteWord, inv.address, cmd, inv.pec, 2, WordBytes(inv.values.at(0)));
      break;
    case Mode::Block: {
      std::vector<std::uint8_t> bytes(inv.values.begin(), inv.values.end());
      step = Step::Execute(EfiSmbusWriteBlock, inv.address, cmd, inv.pec, bytes.size(), bytes);
      break;
    }
  }
  if (!inv.readBack) {
    return RunAll(backend, {step}, err, "set", {"write"}) ? kExitSuccess : kExitTransactionFailed;
  }
  // -r: the same register read back in the same mode.
  Step readBack;
  switch (inv.mode) {
    case Mode::WordData: readBack = Step::Execute(EfiSmbusReadWord, inv.address, cmd, inv.pec, 2); break;
    case Mode::Block: readBack = Step::Execute(EfiSmbusReadBlock, inv.address, cmd, inv.pec, 32); break;
    default: readBack = Step::Execute(EfiSmbusReadByte, inv.address, cmd, inv.pec, 1); break;
  }
  const auto result = RunAll(backend, {step, readBack}, err, "set", {"write", "read back"});
  if (!result) {
    return kExitTransactionFailed;
  }
  const std::vector<std::uint8_t>& written = step.buffer;
  const bool matched = inv.mode == Mode::Block ? result->data == written
                                               : std::equal(written.begin(), written.end(), result->data.begin());
  auto text = [&](const std::vector<std::uint8_t>& bytes) {
    if (inv.mode == Mode::WordData) {
      return HexWord(static_cast<std::uint16_t>(bytes.at(0) | (bytes.at(1) << 8)));
    }
    std::string line;
    for (std::uint8_t byte : bytes) {
      line += (line.empty() ? "" : " ") + HexByte(byte);
    }
    return line;
  };
  if (matched) {
    out << "Value " << text(written) << " written, readback matched\n";
    return kExitSuccess;
  }
  out << "Warning - data mismatch - wrote " << text(written) << ", read back " << text(result->data) << "\n";
  return kExitTransactionFailed;
}

int RunCall(const Invocation& inv, Backend& backend, std::ostream& out, std::ostream& err) {
  const auto result = RunAll(
      backend, {Step::Execute(EfiSmbusProcessCall, inv.address, *inv.dataAddress, inv.pec, 2, WordBytes(inv.values.at(0)))},
      err, "call", {"process call"});
  if (!result) {
    return kExitTransactionFailed;
  }
  out << HexWord(WordOf(*result)) << "\n";
  return kExitSuccess;
}

int RunDump(const Invocation& inv, Backend& backend, std::ostream& out, std::ostream& err) {
  if (!inv.modeGiven) {
    err << "No mode given (using byte-data access)\n";
  }
  std::vector<Step> steps;
  if (inv.mode == Mode::Byte) {
    steps.push_back(Step::Execute(EfiSmbusSendByte, inv.address, 0, inv.pec, 1, {0x00}));
  }
  for (unsigned reg = 0; reg < 256; ++reg) {
    const auto r = static_cast<std::uint8_t>(reg);
    switch (inv.mode) {
      case Mode::Byte: steps.push_back(Step::Execute(EfiSmbusReceiveByte, inv.address, 0, inv.pec, 1)); break;
      case Mode::WordData: steps.push_back(Step::Execute(EfiSmbusReadWord, inv.address, r, inv.pec, 2)); break;
      default: steps.push_back(Step::Execute(EfiSmbusReadByte, inv.address, r, inv.pec, 1)); break;
    }
  }
  const std::size_t first = inv.mode == Mode::Byte ? 1 : 0;
  std::array<std::optional<std::uint8_t>, 256> bytes{};
  std::array<std::optional<std::uint16_t>, 256> words{};
  FailureTally failures;
  bool counterSet = true;
  out << (inv.mode == Mode::WordData ? DumpWordHeader() : DumpByteHeader());
  Observer observer(nullptr, [&](std::size_t index, const Step&, const StepResult& result) {
    if (index < first) {
      if (result.status != EFI_SUCCESS) {
        err << "smbusctl: dump: write of command 0x00 failed: " << StatusName(result.status) << "\n";
        counterSet = false;
        return false;
      }
      return true;
    }
    const std::size_t reg = index - first;
    if (result.status != EFI_SUCCESS) {
      failures.Add(result.status, static_cast<std::uint16_t>(reg));
    } else if (inv.mode == Mode::WordData) {
      words[reg] = WordOf(result);
    } else {
      bytes[reg] = result.data.at(0);
    }
    if (inv.mode == Mode::WordData && reg % 8 == 7) {
      out << DumpWordRow(static_cast<std::uint8_t>(reg - 7),
                         std::span<const std::optional<std::uint16_t>, 8>(words.data() + reg - 7, 8));
    } else if (inv.mode != Mode::WordData && reg % 16 == 15) {
      out << DumpByteRow(static_cast<std::uint8_t>(reg - 15),
                         std::span<const std::optional<std::uint8_t>, 16>(bytes.data() + reg - 15, 16));
    }
    return true;
  });
  backend.Run(steps, observer);
  if (!counterSet) {
    return kExitTransactionFailed;
  }
  failures.Report(err, "dump", "read", "register", 2);
  return failures.Empty() ? kExitSuccess : kExitTransactionFailed;
}

// page1: whether the page holding the manufacturing data was read.
void PrintSpdReport(std::ostream& out, const SpdReport& report, bool page1) {
  out << "  memory type:   " << report.memoryType << "\n";
  if (!report.ddr4) {
    out << "  (not a DDR4 module; the other fields are not decoded)\n";
    return;
  }
  out << "  module type:   " << report.moduleType << "\n";
  out << "  capacity:      " << (report.capacityMiB ? FormatCapacity(*report.capacityMiB) + " (" : "unknown (")
      << report.organization << ")\n";
  out << "  speed grade:   " << report.speedGrade;
  if (report.tckPicoseconds != 0) {
    out << Printf(" (tCKmin %u.%03u ns)", report.tckPicoseconds / 1000, report.tckPicoseconds % 1000);
  }
  out << "\n";
  if (page1) {
    out << "  manufacturer:  "
        << Printf("0x%02x%02x (bank %u, code 0x%02x)%s", report.manufacturerBank, report.manufacturerCode,
                  (report.manufacturerBank & 0x7F) + 1u, report.manufacturerCode,
                  report.ManufacturerParityOk() ? "" : ", parity error")
        << "\n";
    out << "  part number:   " << report.partNumber << "\n";
  } else {
    out << "  manufacturer:  (in page 1, not read)\n";
    out << "  part number:   (in page 1, not read)\n";
  }
  auto crcText = [](const char* name, const SpdCrcCheck& check) {
    if (check.Matches()) {
      return Printf("%s 0x%04x", name, check.stored);
    }
    return Printf("%s stored 0x%04x computed 0x%04x", name, check.stored, check.computed);
  };
  out << "  CRC:           " << (report.CrcMatches() ? "match (" : "MISMATCH (") << crcText("base", report.baseCrc)
      << ", " << crcText("module", report.moduleCrc) << ")\n";
}

int RunSpd(const Invocation& inv, Backend& backend, std::ostream& out, std::ostream& err) {
  // Per slot: select page 0, read its 256 bytes, select page 1, read those;
  // page 0 is selected again at the end, as memory initialisation leaves it.
  // Where no page-select address answers, the memories are of the one-page
  // kind: page 0 is what they hold, and the page-1 reads are discarded.
  struct Slot {
    std::uint8_t address;
    std::size_t firstStep;
    std::array<std::uint8_t, kSpdImageSize> image{};
    std::array<std::optional<EFI_STATUS>, 2> select{};
    std::optional<std::pair<std::string, EFI_STATUS>> failure;
  };
  std::vector<Slot> slots;
  std::vector<Step> steps;
  for (std::uint8_t address : inv.spdAddresses) {
    slots.push_back({address, steps.size(), {}, {}, std::nullopt});
    for (std::uint8_t page : {kSelectPage0, kSelectPage1}) {
      steps.push_back(Step::Execute(EfiSmbusSendByte, page, 0, false, 1, {0x00}));
      for (unsigned offset = 0; offset < 256; ++offset) {
        steps.push_back(Step::Execute(EfiSmbusReadByte, address, static_cast<std::uint8_t>(offset), false, 1));
      }
    }
  }
  const std::size_t stepsPerSlot = std::size_t{2} * 257;
  steps.push_back(Step::Execute(EfiSmbusSendByte, kSelectPage0, 0, false, 1, {0x00}));

  int status = kExitSuccess;
  bool pagesSwitched = false;
  auto finishSlot = [&](const Slot& slot) {
    out << "slot " << (slot.address - 0x50) << " (SPD EEPROM at " << HexByte(slot.address) << "):\n";
    if (slot.failure) {
      out << "  no report: " << slot.failure->first << " failed with " << StatusName(slot.failure->second) << "\n";
      err << "smbusctl: spd: " << HexByte(slot.address) << ": " << slot.failure->first << " failed: "
          << StatusName(slot.failure->second) << "\n";
      status = kExitTransactionFailed;
      return;
    }
    const bool twoPages = slot.select[0] == EFI_SUCCESS && slot.select[1] == EFI_SUCCESS;
    if (!twoPages) {
      out << "  pages:         page 0 only (no page select answered: " << StatusName(EFI_DEVICE_ERROR) << ")\n";
    }
    PrintSpdReport(out, DecodeSpd(slot.image), twoPages);
  };
  Observer observer(nullptr, [&](std::size_t index, const Step& step, const StepResult& result) {
    if (index == steps.size() - 1) {
      if (result.status != EFI_SUCCESS && pagesSwitched) {
        err << "smbusctl: spd: restoring page 0 at 0x36 failed: " << StatusName(result.status) << "\n";
        status = kExitTransactionFailed;
      }
      return true;
    }
    Slot& slot = slots[index / stepsPerSlot];
    const std::size_t within = index - slot.firstStep;
    const std::size_t page = within / 257;
    if (within % 257 == 0) {
      slot.select[page] = result.status;
      pagesSwitched = pagesSwitched || result.status == EFI_SUCCESS;
      // No acknowledge is the one-page kind; anything else is a bus failure.
      if (result.status != EFI_SUCCESS && result.status != EFI_DEVICE_ERROR && !slot.failure) {
        slot.failure = std::make_pair(Printf("page %zu select at 0x%02x", page, step.address), result.status);
      }
    } else if (page == 0 || slot.select[1] == EFI_SUCCESS) {
      const std::size_t offset = page * 256 + within % 257 - 1;
      if (result.status != EFI_SUCCESS && !slot.failure) {
        slot.failure = std::make_pair(Printf("read of byte 0x%03zx", offset), result.status);
      } else if (result.status == EFI_SUCCESS) {
        slot.image[offset] = result.data.at(0);
      }
    }
    if (within == stepsPerSlot - 1) {
      finishSlot(slot);
    }
    return true;
  });
  backend.Run(steps, observer);
  return status;
}

int RunBoot(Backend& backend, std::ostream& out, std::ostream& err) {
  static constexpr std::array<std::uint8_t, 5> kRegisters = {0x04, 0x20, 0x40, 0x60, 0x64};
  std::vector<Step> steps;
  steps.reserve(kRegisters.size());
  for (std::uint8_t reg : kRegisters) {
    steps.push_back(Step::ConfigRead(reg));
  }
  int status = kExitSuccess;
  bool headerShown = false;
  Observer observer(
      [&](const BootReport& report) {
        out << "start:\n";
        for (const auto& event : report.events) {
          out << "  " << event << "\n";
        }
        if (report.entryStatus) {
          out << "  entry returned " << StatusName(*report.entryStatus) << "\n";
          if (*report.entryStatus != EFI_SUCCESS) {
            err << "smbusctl: boot: the entry returned " << StatusName(*report.entryStatus) << "\n";
            status = kExitTransactionFailed;
          }
        }
      },
      [&](std::size_t, const Step& step, const StepResult& result) {
        if (!headerShown) {
          out << "configuration after the start:\n";
          headerShown = true;
        }
        out << Printf("  0x%02x: 0x%08x\n", step.configRegister, result.configValue);
        return true;
      });
  backend.Run(steps, observer);
  return status;
}

}  // namespace

Step Step::Execute(EFI_SMBUS_OPERATION operation, std::uint8_t address, std::uint8_t command, bool pec,
                   std::optional<std::size_t> length, std::vector<std::uint8_t> buffer) {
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

Step Step::Notify() {
  Step step;
  step.kind = Kind::Notify;
  return step;
}

Step Step::ConfigRead(std::uint8_t configRegister) {
  Step step;
  step.kind = Kind::ConfigRead;
  step.configRegister = configRegister;
  return step;
}

bool ConfirmRiskyWrite(const Invocation& inv, std::istream& in, std::ostream& err) {
  // A process call writes its word before it reads: as risky as a set.
  if ((inv.command != CommandKind::Set && inv.command != CommandKind::Call) || inv.options.yes ||
      !(IsEepromAddress(inv.address) || IsPageSelect(inv.address))) {
    return true;
  }
  err << "WARNING! This program can confuse your SMBus, cause data loss and worse!\n";
  if (IsPageSelect(inv.address)) {
    err << "Address " << HexByte(inv.address) << " is an SPD page-select address: a write switches every memory\n"
        << "module's SPD EEPROM to page " << (inv.address == kSelectPage0 ? 0 : 1) << ".\n";
  } else {
    err << "Address " << HexByte(inv.address) << " is in the EEPROM range: a write can change a memory module's\n"
        << "serial-presence-detect data for good.\n";
  }
  err << "I will write to chip address " << HexByte(inv.address) << ", data address "
      << HexByte(inv.dataAddress.value_or(0));
  if (!inv.values.empty()) {
    err << ", data";
    for (std::uint32_t v : inv.values) {
      err << " " << (inv.mode == Mode::WordData ? HexWord(static_cast<std::uint16_t>(v)) : HexByte(static_cast<std::uint8_t>(v)));
    }
  }
  err << ", mode " << (inv.command == CommandKind::Call ? "process call" : ModeName(inv.mode))
      << (inv.pec ? " with PEC" : "") << ".\n";
  err << "Continue? [y/N] ";
  err.flush();
  std::string answer;
  std::getline(in, answer);
  if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") {
    return true;
  }
  err << "Aborting on user request.\n";
  return false;
}

int RunCommand(const Invocation& inv, Backend& backend, std::ostream& out, std::ostream& err) {
  switch (inv.command) {
    case CommandKind::Detect: return RunDetect(inv, backend, out, err);
    case CommandKind::Get: return RunGet(inv, backend, out, err);
    case CommandKind::Set: return RunSet(inv, backend, out, err);
    case CommandKind::Call: return RunCall(inv, backend, out, err);
    case CommandKind::Dump: return RunDump(inv, backend, out, err);
    case CommandKind::Spd: return RunSpd(inv, backend, out, err);
    case CommandKind::Boot: return RunBoot(backend, out, err);
    case CommandKind::None: break;
  }
  return kExitUsage;
}

}  // namespace smbusctl
