// Host cost of the module's own code, away from any simulated hardware: one
// Execute read byte against the scripted register fake, and a status wait that
// runs its full one-second budget next to a bare loop that makes the same
// calls through the port and Stall seams.
#include <benchmark/benchmark.h>

#include <chrono>

#include "controller/HostRegisters.h"
#include "controller/RegisterWindow.h"
#include "platform/PortIo.h"
#include "platform/host/HostPlatform.h"
#include "tests/support/BareRecord.h"
#include "tests/support/ScriptedRegisters.h"

namespace smbus::bench {

namespace {

using namespace SmbusHc;
using smbus::test::BareRecord;

constexpr uint16_t kBenchIoBase = 0xEFA0;

// One read byte through the PPI: ready check, start, one completion poll,
// results and clean-up, every access answered by the scripted fake.
void BM_ExecuteReadByteScriptedFake(benchmark::State& state) {
  BareRecord record(kBenchIoBase, 1);
  smbus::test::ScriptedRegisters regs(kBenchIoBase);
  // Done on every HostStatus read: the ready check passes (Done is no
  // obstacle) and the completion wait ends on its first poll.
  regs.Script(HostStatus, {Done});
  regs.Script(HostData0, {0x5A});
  ScopedPortHandler attach(&regs);
  for (auto _ : state) {
    UINTN length = 1;
    UINT8 byte = 0;
    const EFI_STATUS status =
        record.Ppi().Execute(record.Services(), &record.Ppi(), 0x50, 0x12, EfiSmbusReadByte, FALSE, &length, &byte);
    if (status != EFI_SUCCESS || byte != 0x5A) {
      state.SkipWithError("read byte on the scripted fake failed");
      break;
    }
    regs.ClearLog();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExecuteReadByteScriptedFake);

// A controller that never raises a status bit: every wait runs out.
class SilentController final : public HostPortHandler {
 public:
  UINT8 In8(UINT16 /*port*/) override { return 0x00; }
  void Out8(UINT16 /*port*/, UINT8 /*value*/) override {}
};

// The module's wait with Resolution 1 (1,000,000 polls, each a HostStatus
// read and a Stall call) and, in the same iteration, a bare loop making the
// same 1,000,000 port reads and Stall calls through the same seams. The
// ratio is the module's overhead over the seams themselves.
void BM_WaitTimeoutVersusBareLoop(benchmark::State& state) {
  constexpr UINTN kPolls = 1000000;
  BareRecord record(kBenchIoBase, 1);
  SilentController controller;
  ScopedPortHandler attach(&controller);
  EFI_PEI_STALL_PPI* stall = &record.Stall();
  const auto port = static_cast<UINT16>(kBenchIoBase + HostStatus);
  std::chrono::duration<double> waitTime{0};
  std::chrono::duration<double> bareTime{0};
  for (auto _ : state) {
    const uint64_t stallsBefore = record.Stalls();
    const auto t0 = std::chrono::steady_clock::now();
    UINT8 seen = 0xFF;
    const BOOLEAN ended = WaitForHostStatus(&record.Instance(), &seen);
    const auto t1 = std::chrono::steady_clock::now();
    UINTN bareEnded = 0;
    for (UINTN poll = 0; poll < kPolls; poll++) {
      if ((IoRead8(port) & WaitStatusMask) != 0) {
        bareEnded = 1;
        break;
      }
      stall->Stall(record.Services(), stall, stall->Resolution);
    }
    const auto t2 = std::chrono::steady_clock::now();
    if (ended != FALSE || bareEnded != 0 || record.Stalls() - stallsBefore != 2 * kPolls) {
      state.SkipWithError("the wait did not run its full budget");
      break;
    }
    waitTime += t1 - t0;
    bareTime += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["wait_ms"] = 1e3 * waitTime.count() / n;
  state.counters["bare_ms"] = 1e3 * bareTime.count() / n;
  state.counters["ratio"] = waitTime.count() / bareTime.count();
  state.counters["polls"] = static_cast<double>(kPolls);
}
BENCHMARK(BM_WaitTimeoutVersusBareLoop)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace smbus::bench
