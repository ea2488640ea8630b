// Figures on the simulated platform, with the module dispatched through its
// entry: the host cost of one Execute read byte, and the bus-time efficiency
// of whole reads at the bus's 100 kHz: the simulated time a read takes over
// the time its bytes need on the wire (nine clocks a byte: eight data bits
// and the acknowledge), with the simulated milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "SimPlatform.h"
#include "SmbusPeim.h"

namespace smbus_bench {

namespace {

using smbus_sim::SimPlatform;

std::unique_ptr<SimPlatform> StartedPlatform() {
  smbus_sim::PlatformConfig config;
  config.traceLimit = 0;
  auto platform = std::make_unique<SimPlatform>(config);
  platform->InstallPlatformPpis();
  if (platform->Dispatch(_ModuleEntryPoint) != EFI_SUCCESS || platform->LocateSmbusPpi() == nullptr) {
    return nullptr;
  }
  return platform;
}

EFI_STATUS Call(SimPlatform& platform, UINTN address, UINTN command, EFI_SMBUS_OPERATION operation, UINTN length,
                UINT8* buffer, UINTN* lengthOut = nullptr) {
  EFI_PEI_SMBUS_PPI* ppi = platform.LocateSmbusPpi();
  UINTN inOut = length;
  const EFI_STATUS status =
      ppi->Execute(platform.CurrentServices(), ppi, address, command, operation, FALSE, &inOut, buffer);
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
    if (Call(*platform, smbus_sim::DefaultSpdAddress0, 0x02, EfiSmbusReadByte, 1, &byte) != EFI_SUCCESS) {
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
        if (Call(platform, page == 0 ? smbus_sim::SpdPage0Address : smbus_sim::SpdPage1Address, 0,
                 EfiSmbusWriteByte, 1, &zero) != EFI_SUCCESS) {
          return false;
        }
        const unsigned step = kind == ReadKind::SpdBytes ? 1 : 2;
        for (unsigned offset = 0; offset < 256; offset += step) {
          UINT8* into = &got[page * 256 + offset];
          const EFI_STATUS status =
              Call(platform, smbus_sim::DefaultSpdAddress0, offset,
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
        if (Call(platform, smbus_sim::DefaultTargetAddress, 0x80, EfiSmbusReadBlock, 32, &*into, &count) !=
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

void BM_BusTimeEfficiency(benchmark::State& state, ReadKind kind) {
  double simUs = 0;
  double floorUs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto platform = StartedPlatform();
    if (!platform) {
      state.SkipWithError("the module did not start");
      return;
    }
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
    floorUs += static_cast<double>(wireBytes) * 9.0 * 1e6 / platform->Controller().BusClockHz();
    platform.reset();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sim_ms"] = simUs / n / 1e3;
  state.counters["floor_ms"] = floorUs / n / 1e3;
  state.counters["efficiency"] = simUs / floorUs;
}
BENCHMARK_CAPTURE(BM_BusTimeEfficiency, spd512_byte_reads, ReadKind::SpdBytes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BusTimeEfficiency, spd512_word_reads, ReadKind::SpdWords)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BusTimeEfficiency, target_16x32_block_reads, ReadKind::TargetBlocks)
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace smbus_bench
