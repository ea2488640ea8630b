// Figures on the simulated platform, with the module dispatched through its
// entry: the host cost of one Execute read byte, and the bus-time overhead of
// whole reads at the bus's 100 kHz: the simulated time a read takes over the
// least time any host could take for the same transactions (the floor), at
// Stall resolutions of 1, 10 and 100 us. 1.0 is a perfect host; larger is
// slower.
//
// The floor holds everything the SMBus timing rules make the wire take:
//   - every byte on the wire, addresses included: nine clocks (eight data
//     bits and the acknowledge);
//   - every START, repeated START and STOP condition, each at the larger of
//     the simulator's charge (one clock) and the SMBus minimum (START hold
//     4.0 us; repeated START set-up 4.7 us plus hold 4.0 us; STOP set-up
//     4.0 us);
//   - the bus free time between a STOP and the next transaction's START,
//     4.7 us at least (the simulator charges nothing for it), once between
//     each two transactions of the read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "module/SmbusPeim.h"
#include "sim/SimPlatform.h"

namespace smbus::bench {

namespace {

using smbus::sim::SimPlatform;

std::unique_ptr<SimPlatform> StartedPlatform(uint32_t resolution = 1) {
  smbus::sim::PlatformConfig config;
  config.traceLimit = 0;
  config.stallResolution = resolution;
  auto platform = std::make_unique<SimPlatform>(config);
  if (!platform->StartModule(_ModuleEntryPoint).Started()) {
    return nullptr;
  }
  return platform;
}

EFI_STATUS Call(SimPlatform& platform, UINTN address, UINTN command, EFI_SMBUS_OPERATION operation, UINTN length,
                UINT8* buffer, UINTN* lengthOut = nullptr) {
  UINTN inOut = length;
  const EFI_STATUS status = platform.Execute(address, command, operation, false, &inOut, buffer);
  if (lengthOut != nullptr) {
    *lengthOut = inOut;
  }
  return status;
}

void BM_ExecuteReadByteSimulated(benchmark::State& state) {
  auto platform = StartedPlatform();
  if (!platform) {
    state.SkipWithError("the module did not start");
    return;
  }
  const uint64_t simStart = platform->Now();
  for (auto _ : state) {
    UINT8 byte = 0;
    if (Call(*platform, smbus::sim::kDefaultSpdAddress0, 0x02, EfiSmbusReadByte, 1, &byte) != EFI_SUCCESS) {
      state.SkipWithError("read byte on the simulated platform failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["sim_us_per_read"] =
      static_cast<double>(platform->Now() - simStart) / static_cast<double>(state.iterations());
  state.counters["resolution_us"] = static_cast<double>(platform->StallPpi().Resolution);
}
BENCHMARK(BM_ExecuteReadByteSimulated);

// How a whole read is made.
enum class ReadKind { SpdBytes, SpdWords, TargetBlocks };

// Reads 512 bytes and returns false on any failure or wrong byte.
bool ReadAll(SimPlatform& platform, ReadKind kind) {
  std::vector<UINT8> got(512);
  switch (kind) {
    case ReadKind::SpdBytes:
    case ReadKind::SpdWords:
      for (unsigned page = 0; page < 2; page++) {
        // A write to the page-select address switches every memory's page.
        UINT8 zero = 0;
        if (Call(platform, page == 0 ? smbus::sim::kSpdPage0Address : smbus::sim::kSpdPage1Address, 0,
                 EfiSmbusWriteByte, 1, &zero) != EFI_SUCCESS) {
          return false;
        }
        const unsigned step = kind == ReadKind::SpdBytes ? 1 : 2;
        for (unsigned offset = 0; offset < 256; offset += step) {
          UINT8* into = &got[page * 256 + offset];
          const EFI_STATUS status = Call(platform, smbus::sim::kDefaultSpdAddress0, offset,
                                         kind == ReadKind::SpdBytes ? EfiSmbusReadByte : EfiSmbusReadWord, step, into);
          if (status != EFI_SUCCESS) {
            return false;
          }
        }
      }
      return std::equal(got.begin(), got.end(), platform.Spd(0)->Contents().begin());
    case ReadKind::TargetBlocks: {
      std::vector<uint8_t> block(32);
      for (size_t i = 0; i < block.size(); i++) {
        block[i] = static_cast<uint8_t>(0xA0 + i);
      }
      platform.Target()->SetBlock(0x80, block);
      for (size_t n = 0; n < 16; n++) {
        UINTN count = 0;
        const auto into = got.begin() + static_cast<ptrdiff_t>(n * block.size());
        if (Call(platform, smbus::sim::kDefaultTargetAddress, 0x80, EfiSmbusReadBlock, 32, &*into, &count) !=
                EFI_SUCCESS ||
            count != 32 || !std::equal(block.begin(), block.end(), into)) {
          return false;
        }
      }
      return true;
    }
  }
  return false;
}

// SMBus timing minimums at 100 kHz, in microseconds.
constexpr double kStartHoldUs = 4.0;
constexpr double kRestartSetupUs = 4.7;
constexpr double kStopSetupUs = 4.0;
constexpr double kBusFreeUs = 4.7;

// The bus conditions of a read, counted as the simulator put them on the wire.
struct Conditions {
  uint64_t starts = 0;
  uint64_t restarts = 0;
  uint64_t stops = 0;
};

void BM_BusTimeOverhead(benchmark::State& state, ReadKind kind) {
  const auto resolution = static_cast<uint32_t>(state.range(0));
  double simUs = 0;
  double floorUs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto platform = StartedPlatform(resolution);
    if (!platform) {
      state.SkipWithError("the module did not start");
      return;
    }
    Conditions conditions;
    platform->Trace().SetListener([&conditions](const smbus::sim::TraceEvent& event) {
      conditions.starts += event.kind == smbus::sim::TraceKind::BusStart ? 1 : 0;
      conditions.restarts += event.kind == smbus::sim::TraceKind::BusRestart ? 1 : 0;
      conditions.stops += event.kind == smbus::sim::TraceKind::BusStop ? 1 : 0;
    });
    const uint64_t start = platform->Now();
    const size_t firstTransaction = platform->Controller().Transactions().size();
    state.ResumeTiming();
    if (!ReadAll(*platform, kind)) {
      state.SkipWithError("the read failed or returned wrong data");
      return;
    }
    state.PauseTiming();
    simUs += static_cast<double>(platform->Now() - start);
    size_t wireBytes = 0;
    const auto& transactions = platform->Controller().Transactions();
    for (size_t i = firstTransaction; i < transactions.size(); i++) {
      wireBytes += transactions[i].wire.size();
    }
    // One clock as the simulator charges it (whole microseconds, rounded up).
    const double clockUs = std::ceil(1e6 / platform->Controller().BusClockHz());
    const size_t count = transactions.size() - firstTransaction;
    floorUs += static_cast<double>(wireBytes) * 9.0 * clockUs +
               static_cast<double>(conditions.starts) * std::max(clockUs, kStartHoldUs) +
               static_cast<double>(conditions.restarts) * std::max(clockUs, kRestartSetupUs + kStartHoldUs) +
               static_cast<double>(conditions.stops) * std::max(clockUs, kStopSetupUs) +
               static_cast<double>(count > 0 ? count - 1 : 0) * kBusFreeUs;
    platform.reset();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sim_ms"] = simUs / n / 1e3;
  state.counters["floor_ms"] = floorUs / n / 1e3;
  state.counters["overhead"] = simUs / floorUs;
}
// Each read at Stall resolutions of 1, 10 and 100 us.
void AtResolutions(benchmark::internal::Benchmark* b) {
  b->ArgName("resolution_us")->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(BM_BusTimeOverhead, spd512_byte_reads, ReadKind::SpdBytes)->Apply(AtResolutions);
BENCHMARK_CAPTURE(BM_BusTimeOverhead, spd512_word_reads, ReadKind::SpdWords)->Apply(AtResolutions);
BENCHMARK_CAPTURE(BM_BusTimeOverhead, target_16x32_block_reads, ReadKind::TargetBlocks)->Apply(AtResolutions);

}  // namespace

}  // namespace smbus::bench
