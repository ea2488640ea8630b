// The fuzz harness: a sequence of Execute calls on the simulated platform,
// with the module dispatched through its entry, where the input chooses both
// the calls' arguments and the bus's behaviour. After each call the checks of
// ExecuteOracle run; at the end the faults stop and a read of a present
// device must succeed with the device's data. Any breach prints the call and
// its log and aborts, so libFuzzer (or the corpus replay) reports it.
//
// Input layout (bytes are taken in order; a short input reads as zeros):
//   header   resolution selector; device flags (bit 0 the PEC the target
//            sends arrives corrupted, bit 1 the first SPD is write protected,
//            bit 2 the second SPD and bit 3 the target have their address
//            refused, bit 4 a block register of the target is loaded:
//            command, count, bytes; bits 0, 2 and 3 are the controller's
//            bad-pec and nack faults for that device's address on every
//            transaction)
//   per call operation (0..255); address selector; command; flags (bit 0 PEC,
//            bit 1 NULL Length, bit 2 NULL Buffer, bit 3 high garbage in the
//            address and command, bit 4 a fault follows, bit 5 a HostStatus
//            sequence follows, bit 6 permanent memory arrives first, bit 7
//            the bus idles 20 ms first); *Length, two bytes, modulo 301; the
//            buffer's bytes; the faults (kind, first transaction, count, byte,
//            hold; bit 7 of the kind chains another); the status sequence (skip and count, values)
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "controller/HostRegisters.h"
#include "hostlib/EfiNames.h"
#include "module/SmbusPeim.h"
#include "sim/SimPlatform.h"
#include "tests/fuzz/ExecuteOracle.h"
#include "tests/fuzz/GuardedBuffer.h"
#include "tests/fuzz/PortMonitor.h"

namespace smbus::test {

namespace {

constexpr size_t kMaxCalls = 16;
// Calls stop once this much simulated time has passed (five one-second
// timeouts), which keeps every input quick to run.
constexpr uint64_t kSimulatedBudgetUs = 5000000;
constexpr UINTN kMaxLength = 300;

// Resolutions the input chooses from: common ones, ones that do not divide
// the one-second budget, and its edges. None is below 100 us, so no wait
// makes more than 10,000 polls and every input stays quick; the fine
// resolutions (0, 1, 7 us) and their million-poll waits are covered by a
// deterministic table of the simulated tests.
constexpr UINTN kResolutions[] = {1000,   128,     10000,   100,    500, 2000, 250000,
                                  999999, 1000000, 1000001, 100000, 777, 333,  40000};

// Addresses the selector picks from: the memories, the page selects, the
// target, and addresses where nothing answers.
constexpr uint8_t kAddresses[] = {0x50, 0x51, 0x44, 0x36, 0x37, 0x52, 0x08, 0x7F};

class Input {
 public:
  explicit Input(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint8_t Byte() { return next_ < bytes_.size() ? bytes_[next_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  bool Empty() const { return next_ >= bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t next_ = 0;
};

struct CallArgs {
  EFI_SMBUS_DEVICE_ADDRESS address = 0;
  EFI_SMBUS_DEVICE_COMMAND command = 0;
  uint32_t operation = 0;
  BOOLEAN pec = FALSE;
  bool lengthNull = false;
  bool bufferNull = false;
  UINTN length = 0;
  std::vector<uint8_t> data;
};

[[noreturn]] void Breach(const std::string& what, size_t callIndex, const CallArgs& args, const CallRecord& call) {
  std::fprintf(
      stderr,
      "\nBREACH in call %zu: %s\n  Execute(address 0x%llx, command 0x%llx, operation %u, PEC %u, Length %s%llu, "
      "Buffer %s) -> %s (0x%llx), *Length after %llu, Resolution %llu\n",
      callIndex, what.c_str(), static_cast<unsigned long long>(args.address),
      static_cast<unsigned long long>(args.command), args.operation, args.pec, args.lengthNull ? "NULL, granted " : "",
      static_cast<unsigned long long>(args.length), args.bufferNull ? "NULL" : "given",
      smbus::StatusName(call.status).c_str(), static_cast<unsigned long long>(call.status),
      static_cast<unsigned long long>(call.lengthOut), static_cast<unsigned long long>(call.resolution));
  const size_t from = call.log.size() > 60 ? call.log.size() - 60 : 0;
  std::fprintf(stderr, "  log (%zu accesses, from #%zu):\n", call.log.size(), from);
  for (size_t i = from; i < call.log.size(); i++) {
    std::fprintf(stderr, "    #%zu %s\n", i, smbus::test::Describe(call.log[i]).c_str());
  }
  std::abort();
}

// A developer reproducing a finding sets SMBUS_FUZZ_VERBOSE (=1: a line per
// call, =2: each call's log and the simulator's trace of it too). Then, and
// only then, the platform records its trace, so that a breach shows what the
// controller model and the bus did as well as what the module did.
bool ReproducingAFinding() { return std::getenv("SMBUS_FUZZ_VERBOSE") != nullptr; }

// The simulated platform, the monitor in front of it and the caller's buffer
// are built once per process and reset after each input, so an input costs
// its calls and not the platform's construction. The reset comes at the end
// so that an input frees what it allocated, as libFuzzer's leak check
// expects of every input.
class Harness {
 public:
  Harness() : platform_(Config(verbose_)), monitor_(HostAttachedPortHandler(), platform_.Config().ioBase) {
    // Stalls and resets reach the monitor's log in order with the port
    // accesses; services the module must not call are counted there.
    platform_.Trace().SetListener(
        [this](const smbus::sim::TraceEvent& event) { monitor_.Observe(event); },
        {smbus::sim::TraceKind::Stall, smbus::sim::TraceKind::Reset, smbus::sim::TraceKind::UnexpectedService});
    before_.reserve(kMaxLength);
    after_.reserve(kMaxLength);
  }

  // The module dispatched through its entry on the fresh platform.
  void Start(UINTN resolution) {
    platform_.StallPpi().Resolution = resolution;
    if (!platform_.StartModule(_ModuleEntryPoint).Started()) {
      std::fprintf(stderr, "the module did not start on the simulated platform\n");
      std::abort();
    }
  }

  // Back to the state the harness was built in.
  void Finish() {
    platform_.Reset();
    monitor_.Reset();
  }

  smbus::sim::SimPlatform& Platform() { return platform_; }
  PortMonitor& Monitor() { return monitor_; }

  // One Execute call through the installed PPI, checked.
  CallRecord Run(size_t index, const CallArgs& args, std::vector<uint8_t>* result = nullptr) {
    buffer_.Grant(args.length);
    std::copy(args.data.begin(), args.data.end(), buffer_.Data());
    before_.assign(buffer_.Granted().begin(), buffer_.Granted().end());
    UINTN length = args.length;
    EFI_PEI_SMBUS_PPI* ppi = platform_.LocateSmbusPpi();
    monitor_.ClearLog();
    traceFrom_ = platform_.Trace().Position();
    const size_t resetsBefore = platform_.Resets().size();
    const EFI_STATUS status = ppi->Execute(
        platform_.CurrentServices(), ppi, args.address, args.command, static_cast<EFI_SMBUS_OPERATION>(args.operation),
        args.pec, args.lengthNull ? nullptr : &length, args.bufferNull ? nullptr : buffer_.Data());
    const bool guardIntact = buffer_.GuardIntact();
    after_.assign(buffer_.Granted().begin(), buffer_.Granted().end());

    CallRecord call;
    call.operation = args.operation;
    call.pecCheck = args.pec != FALSE;
    call.lengthNull = args.lengthNull;
    call.bufferNull = args.bufferNull;
    call.lengthIn = args.length;
    call.lengthOut = length;
    call.status = status;
    call.before = before_;
    call.after = after_;
    call.guardIntact = guardIntact;
    call.resolution = platform_.StallPpi().Resolution;
    call.log = monitor_.Log();
    std::string breach = CheckCall(call);
    const size_t resets = platform_.Resets().size() - resetsBefore;
    if (breach.empty() && resets != monitor_.LoggedResets()) {
      breach = "the platform saw a different number of resets than the call log";
    }
    if (breach.empty() && monitor_.StrayAccesses() != 0) {
      breach = "a port outside the controller's register window was accessed";
    }
    if (breach.empty() && monitor_.UnexpectedServices() != 0) {
      breach = "the module called a PEI service it has no business calling";
    }
    if (breach.empty() && monitor_.ForeignStalls() != 0) {
      breach = "a Stall call was not passed one of the platform's services tables";
    }
    if (!breach.empty()) {
      Fail(breach, index, args, call);
    }
    if (verbose_) {
      const auto starts = std::count_if(call.log.begin(), call.log.end(), [](const Access& a) {
        return a.kind == Access::Kind::Out && a.offset == SmbusHc::HostControl;
      });
      std::fprintf(stderr,
                   "call %zu: operation %u address 0x%02llx length %llu -> %s, %zu accesses, %ld starts, %zu resets\n",
                   index, args.operation, static_cast<unsigned long long>(args.address & 0x7F),
                   static_cast<unsigned long long>(args.length), smbus::StatusName(status).c_str(), call.log.size(),
                   static_cast<long>(starts), resets);
      if (std::string(std::getenv("SMBUS_FUZZ_VERBOSE")) == "2") {
        for (const Access& a : call.log) {
          std::fprintf(stderr, "    %s\n", smbus::test::Describe(a).c_str());
        }
        PrintTrace(SIZE_MAX);
      }
    }
    if (result != nullptr) {
      *result = after_;
    }
    return call;
  }

  // The breach of the last call, with the simulator's trace of that call when
  // a finding is being reproduced.
  [[noreturn]] void Fail(const std::string& what, size_t index, const CallArgs& args, const CallRecord& call) {
    if (verbose_) {
      PrintTrace(80);
    }
    Breach(what, index, args, call);
  }

 private:
  static smbus::sim::PlatformConfig Config(bool reproducing) {
    smbus::sim::PlatformConfig config;
    // Fuzzing keeps no trace and no transaction records: the checks read
    // the monitor's log of the calls' accesses, stalls and resets.
    if (!reproducing) {
      config.traceLimit = 0;
      config.keepTransactions = false;
    }
    return config;
  }

  // The last `most` events of the simulator's trace of the last call.
  void PrintTrace(size_t most) {
    const std::vector<std::string> lines = platform_.Trace().Lines(traceFrom_);
    const size_t first = lines.size() > most ? lines.size() - most : 0;
    std::fprintf(stderr, "  simulator trace of the call (%zu events, from #%zu):\n", lines.size(), first);
    for (size_t i = first; i < lines.size(); i++) {
      std::fprintf(stderr, "    %s\n", lines[i].c_str());
    }
  }

  // Declared first: the platform's configuration depends on it.
  bool verbose_ = ReproducingAFinding();

  smbus::sim::SimPlatform platform_;
  PortMonitor monitor_;
  ScopedPortHandler attach_{&monitor_};
  GuardedBuffer buffer_{0, kMaxLength};
  std::vector<uint8_t> before_;
  std::vector<uint8_t> after_;
  size_t traceFrom_ = 0;  // where the last call's events begin in the trace
};

void ConfigureDevices(Input& in, smbus::sim::SimPlatform& platform) {
  const uint8_t flags = in.Byte();
  // A fault for every transaction to one device's address.
  const auto always = [&platform](smbus::FaultKind kind, const smbus::sim::SmbusDevice& device) {
    platform.Controller().InjectFault({.kind = kind, .address = device.Address()});
  };
  if ((flags & 0x01) != 0) {
    always(smbus::FaultKind::BadPec, *platform.Target());
  }
  platform.Spd(0)->SetWriteProtected((flags & 0x02) != 0);
  if ((flags & 0x04) != 0) {
    always(smbus::FaultKind::Nack, *platform.Spd(1));
  }
  if ((flags & 0x08) != 0) {
    always(smbus::FaultKind::Nack, *platform.Target());
  }
  if ((flags & 0x10) != 0) {
    const auto command = static_cast<uint8_t>(0x80 | (in.Byte() & 0x1F));
    std::array<uint8_t, smbus::sim::SmbusTarget::kBlockCapacity> bytes{};
    const std::span<uint8_t> block(bytes.data(), in.Byte() % (bytes.size() + 1));
    std::generate(block.begin(), block.end(), [&in] { return in.Byte(); });
    platform.Target()->SetBlock(command, block);
  }
}

void ScheduleFaults(Input& in, smbus::sim::SimPlatform& platform) {
  static constexpr smbus::FaultKind kKinds[] = {
      smbus::FaultKind::BusError,   smbus::FaultKind::Nack,         smbus::FaultKind::Hang,
      smbus::FaultKind::InUse,      smbus::FaultKind::Busy,         smbus::FaultKind::BadPec,
      smbus::FaultKind::NoByteDone, smbus::FaultKind::EndlessBlock, smbus::FaultKind::LateDeviceError};
  // Up to four faults; bit 7 of the kind byte chains another.
  for (int n = 0; n < 4; n++) {
    const uint8_t kind = in.Byte();
    smbus::FaultPlan fault;
    fault.kind = kKinds[(kind & 0x7F) % std::size(kKinds)];
    // Counted from the next transaction the controller sees.
    fault.at = platform.Controller().TransactionCount() + 1 + in.Byte() % 32;
    fault.count = in.Byte() % 24;  // 0: every transaction from `at` on
    fault.byte = in.Byte() % 34;
    fault.durationUs = static_cast<uint64_t>(in.Byte()) * 250;  // 0: until the faults stop
    platform.Controller().InjectFault(fault);
    if ((kind & 0x80) == 0) {
      break;
    }
  }
}

// Fills `args` (whose buffer keeps its allocation from call to call).
void ReadCall(Input& in, uint8_t& flags, CallArgs& args) {
  std::vector<uint8_t> data = std::move(args.data);
  args = CallArgs{};
  args.data = std::move(data);
  args.operation = in.Byte();
  const uint8_t selector = in.Byte();
  args.address = selector < 0xC0 ? kAddresses[selector % std::size(kAddresses)] : (selector & 0x7F);
  args.command = in.Byte();
  flags = in.Byte();
  args.pec = (flags & 0x01) != 0 ? TRUE : FALSE;
  args.lengthNull = (flags & 0x02) != 0;
  args.bufferNull = (flags & 0x04) != 0;
  if ((flags & 0x08) != 0) {
    // Bits the module must ignore: above bit 6 of the address, above bit 7
    // of the command.
    args.address |= static_cast<EFI_SMBUS_DEVICE_ADDRESS>(0xA5) << 7;
    args.command |= static_cast<EFI_SMBUS_DEVICE_COMMAND>(0x3C) << 8;
  }
  args.length = in.Word() % (kMaxLength + 1);
  args.data.resize(args.length);
  for (size_t i = 0; i < args.length; i++) {
    // The first bytes come from the input, the rest follow a pattern.
    args.data[i] = i < 34 ? in.Byte() : static_cast<uint8_t>(i * 7 + 1);
  }
}

}  // namespace

}  // namespace smbus::test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace smbus::test;
  Input in(std::span<const uint8_t>(data, size));
  // Built on the first input, kept for the life of the process.
  static Harness& harness = *new Harness();
  harness.Start(kResolutions[in.Byte() % std::size(kResolutions)]);
  smbus::sim::SimPlatform& platform = harness.Platform();
  ConfigureDevices(in, platform);

  size_t index = 0;
  static CallArgs& args = *new CallArgs();
  for (; index < kMaxCalls && !in.Empty() && platform.Now() < kSimulatedBudgetUs; index++) {
    uint8_t flags = 0;
    ReadCall(in, flags, args);
    if ((flags & 0x10) != 0) {
      ScheduleFaults(in, platform);
    }
    if ((flags & 0x20) != 0) {
      const uint8_t shape = in.Byte();
      std::array<uint8_t, PortMonitor::kMaxOverrideValues> bytes{};
      const std::span<uint8_t> values(bytes.data(), (shape >> 5) + 1u);
      std::generate(values.begin(), values.end(), [&in] { return in.Byte(); });
      harness.Monitor().OverrideStatus(shape & 0x1F, values);
    }
    if ((flags & 0x40) != 0 && !platform.PermanentMemoryInstalled()) {
      platform.InstallPermanentMemory();
    }
    if ((flags & 0x80) != 0) {
      platform.AdvanceTime(20000);
    }
    harness.Run(index, args);
  }

  // The faults stop: no injected fault, no other agent, no replaced status,
  // every device answering. After the bus has had time to finish what was
  // on it, a read of each present device succeeds with the device's data:
  // nothing was left claimed, busy or stale.
  platform.Controller().ClearFaults();
  platform.Controller().ReleaseOtherAgent();
  harness.Monitor().ClearOverrides();
  // A Stall PPI so coarse that a wait makes fewer than two polls can never
  // see a transaction through (the controller shows HostBusy alone at the
  // first poll after a start): the final reads use a usable one.
  const UINTN resolution = platform.StallPpi().Resolution;
  if (resolution > 500000) {
    platform.StallPpi().Resolution = 1000;
  }
  platform.AdvanceTime(100000);
  if (platform.Controller().Busy()) {
    // A target holding the clock low (hang, no-byte-done) never lets its
    // transaction end. The module kills the transactions it gives up on, so
    // what is still running here was not given up by a call (or is another
    // agent's): that fault stops when the controller gives the transaction
    // up, as its soft reset does. It leaves InUse alone, so a semaphore the
    // module failed to release is still caught below.
    platform.Controller().SoftReset();
  }

  // The final reads' arguments and results keep their storage from input to
  // input, as the calls' do.
  static CallArgs& spdRead = *new CallArgs();
  spdRead.address = smbus::sim::kDefaultSpdAddress0;
  spdRead.command = 0x02;  // the memory type byte
  spdRead.operation = EfiSmbusReadByte;
  spdRead.length = 1;
  spdRead.data.assign(1, 0x00);
  const smbus::sim::SerialEeprom* spd = platform.Spd(0);
  const uint8_t expectedSpd = spd->At(spd->Page() * 256u + 0x02);
  static std::vector<uint8_t>& got = *new std::vector<uint8_t>(kMaxLength);
  CallRecord call = harness.Run(index, spdRead, &got);
  // HostBusy is the controller's own state, which no write of the module can
  // leave behind or take away: the simulated controller shows it at the first
  // status read after a start however long ago that was, so a call that
  // returned without polling hands it to the next call's ready check. That
  // check refuses once and clears the status; the read after it must succeed.
  // A refusal for InUse (a semaphore left claimed) gets no second chance.
  if (call.status == EFI_TIMEOUT && call.log.size() == 2 &&
      (call.log[0].value & (SmbusHc::InUse | SmbusHc::HostBusy)) == SmbusHc::HostBusy) {
    call = harness.Run(++index, spdRead, &got);
  }
  if (call.status != EFI_SUCCESS || got[0] != expectedSpd) {
    harness.Fail("once the faults stopped, a read of the memory at 0x50 did not return its byte", index, spdRead, call);
  }

  static CallArgs& targetRead = *new CallArgs();
  targetRead.address = smbus::sim::kDefaultTargetAddress;
  targetRead.command = 0x40;  // word register 0
  targetRead.operation = EfiSmbusReadWord;
  targetRead.pec = TRUE;
  targetRead.length = 2;
  targetRead.data.assign(2, 0x00);
  const uint16_t expectedWord = platform.Target()->WordRegister(0);
  call = harness.Run(index + 1, targetRead, &got);
  if (call.status != EFI_SUCCESS || got[0] != (expectedWord & 0xFF) || got[1] != (expectedWord >> 8)) {
    harness.Fail("once the faults stopped, a PEC read of the target at 0x44 did not return its word", index + 1,
                 targetRead, call);
  }
  harness.Finish();
  return 0;
}
