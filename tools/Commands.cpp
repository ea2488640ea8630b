// The commands of smbusctl over a backend. Every SMBus access is one Step of
// the plan, which the backend turns into one call of the module's Execute.
#include "tools/Commands.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>

#include "hostlib/EfiNames.h"
#include "hostlib/Printf.h"
#include "tools/Format.h"
#include "tools/SpdDecode.h"

namespace smbus::tool {

namespace {

// SPD page-select addresses: a write to 0x36 selects page 0 of every DDR4
// SPD EEPROM on the bus, a write to 0x37 page 1.
constexpr std::uint8_t kSelectPage0 = 0x36;
constexpr std::uint8_t kSelectPage1 = 0x37;
// The index into this array is the page number: RunSpdPlan takes kSelectPage[page] as the target
// of the page select, so the order of the two entries matters.
constexpr std::array<std::uint8_t, 2> kSelectPage = {kSelectPage0, kSelectPage1};
// The memory modules' SPD EEPROMs sit at 0x50 (slot 0) to 0x57 (slot 7).
constexpr std::uint8_t kFirstSpdAddress = 0x50;

// Inclusive at both ends, so 0x50 and 0x57 match and 0x4f and 0x58 do not. AsksConfirmation uses
// it to pick out the addresses where a write needs a question first.
bool IsEepromAddress(std::uint8_t address) { return address >= kFirstSpdAddress && address <= kFirstSpdAddress + 7; }
bool IsPageSelect(std::uint8_t address) { return address == kSelectPage0 || address == kSelectPage1; }

// An observer built from two lambdas; the boot report is checked here for
// every command but boot, which prints it.
class Observer final : public RunObserver {
 public:
  using BootFn = std::function<void(const BootReport&)>;
  using ResultFn = std::function<bool(std::size_t, const Step&, const StepResult&)>;
  // onBoot may be nullptr, which makes an empty std::function that OnBoot tests for. onResult is
  // called without a test, so it has to hold a callable. The commands pass lambdas that capture
  // their locals by reference, so an observer must not outlive the function that built it.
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
  // Counts one failure under its status. `where` is the address or register of the step and is
  // kept only for the first failure of that status.
  void Add(EFI_STATUS status, std::uint16_t where) {
    // try_emplace inserts the zero count and `where` only if the status is new; otherwise it
    // returns the entry already there. Failures with one status at 0x10 and then 0x11 give count 2
    // and first 0x10.
    Entry& entry = byStatus_.try_emplace(status, Entry{0, where}).first->second;
    ++entry.count;
  }
  bool Empty() const { return byStatus_.empty(); }
  // "dump: 256 reads failed with EFI_DEVICE_ERROR (first at register 0x00)"
  void Report(std::ostream& err, std::string_view command, std::string_view noun, std::string_view place,
              int digits) const {
    // One line per distinct status, in ascending order of the status value because the map is
    // sorted by it. An empty tally prints nothing.
    for (const auto& [status, entry] : byStatus_) {
      err << "smbusctl: " << command << ": " << entry.count << " " << noun << (entry.count == 1 ? "" : "s")
          << " failed with " << smbus::StatusName(status) << " (first at " << place << " "
          << smbus::Printf("0x%0*x", digits, entry.first) << ")\n";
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
    case Mode::WordData:
    case Mode::WordPairs: return "word data";
    case Mode::Block: return "block";
  }
  return "";
}

// Low byte first, the order in which SMBus sends a word: 0x1234 becomes {0x34, 0x12}. Bits above
// the low 16 are dropped.
std::vector<std::uint8_t> WordBytes(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)};
}

// The inverse of WordBytes: {0x34, 0x12} becomes 0x1234. at() throws std::out_of_range when the
// result holds fewer than two bytes, so call it only for a successful word transaction.
std::uint16_t WordOf(const StepResult& result) {
  return static_cast<std::uint16_t>(result.data.at(0) | (result.data.at(1) << 8));
}

// detect -F: each operation, without and with PEC, asked of Execute once.
// A data operation gets a zero Length, which an operation the module takes
// refuses before anything reaches the bus (EFI_BUFFER_TOO_SMALL, or
// EFI_INVALID_PARAMETER for a block); the quick commands have no length to
// refuse and run at the reserved address 0x7f, where no device may answer.
// EFI_UNSUPPORTED is the module's refusal of the operation itself.
int RunFunctionality(Backend& backend, std::ostream& out, std::ostream& err) {
  constexpr std::uint8_t kProbeAddress = 0x7F;
  std::vector<Step> steps;
  // Walks the operations by their numeric value, which relies on the enumerators from
  // EfiSmbusQuickRead to EfiSmbusBWBRProcessCall being consecutive.
  for (unsigned op = EfiSmbusQuickRead; op <= EfiSmbusBWBRProcessCall; ++op) {
    const auto operation = static_cast<EFI_SMBUS_OPERATION>(op);
    const bool quick = operation == EfiSmbusQuickRead || operation == EfiSmbusQuickWrite;
    // The order without PEC, then with PEC puts the two steps of operation k at indexes 2k and 2k
    // + 1. The table below reads the answers back in such pairs.
    for (const bool pec : {false, true}) {
      steps.push_back(
          Step::Execute(operation, kProbeAddress, 0, pec, quick ? std::nullopt : std::optional<std::size_t>(0)));
    }
  }
  // Sized before the run because the observer stores each answer by step index.
  std::vector<std::string> answers(steps.size());
  int status = kExitSuccess;
  Observer observer(nullptr, [&](std::size_t index, const Step& step, const StepResult& result) {
    // Only the refusal of the operation itself counts as unsupported. A device error at the probe
    // address or a complaint about the zero length shows that the operation was accepted, so those
    // count as yes.
    switch (result.status) {
      case EFI_UNSUPPORTED: answers[index] = "unsupported"; break;
      case EFI_SUCCESS:
      case EFI_DEVICE_ERROR:
      case EFI_BUFFER_TOO_SMALL:
      case EFI_INVALID_PARAMETER: answers[index] = "yes"; break;
      default:
        // Any other status settles nothing about the operation. The table still gets a cell for it
        // and the remaining operations are still asked, but the command ends with the failure
        // status.
        answers[index] = "unknown (" + smbus::StatusName(result.status) + ")";
        err << "smbusctl: detect: " << OperationName(step.operation) << (step.pec ? " with PEC" : "")
            << " could not be asked: " << StatusText(result.status) << "\n";
        status = kExitTransactionFailed;
        break;
    }
    return true;
  });
  backend.Run(steps, observer);
  out << "Operations of the SMBus PPI's Execute:\n";
  out << smbus::Printf("%-25s %-13s %s\n", "operation", "without PEC", "with PEC");
  // Takes two steps per table row; the operation name comes from the first of the pair, as both
  // share it.
  for (std::size_t index = 0; index + 1 < steps.size(); index += 2) {
    out << smbus::Printf("%-25s %-13s %s\n", OperationName(steps[index].operation), answers[index].c_str(),
                         answers[index + 1].c_str());
  }
  return status;
}

// detect -l: the one bus, in the columns of the common tools' bus list
// (name, kind, description, adapter kind). Nothing runs on the bus.
int RunListBus(const Invocation& inv, std::ostream& out) {
  const char* platform = "the simulated platform";
  switch (inv.options.platform) {
    case Platform::Sim: break;
    case Platform::Qemu: platform = "the firmware test image under the emulator's q35 machine"; break;
    case Platform::Pei: platform = "the virtual-machine firmware's PEI phase under the emulator's q35 machine"; break;
  }
  out << "i2c-0\tsmbus     \tthe SMBus PEI module's SMBus PPI on " << platform << "\tSMBus adapter\n";
  return kExitSuccess;
}

int RunDetect(const Invocation& inv, Backend& backend, std::ostream& out, std::ostream& err) {
  if (inv.listBus) {
    return RunListBus(inv, out);
  }
  if (inv.functionality) {
    return RunFunctionality(backend, out, err);
  }
  std::vector<Step> steps;
  // The counter is wider than a byte, so it can step past the last address and end the loop
  // without wrapping.
  for (unsigned address = inv.first; address <= inv.last; ++address) {
    // Auto uses a receive byte at 0x30-0x37 and 0x50-0x5f, the ranges where memory modules'
    // EEPROMs and their companions answer, and a quick write elsewhere. Read uses the receive byte
    // at every address, and any other mode the quick write at every address.
    const bool read = inv.probe == ProbeMode::Read ||
                      (inv.probe == ProbeMode::Auto &&
                       ((address >= 0x30 && address <= 0x37) || (address >= 0x50 && address <= 0x5F)));
    steps.push_back(
        read ? Step::Execute(EfiSmbusReceiveByte, static_cast<std::uint8_t>(address), 0, false, 1)
             : Step::Execute(EfiSmbusQuickWrite, static_cast<std::uint8_t>(address), 0, false, std::nullopt));
  }
  // Indexed by address, with three states: no value for an address not probed, false for no
  // answer, true for an answer.
  std::array<std::optional<bool>, 128> answered{};
  unsigned nextRow = 0;
  bool headerShown = false;
  FailureTally failures;
  // A row is printed once its last probed address has its answer; the
  // header with the first row, so that a platform that cannot run prints
  // no part of a grid.
  auto flushRows = [&](int done) {
    // nextRow carries over between calls, so each row is printed once and in order. `done` is the
    // last address answered; one call may print several rows.
    while (nextRow < 128) {
      // The row is clipped to the probed range. With 0x08 to 0x77, row 0x00 covers 0x08-0x0f and
      // waits for 0x0f, and row 0x70 covers 0x70-0x77 and waits for 0x77.
      const int rowFirst = static_cast<int>(std::max(nextRow, unsigned{inv.first}));
      const int rowLast = static_cast<int>(std::min(nextRow + 15, unsigned{inv.last}));
      // A row wholly outside the range has rowFirst above rowLast and waits for nothing. Probing
      // 0x50 to 0x5f prints rows 0x00 to 0x40 on the first answer, and rows 0x60 and 0x70 together
      // with row 0x50.
      if (rowFirst <= rowLast && done < rowLast) {
        break;
      }
      if (!headerShown) {
        out << DetectHeader();
        headerShown = true;
      }
      out << DetectRow(static_cast<std::uint8_t>(nextRow),
                       std::span<const std::optional<bool>, 16>(answered.data() + nextRow, 16));
      nextRow += 16;
    }
  };
  Observer observer(nullptr, [&](std::size_t, const Step& step, const StepResult& result) {
    answered[step.address] = result.status == EFI_SUCCESS;
    // A device error is the normal sign that nobody is at the address, so it only leaves the cell
    // at false. Other statuses say nothing about presence and are tallied as failures.
    if (result.status != EFI_SUCCESS && result.status != EFI_DEVICE_ERROR) {
      failures.Add(result.status, step.address);
    }
    flushRows(step.address);
    return true;
  });
  backend.Run(steps, observer);
  // No row can wait at 0x7f, so this prints whatever is still outstanding, such as the whole grid
  // when there were no addresses to probe.
  flushRows(0x7F);
  failures.Report(err, "detect", "probe", "address", 2);
  return failures.Empty() ? kExitSuccess : kExitTransactionFailed;
}

// Runs a plan in which every step has to succeed and returns the result of the last step, or no
// value after a failure, which has then already been reported on err. `what` names the steps for
// that message and needs one entry per step, since it is read with at(). An empty plan also
// returns no value.
std::optional<StepResult> RunAll(Backend& backend, const std::vector<Step>& steps, std::ostream& err,
                                 std::string_view command, const std::vector<std::string>& what) {
  std::optional<StepResult> last;
  bool failed = false;
  Observer observer(nullptr, [&](std::size_t index, const Step&, const StepResult& result) {
    if (result.status != EFI_SUCCESS) {
      err << "smbusctl: " << command << ": " << what.at(index) << " failed: " << StatusText(result.status);
      // A block longer than the buffer: *Length holds the device's count.
      if (result.status == EFI_BUFFER_TOO_SMALL && result.length) {
        err << " (the device's count is " << *result.length << ")";
      }
      err << "\n";
      failed = true;
      // Later steps build on earlier ones here, such as a read after the write of its command
      // byte, so there is no point in going on.
      return false;
    }
    // Overwritten by each success, which leaves the final step's result at the end of the run.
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
      // Mode c first sends the command byte, which sets the device's internal pointer, and then
      // receives a byte from there. Without a data address the receive byte alone reads wherever
      // the pointer stands.
      if (inv.dataAddress) {
        // A send byte carries its byte in the buffer, so the command field stays 0.
        steps.push_back(Step::Execute(EfiSmbusSendByte, inv.address, 0, inv.pec, 1, {cmd}));
        what.push_back("write of the command byte");
      }
      steps.push_back(Step::Execute(EfiSmbusReceiveByte, inv.address, 0, inv.pec, 1));
      break;
    case Mode::ByteData: steps.push_back(Step::Execute(EfiSmbusReadByte, inv.address, cmd, inv.pec, 1)); break;
    case Mode::WordData: steps.push_back(Step::Execute(EfiSmbusReadWord, inv.address, cmd, inv.pec, 2)); break;
    // 32 is the largest SMBus block, so a device that keeps to that limit always fits. The device
    // decides the actual count, which comes back in the result.
    case Mode::Block: steps.push_back(Step::Execute(EfiSmbusReadBlock, inv.address, cmd, inv.pec, 32)); break;
    case Mode::WordPairs: return kExitUsage;
  }
  // Added after the optional send byte so that the names stay in step with the plan: two entries
  // for two steps, one for one.
  what.push_back("read");
  const auto result = RunAll(backend, steps, err, "get", what);
  if (!result) {
    return kExitTransactionFailed;
  }
  switch (inv.mode) {
    case Mode::Byte:
    case Mode::ByteData: out << HexByte(result->data.at(0)) << "\n"; break;
    case Mode::WordData:
    case Mode::WordPairs: out << HexWord(WordOf(*result)) << "\n"; break;
    case Mode::Block: {
      std::string line;
      // Prints only as many bytes as the device returned, and an empty line for an empty block.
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
  // A copy, because a masked write replaces the first value with the merged one while the
  // invocation stays as given.
  std::vector<std::uint32_t> values = inv.values;
  // -m: the register's bits outside the mask are kept, which takes a read
  // before the write can be planned.
  if (inv.mask) {
    const bool word = inv.mode == Mode::WordData;
    const auto old = RunAll(backend,
                            {word ? Step::Execute(EfiSmbusReadWord, inv.address, cmd, inv.pec, 2)
                                  : Step::Execute(EfiSmbusReadByte, inv.address, cmd, inv.pec, 1)},
                            err, "set", {"read of the old value"});
    // Without the old value the kept bits are unknown, so nothing is written.
    if (!old) {
      return kExitTransactionFailed;
    }
    const std::uint32_t before = word ? WordOf(*old) : old->data.at(0);
    // Bits inside the mask come from the new value, the rest from the register. With 0xa5 in the
    // register, mask 0x0f and value 0x3c, this gives 0xa0 | 0x0c = 0xac.
    values.at(0) = (before & ~*inv.mask) | (values.at(0) & *inv.mask);
    const auto text = [&](std::uint32_t v) {
      return word ? HexWord(static_cast<std::uint16_t>(v)) : HexByte(static_cast<std::uint8_t>(v));
    };
    // Printed before the write runs, so the old value is on record even if the write then fails.
    out << "Old value " << text(before) << ", mask " << text(*inv.mask) << ": writing " << text(values.at(0)) << "\n";
  }
  Step step;
  switch (inv.mode) {
    // Mode c has no separate value: the data address is itself the byte sent, again through the
    // buffer.
    case Mode::Byte: step = Step::Execute(EfiSmbusSendByte, inv.address, 0, inv.pec, 1, {cmd}); break;
    case Mode::ByteData:
      step = Step::Execute(EfiSmbusWriteByte, inv.address, cmd, inv.pec, 1, {static_cast<std::uint8_t>(values.at(0))});
      break;
    case Mode::WordData:
      step = Step::Execute(EfiSmbusWriteWord, inv.address, cmd, inv.pec, 2, WordBytes(values.at(0)));
      break;
    case Mode::Block: {
      // Each value is narrowed to one byte. The block's length is the number of values given.
      std::vector<std::uint8_t> bytes(values.begin(), values.end());
      step = Step::Execute(EfiSmbusWriteBlock, inv.address, cmd, inv.pec, bytes.size(), bytes);
      break;
    }
    case Mode::WordPairs: return kExitUsage;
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
  // Write and read back go in one plan on purpose. On the emulator a second Run would boot the
  // image anew, and the read would see the device's state at boot, not the value just written.
  const auto result = RunAll(backend, {step, readBack}, err, "set", {"write", "read back"});
  if (!result) {
    return kExitTransactionFailed;
  }
  const std::vector<std::uint8_t>& written = step.buffer;
  // A block has to match in count as well as content. For the other modes it is enough that the
  // bytes read begin with the bytes written.
  const bool matched = inv.mode == Mode::Block ? result->data == written
                                               : result->data.size() >= written.size() &&
                                                     std::equal(written.begin(), written.end(), result->data.begin());
  // Shows a word as one number, low byte first in the buffer, and anything else as a list of
  // bytes: {0x34, 0x12} is 0x1234 in word mode.
  auto text = [&](const std::vector<std::uint8_t>& bytes) {
    if (inv.mode == Mode::WordData && bytes.size() >= 2) {
      return HexWord(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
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
  // Both transactions succeeded, yet a mismatch ends with the same exit status as a failed
  // transaction, so that a script can tell the value did not stick.
  out << "Warning - data mismatch - wrote " << text(written) << ", read back " << text(result->data) << "\n";
  return kExitTransactionFailed;
}

int RunCall(const Invocation& inv, Backend& backend, std::ostream& out, std::ostream& err) {
  // The caller has to provide a data address and at least one value. The two bytes go out in the
  // buffer and the device's reply word comes back in the result's data.
  const auto result = RunAll(
      backend,
      {Step::Execute(EfiSmbusProcessCall, inv.address, *inv.dataAddress, inv.pec, 2, WordBytes(inv.values.at(0)))}, err,
      "call", {"process call"});
  if (!result) {
    return kExitTransactionFailed;
  }
  out << HexWord(WordOf(*result)) << "\n";
  return kExitSuccess;
}

// The layout of a dump: registers per cell and cells per row of the mode.
struct DumpLayout {
  unsigned registersPerCell;
  unsigned cellsPerRow;
  // Gives 8 for mode w, 16 for mode W and 16 for the byte modes. RunDump aligns its rows to this.
  unsigned RegistersPerRow() const { return registersPerCell * cellsPerRow; }
};

// Mode w shows one word for every register, so neighbouring cells are separate reads. Mode W
// treats two registers as one word, so its eight cells cover 16 registers.
DumpLayout LayoutOf(Mode mode) {
  switch (mode) {
    case Mode::WordData: return {1, 8};
    case Mode::WordPairs: return {2, 8};
    default: return {1, 16};
  }
}

// dump ADDR s: one SMBus block read of command FIRST (0x00 without -r), as
// the common tools' dump reads a block; the block's byte i is shown at
// register FIRST + i, up to LAST, and the cells past the block's count are
// blank.
int RunDumpBlock(const Invocation& inv, Backend& backend, std::ostream& out, std::ostream& err) {
  const unsigned first = inv.firstRegister;
  const auto result =
      RunAll(backend, {Step::Execute(EfiSmbusReadBlock, inv.address, static_cast<std::uint8_t>(first), inv.pec, 32)},
             err, "dump", {"block read of command " + HexByte(static_cast<std::uint8_t>(first))});
  if (!result) {
    return kExitTransactionFailed;
  }
  std::array<std::optional<std::uint8_t>, 256> bytes{};
  // Cuts the block at the last register asked for. With registers 0x20 to 0x2f and a block of 32
  // bytes, 16 are kept. As the last register is at most 0xff, first + i also stays inside the
  // 256-entry array.
  const std::size_t count = std::min<std::size_t>(result->data.size(), inv.lastRegister - first + 1u);
  for (std::size_t i = 0; i < count; ++i) {
    bytes[first + i] = result->data[i];
  }
  out << DumpByteHeader();
  // An empty block is a valid answer: only the header is printed. Returning here also keeps `last`
  // below from going under `first`.
  if (count == 0) {
    return kExitSuccess;
  }
  const unsigned last = first + static_cast<unsigned>(count) - 1;
  // Rows start at multiples of 16. For first 0x05 and 20 bytes, last is 0x18: row 0x00 shows
  // columns 5 to 15, and row 0x10 columns 0 to 8.
  for (unsigned row = first - first % 16; row <= last; row += 16) {
    const unsigned shownFirst = std::max(first, row) - row;
    const unsigned shownLast = std::min(last, row + 15) - row;
    out << DumpByteRow(static_cast<std::uint8_t>(row),
                       std::span<const std::optional<std::uint8_t>, 16>(bytes.data() + row, 16), shownFirst, shownLast);
  }
  return kExitSuccess;
}

int RunDump(const Invocation& inv, Backend& backend, std::ostream& out, std::ostream& err) {
  if (inv.mode == Mode::Block) {
    return RunDumpBlock(inv, backend, out, err);
  }
  if (!inv.modeGiven) {
    err << "No mode given (using byte-data access)\n";
  }
  const DumpLayout layout = LayoutOf(inv.mode);
  const bool words = inv.mode == Mode::WordData || inv.mode == Mode::WordPairs;
  const unsigned first = inv.firstRegister;
  const unsigned last = inv.lastRegister;
  // The first register of the last cell: mode W's words start at even ones.
  const unsigned lastCell = last - (last - first) % layout.registersPerCell;
  std::vector<Step> steps;
  std::vector<unsigned> registerOf;  // per step; the send byte of mode c has none
  if (inv.mode == Mode::Byte) {
    // Sets the device's pointer to the first register. The receive bytes that follow carry no
    // register number and rely on the device moving its pointer on after each one.
    steps.push_back(Step::Execute(EfiSmbusSendByte, inv.address, 0, inv.pec, 1, {static_cast<std::uint8_t>(first)}));
    // A placeholder that keeps registerOf at the same index as the steps; the observer returns
    // before it would look at it.
    registerOf.push_back(0);
  }
  // The counter is wider than a byte because a dump up to 0xff has to step past 0xff to end.
  for (unsigned reg = first; reg <= lastCell; reg += layout.registersPerCell) {
    const auto r = static_cast<std::uint8_t>(reg);
    switch (inv.mode) {
      case Mode::Byte: steps.push_back(Step::Execute(EfiSmbusReceiveByte, inv.address, 0, inv.pec, 1)); break;
      case Mode::WordData:
      case Mode::WordPairs: steps.push_back(Step::Execute(EfiSmbusReadWord, inv.address, r, inv.pec, 2)); break;
      default: steps.push_back(Step::Execute(EfiSmbusReadByte, inv.address, r, inv.pec, 1)); break;
    }
    registerOf.push_back(reg);
  }
  const std::size_t firstRead = inv.mode == Mode::Byte ? 1 : 0;
  // Indexed by register number. An entry stays without a value when its register was not read or
  // its read failed, and that is how the row printers tell it apart from a zero.
  std::array<std::optional<std::uint8_t>, 256> bytes{};
  std::array<std::optional<std::uint16_t>, 256> wordAt{};
  FailureTally failures;
  bool counterSet = true;
  bool headerShown = false;
  auto printRow = [&](unsigned row) {
    // The header waits for the first complete row, so a run that fails before any register is read
    // prints no table at all.
    if (!headerShown) {
      out << (inv.mode == Mode::WordData    ? DumpWordHeader()
              : inv.mode == Mode::WordPairs ? DumpWordPairsHeader()
                                            : DumpByteHeader());
      headerShown = true;
    }
    // Turns the register range into cell numbers within the row. In mode W with registers 0x04 to
    // 0x0b, row 0x00 shows cells 4 / 2 = 2 to 11 / 2 = 5.
    const unsigned shownFirst = (std::max(first, row) - row) / layout.registersPerCell;
    const unsigned shownLast = (std::min(last, row + layout.RegistersPerRow() - 1) - row) / layout.registersPerCell;
    if (!words) {
      out << DumpByteRow(static_cast<std::uint8_t>(row),
                         std::span<const std::optional<std::uint8_t>, 16>(bytes.data() + row, 16), shownFirst,
                         shownLast);
      return;
    }
    std::array<std::optional<std::uint16_t>, 8> cells{};
    for (unsigned cell = 0; cell < cells.size(); ++cell) {
      // wordAt is indexed by register, not by cell, so mode W takes every second entry: cell 3 of
      // row 0x10 is register 0x16.
      cells[cell] = wordAt[(row + cell * layout.registersPerCell) & 0xFF];
    }
    out << DumpWordRow(static_cast<std::uint8_t>(row), cells, shownFirst, shownLast);
  };
  Observer observer(nullptr, [&](std::size_t index, const Step&, const StepResult& result) {
    if (index < firstRead) {
      if (result.status != EFI_SUCCESS) {
        err << "smbusctl: dump: write of command " << HexByte(static_cast<std::uint8_t>(first))
            << " failed: " << StatusText(result.status) << "\n";
        // If the pointer could not be set, the bytes that follow would come from unknown
        // registers, so the dump stops and no row is printed.
        counterSet = false;
        return false;
      }
      return true;
    }
    const unsigned reg = registerOf.at(index);
    // A failed read is tallied and its cell left without a value; the dump goes on with the next
    // register.
    if (result.status != EFI_SUCCESS) {
      failures.Add(result.status, static_cast<std::uint16_t>(reg));
    } else if (words) {
      wordAt[reg] = WordOf(result);
    } else {
      bytes[reg] = result.data.at(0);
    }
    const unsigned row = reg - reg % layout.RegistersPerRow();
    // True for the last cell of the row or of the whole dump, whichever comes first: 0x0e for row
    // 0x00 in mode W, 0x0f in the byte modes. The failed reads pass here too, so a row is printed
    // even if none of its reads worked. In mode W the match needs an even first register.
    if (reg == std::min(row + layout.RegistersPerRow() - layout.registersPerCell, lastCell)) {
      printRow(row);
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

// What is not in the image: page 1 not read, or not in a dump. `bytes` are
// those read, for the note on a blank memory.
void PrintSpdReport(std::ostream& out, const SpdReport& report, std::span<const std::uint8_t> bytes,
                    std::string_view missing) {
  // The memory type is printed for every image. Each check below ends the report early when the
  // remaining fields would have no meaning, and a blank memory is tested first.
  out << "  memory type:   " << report.memoryType << "\n";
  if (const auto blank = BlankByte(bytes)) {
    out << "  (the EEPROM is blank: all " << bytes.size() << " bytes read " << HexByte(*blank)
        << "; nothing to decode)\n";
    return;
  }
  if (!report.notDecoded.empty()) {
    out << "  (" << report.notDecoded << "; the other fields are not decoded)\n";
    return;
  }
  if (!report.ddr4 && !report.ddr3 && !report.ddr5) {
    out << "  (not a DDR5, DDR4 or DDR3 module; the other fields are not decoded)\n";
    return;
  }
  out << "  module type:   " << report.moduleType << "\n";
  // The organization is shown in either case; only the capacity itself may be unknown.
  out << "  capacity:      " << (report.capacityMiB ? FormatCapacity(*report.capacityMiB) + " (" : "unknown (")
      << report.organization << ")\n";
  out << "  speed grade:   " << report.speedGrade;
  if (report.tckPicoseconds != 0) {
    // Splits picoseconds into nanoseconds and three decimals: 833 gives 0.833 and 1250 gives
    // 1.250. Zero means there is no value to show.
    out << smbus::Printf(" (tCKmin %u.%03u ns)", report.tckPicoseconds / 1000, report.tckPicoseconds % 1000);
  }
  out << "\n";
  // A DDR3 module keeps its identity in its one page.
  if (report.identityKnown) {
    // Bit 7 of the bank byte is parity and the low seven bits count the continuation codes, so the
    // bank number is that count plus one: 0x80 is bank 1.
    out << "  manufacturer:  "
        << smbus::Printf("0x%02x%02x (bank %u, code 0x%02x)%s", report.manufacturerBank, report.manufacturerCode,
                         (report.manufacturerBank & 0x7F) + 1u, report.manufacturerCode,
                         report.ManufacturerParityOk() ? "" : ", parity error")
        << "\n";
    out << "  part number:   " << report.partNumber << "\n";
  } else {
    const char* where = report.ddr5 ? "bytes 512-553" : "page 1";
    out << "  manufacturer:  (in " << where << ", " << missing << ")\n";
    out << "  part number:   (in " << where << ", " << missing << ")\n";
  }
  // A matching CRC is shown once; a mismatch shows both the stored and the computed value.
  auto crcText = [](const char* name, const SpdCrcCheck& check) {
    if (check.Matches()) {
      return smbus::Printf("%s0x%04x", name, check.stored);
    }
    return smbus::Printf("%sstored 0x%04x computed 0x%04x", name, check.stored, check.computed);
  };
  out << "  CRC:           " << (report.CrcMatches() ? "match (" : "MISMATCH (");
  // DDR3 and DDR5 images are reported with one CRC and the range it covers, DDR4 images with
  // separate ones for the base and module sections.
  if (report.ddr3 || report.ddr5) {
    out << crcText("", report.baseCrc) << smbus::Printf(" over bytes 0-%zu)\n", report.baseCrcLast);
  } else {
    out << crcText("base ", report.baseCrc) << ", " << crcText("module ", report.moduleCrc) << ")\n";
  }
}

// The SPD plan. Per slot and page: the page select, then the page's bytes
// in reads of one word (two bytes: the EEPROM's read word returns the byte
// at the offset and the next) or of one byte; page 0 is selected again at
// the end, as memory initialisation leaves it. Where no page-select address
// answers, the memories are of the one-page kind: page 0 is what they hold,
// and the page-1 reads are discarded.
struct SpdSlot {
  std::uint8_t address = 0;
  // Room for a DDR5 image; a DDR4 or DDR3 one fills the first 512 bytes.
  std::array<std::uint8_t, kDdr5SpdImageSize> image{};
  // The status of each page's select, without a value until that step has been reported.
  std::array<std::optional<EFI_STATUS>, 2> select{};
  bool hub = false;  // a DDR5 SPD hub: its eight pages read through MR11
  // Holds the first failure only, as the step's description and its status. Once set, later reads
  // of the slot are ignored and the slot gets no report.
  std::optional<std::pair<std::string, EFI_STATUS>> failure;
  std::size_t readBytes = 2;                 // 2: word reads, 1: byte reads
  std::optional<EFI_STATUS> wordsRefused;    // the first word read's refusal, in the plan that met it
  std::optional<EFI_STATUS> byteReadsSince;  // read again by bytes after that refusal

  // An optional without a value compares unequal to EFI_SUCCESS, so this is false until both
  // selects have succeeded.
  bool TwoPages() const { return select[0] == EFI_SUCCESS && select[1] == EFI_SUCCESS; }
};

// Tells the observer what the step at the same index was for. The Restore role belongs to no slot,
// and its other fields are not read.
struct SpdStepRole {
  enum class Kind { Select, Read, Restore } kind;
  std::size_t slot;
  std::size_t page;
  std::size_t offset;
};

// Runs one plan over the slots named; returns whether the final page-0
// select failed after a page was switched.
std::optional<EFI_STATUS> RunSpdPlan(Backend& backend, std::vector<SpdSlot>& slots,
                                     const std::vector<std::size_t>& which) {
  std::vector<Step> steps;
  std::vector<SpdStepRole> roles;
  for (const std::size_t index : which) {
    SpdSlot& slot = slots[index];
    for (std::size_t page = 0; page < kSelectPage.size(); ++page) {
      // The address does the selecting; the data byte is a dummy. The select reaches every EEPROM
      // on the bus, so it has to come right before the reads of its page.
      steps.push_back(Step::Execute(EfiSmbusSendByte, kSelectPage[page], 0, false, 1, {0x00}));
      roles.push_back({SpdStepRole::Kind::Select, index, page, 0});
      // readBytes is the stride, so a slot that is read again by bytes gets twice as many steps as
      // with words.
      for (std::size_t offset = 0; offset < kSpdPageSize; offset += slot.readBytes) {
        const auto command = static_cast<std::uint8_t>(offset);
        steps.push_back(slot.readBytes == 2 ? Step::Execute(EfiSmbusReadWord, slot.address, command, false, 2)
                                            : Step::Execute(EfiSmbusReadByte, slot.address, command, false, 1));
        roles.push_back({SpdStepRole::Kind::Read, index, page, offset});
      }
    }
  }
  steps.push_back(Step::Execute(EfiSmbusSendByte, kSelectPage0, 0, false, 1, {0x00}));
  roles.push_back({SpdStepRole::Kind::Restore, 0, 0, 0});

  // Set once any page select is acknowledged. Where none is, the memories have no pages to switch,
  // and the restore at the end failing is expected and not an error.
  bool pagesSwitched = false;
  std::optional<EFI_STATUS> restoreFailed;
  Observer observer(nullptr, [&](std::size_t index, const Step& step, const StepResult& result) {
    const SpdStepRole& role = roles.at(index);
    if (role.kind == SpdStepRole::Kind::Restore) {
      if (result.status != EFI_SUCCESS && pagesSwitched) {
        restoreFailed = result.status;
      }
      return true;
    }
    SpdSlot& slot = slots[role.slot];
    if (role.kind == SpdStepRole::Kind::Select) {
      slot.select[role.page] = result.status;
      pagesSwitched = pagesSwitched || result.status == EFI_SUCCESS;
      // No acknowledge is the one-page kind; anything else is a bus failure.
      if (result.status != EFI_SUCCESS && result.status != EFI_DEVICE_ERROR && !slot.failure) {
        slot.failure =
            std::make_pair(smbus::Printf("page %zu select at 0x%02x", role.page, step.address), result.status);
      }
      return true;
    }
    // After a failure or a refused word the slot's remaining results are of no use. Page 1 reads
    // without a successful page 1 select would return page 0 again, so they are dropped. Page 0
    // needs no such check, since a memory without pages answers there too.
    if (slot.failure || slot.wordsRefused || (role.page == 1 && slot.select[1] != EFI_SUCCESS)) {
      return true;
    }
    // The position in the whole image: page 1 starts at kSpdPageSize.
    const std::size_t offset = role.page * kSpdPageSize + role.offset;
    // Only a device error on the very first word read leads to the retry by bytes. Once one word
    // has been read, or with any other status, the same error is a real failure of the slot.
    if (result.status != EFI_SUCCESS && slot.readBytes == 2 && offset == 0 && result.status == EFI_DEVICE_ERROR) {
      // A memory that does not answer a read word: read it again by bytes.
      slot.wordsRefused = result.status;
    } else if (result.status != EFI_SUCCESS) {
      slot.failure = std::make_pair(smbus::Printf("read of %s 0x%03zx", slot.readBytes == 2 ? "word" : "byte", offset),
                                    result.status);
    } else if (result.data.size() < slot.readBytes) {
      // The call succeeded but returned too few bytes. It is recorded as a device error, and
      // stopping here keeps the copy below from reading past the data.
      slot.failure = std::make_pair(smbus::Printf("read of 0x%03zx (%zu bytes returned)", offset, result.data.size()),
                                    EFI_DEVICE_ERROR);
    } else {
      std::copy_n(result.data.begin(), slot.readBytes, slot.image.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    // Returned even after a failure: the other slots still need their reads, and the plan must
    // reach its last step so that page 0 is selected again.
    return true;
  });
  backend.Run(steps, observer);
  return restoreFailed;
}

int RunSpdFrom(const SpdDump& dump, std::ostream& out) {
  // Works from the dump's bytes alone, without touching the backend.
  out << "from " << dump.file << " (" << dump.bytes.size() << " bytes):\n";
  PrintSpdReport(out, DecodeSpdImage(dump.bytes), dump.bytes, "not in the dump");
  return kExitSuccess;
}

// A DDR5 SPD hub answers at registers 0 and 1 (its MR0 and MR1) with its
// device type, where a DDR4 or DDR3 EEPROM holds bytes 0 and 1 of its SPD
// (0x23 0x11, 0x92 0x13, ...).
constexpr std::uint8_t kHubTypeMsb = 0x51;
constexpr std::uint8_t kHubTypeLsb = 0x18;
constexpr std::uint8_t kHubLegacyConfig = 11;  // MR11: bits 2..0 the page of 0x80-0xff
// Half of the 8-bit command range: the hub's own registers take the lower half, and the selected
// page appears in the upper half.
constexpr std::size_t kHubPageSize = 128;

// The hub's plan: per page, MR11 := page, then the page's 128 bytes at
// 0x80-0xff in word or byte reads; page 0 selected again at the end (MR11
// 0x00, which also keeps the one-byte addressing the reads use).
void RunHubPlan(Backend& backend, SpdSlot& slot) {
  std::vector<Step> steps;
  std::vector<std::size_t> offsetOf;  // per step; the MR11 writes have none
  // The largest size_t, which cannot be an offset into the image, marks the steps that return no
  // SPD data.
  constexpr std::size_t kNone = ~std::size_t{0};
  for (std::size_t page = 0; page < kDdr5SpdImageSize / kHubPageSize; ++page) {
    steps.push_back(
        Step::Execute(EfiSmbusWriteByte, slot.address, kHubLegacyConfig, false, 1, {static_cast<std::uint8_t>(page)}));
    offsetOf.push_back(kNone);
    for (std::size_t offset = 0; offset < kHubPageSize; offset += slot.readBytes) {
      // The window starts at 0x80, so offset 0 is command 0x80 and the last word read, at offset
      // 126, is command 0xfe.
      const auto command = static_cast<std::uint8_t>(0x80 + offset);
      steps.push_back(slot.readBytes == 2 ? Step::Execute(EfiSmbusReadWord, slot.address, command, false, 2)
                                          : Step::Execute(EfiSmbusReadByte, slot.address, command, false, 1));
      // Page 3, offset 0x10 lands at 3 * 128 + 16 = 400 (0x190) in the image.
      offsetOf.push_back(page * kHubPageSize + offset);
    }
  }
  steps.push_back(Step::Execute(EfiSmbusWriteByte, slot.address, kHubLegacyConfig, false, 1, {0x00}));
  offsetOf.push_back(kNone);
  Observer observer(nullptr, [&](std::size_t index, const Step& step, const StepResult& result) {
    // Only the first failure is kept. Returning true lets the plan go on to its last step, which
    // puts MR11 back to page 0.
    if (slot.failure) {
      return true;
    }
    const std::size_t offset = offsetOf.at(index);
    if (result.status != EFI_SUCCESS) {
      // The step's own buffer holds the page number that was written. The write at the end is
      // reported as page 0, and its failure fails the slot as well.
      slot.failure = std::make_pair(
          offset == kNone ? smbus::Printf("write of MR11 (page %u)", step.buffer.at(0))
                          : smbus::Printf("read of %s 0x%03zx", slot.readBytes == 2 ? "word" : "byte", offset),
          result.status);
    } else if (offset != kNone && result.data.size() < slot.readBytes) {
      slot.failure = std::make_pair(smbus::Printf("read of 0x%03zx (%zu bytes returned)", offset, result.data.size()),
                                    EFI_DEVICE_ERROR);
    } else if (offset != kNone) {
      std::copy_n(result.data.begin(), slot.readBytes, slot.image.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return true;
  });
  backend.Run(steps, observer);
}

int RunSpd(const Invocation& inv, Backend& backend, std::ostream& out, std::ostream& err) {
  if (inv.from) {
    return RunSpdFrom(*inv.from, out);
  }
  std::vector<SpdSlot> slots;
  std::vector<std::size_t> all;
  for (std::uint8_t address : inv.spdAddresses) {
    SpdSlot slot;
    slot.address = address;
    // Starts with word reads unless byte reads were asked for. RunHubPlan uses the same setting,
    // including a change to bytes made further down.
    slot.readBytes = inv.byteReads ? 1 : 2;
    all.push_back(slots.size());
    slots.push_back(slot);
  }
  // All slots share one plan, and every page select goes to the whole bus. Slots that refused word
  // reads are collected afterwards and run in a second, smaller plan.
  auto restoreFailed = RunSpdPlan(backend, slots, all);
  std::vector<std::size_t> again;
  for (std::size_t index = 0; index < slots.size(); ++index) {
    if (slots[index].wordsRefused) {
      SpdSlot& slot = slots[index];
      // Resets the slot for the second plan. wordsRefused has to be cleared, or the observer would
      // drop all the new reads; its status moves to byteReadsSince so that the report can mention
      // it.
      slot.readBytes = 1;
      slot.select = {};
      slot.byteReadsSince = slot.wordsRefused;
      slot.wordsRefused.reset();
      again.push_back(index);
    }
  }
  if (!again.empty()) {
    // A failed restore in this plan replaces the status kept from the first one.
    if (const auto failed = RunSpdPlan(backend, slots, again)) {
      restoreFailed = failed;
    }
  }

  for (SpdSlot& slot : slots) {
    // The first plan reads from offset 0, so on a hub image[0] and image[1] hold MR0 and MR1. A
    // DDR4 module has 0x23 0x11 there and does not match. This has to follow the retry by bytes,
    // or a hub that refuses words would be missed.
    if (!slot.failure && slot.image[0] == kHubTypeMsb && slot.image[1] == kHubTypeLsb) {
      slot.hub = true;
      // What was read so far are the hub's registers, not SPD bytes, so they are cleared before
      // the eight pages are read into the same array.
      slot.image.fill(0);
      RunHubPlan(backend, slot);
    }
  }

  int status = kExitSuccess;
  for (const SpdSlot& slot : slots) {
    out << "slot " << (slot.address - kFirstSpdAddress) << " (SPD EEPROM at " << HexByte(slot.address) << "):\n";
    // A failed slot gets no decoded fields, but the remaining slots are still reported.
    if (slot.failure) {
      out << "  no report: " << slot.failure->first << " failed with " << smbus::StatusName(slot.failure->second)
          << "\n";
      err << "smbusctl: spd: " << HexByte(slot.address) << ": " << slot.failure->first
          << " failed: " << StatusText(slot.failure->second) << "\n";
      status = kExitTransactionFailed;
      continue;
    }
    if (slot.byteReadsSince) {
      out << "  reads:         byte reads (a word read failed with " << smbus::StatusName(*slot.byteReadsSince)
          << ")\n";
    }
    // The decoder sees only the bytes that were really read: the whole image for a hub, both pages
    // where both selects worked, otherwise page 0 alone.
    const std::size_t size = slot.hub ? kDdr5SpdImageSize : slot.TwoPages() ? kSpdImageSize : kSpdPageSize;
    const std::span<const std::uint8_t> bytes(slot.image.data(), size);
    const SpdReport report = DecodeSpdImage(bytes);
    if (slot.hub) {
      out << "  pages:         eight 128-byte pages of a DDR5 SPD hub, through its MR11\n";
    } else if (!slot.TwoPages() && !report.ddr3) {
      // The status can be named outright: a select that failed in any other way has set
      // slot.failure, and such a slot never gets here. DDR3 is left out because its SPD is one
      // page anyway.
      out << "  pages:         page 0 only (no page select answered: " << smbus::StatusName(EFI_DEVICE_ERROR) << ")\n";
    }
    PrintSpdReport(out, report, bytes, "not read");
  }
  // Reported after the slots, because their data is already read and valid; only the bus is left
  // on the wrong page, which still makes the command fail.
  if (restoreFailed) {
    err << "smbusctl: spd: restoring page 0 at " << HexByte(kSelectPage0) << " failed: " << StatusText(*restoreFailed)
        << "\n";
    status = kExitTransactionFailed;
  }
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
        // No line is printed when the platform has no entry status to give.
        if (report.entryStatus) {
          out << "  entry returned " << smbus::StatusName(*report.entryStatus) << "\n";
          // A failed entry sets the exit status, but the configuration reads still follow, as they
          // show the state the failure left behind.
          if (*report.entryStatus != EFI_SUCCESS) {
            err << "smbusctl: boot: the entry returned " << smbus::StatusName(*report.entryStatus) << "\n";
            status = kExitTransactionFailed;
          }
        }
      },
      [&](std::size_t, const Step& step, const StepResult& result) {
        if (!headerShown) {
          out << "configuration after the start:\n";
          headerShown = true;
        }
        out << smbus::Printf("  0x%02x: 0x%08x\n", step.configRegister, result.configValue);
        return true;
      });
  backend.Run(steps, observer);
  return status;
}

}  // namespace

bool AsksConfirmation(const Invocation& inv) {
  // A process call writes its word before it reads: as risky as a set.
  return (inv.command == CommandKind::Set || inv.command == CommandKind::Call) && !inv.options.yes &&
         (IsEepromAddress(inv.address) || IsPageSelect(inv.address));
}

bool ConfirmRiskyWrite(const Invocation& inv, std::istream& in, std::ostream& err) {
  // The one way to pass without a question: a command that does not write, --yes, or an address
  // outside the two risky ranges.
  if (!AsksConfirmation(inv)) {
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
  // The question goes to err, which keeps out for results only. A missing data address is shown as
  // 0x00.
  err << "I will write to chip address " << HexByte(inv.address) << ", data address "
      << HexByte(inv.dataAddress.value_or(0));
  if (!inv.values.empty()) {
    err << ", data";
    for (std::uint32_t v : inv.values) {
      err << " "
          << (inv.mode == Mode::WordData ? HexWord(static_cast<std::uint16_t>(v))
                                         : HexByte(static_cast<std::uint8_t>(v)));
    }
  }
  if (inv.mask) {
    err << ", mask "
        << (inv.mode == Mode::WordData ? HexWord(static_cast<std::uint16_t>(*inv.mask))
                                       : HexByte(static_cast<std::uint8_t>(*inv.mask)))
        << " (read-modify-write)";
  }
  err << ", mode " << (inv.command == CommandKind::Call ? "process call" : ModeName(inv.mode))
      << (inv.pec ? " with PEC" : "") << ".\n";
  err << "Continue? [y/N] ";
  // The prompt has no newline at its end, so it is flushed to be visible before the program waits
  // for input.
  err.flush();
  std::string answer;
  // At the end of the input the answer stays empty, which counts as no, so a script without input
  // cannot write by accident.
  std::getline(in, answer);
  // Only these four spellings continue. Anything else, including "Yes" or an answer with a leading
  // space, aborts.
  if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") {
    return true;
  }
  err << "Aborting on user request.\n";
  return false;
}

int RunCommand(const Invocation& inv, Backend& backend, std::ostream& out, std::ostream& err) {
  // The returned value is the exit status. Exceptions from the backend, such as PlatformError, are
  // not caught here and pass on to the caller.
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
  // Reached for CommandKind::None, where there is nothing to run.
  return kExitUsage;
}

}  // namespace smbus::tool
