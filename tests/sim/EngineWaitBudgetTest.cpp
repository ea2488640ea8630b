// The one-second bound of every status wait at the fine Stall resolutions,
// where a wait that runs out makes up to a million polls: 0 (taken as 1 us),
// 1 and 7 us (which does not divide the second), crossed with the faults
// that make a wait run out or must keep it from starting. Each case counts
// every port read and every Stall call of the one Execute call exactly: a
// poll counter or budget too narrow for a million polls, a wait that stops
// early or late, or a block write that does not follow its stream wait with
// the completion wait shows as a different count. (The fuzzer keeps to
// resolutions of 100 us and above, where no wait exceeds 10,000 polls.)
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>

#include "tests/sim/EngineFixture.h"

namespace {

using namespace smbus::sim;
using smbus::FaultKind;
using smbus::FaultPlan;

constexpr uint8_t kTarget = kDefaultTargetAddress;
constexpr uint64_t kWaitBudgetUs = 1'000'000;

enum class Case {
  Hang,          // a read byte whose transaction never completes
  NoByteDone,    // a byte-by-byte block write whose controller stops asking for bytes
  InUseHeld,     // another agent holds the InUse semaphore for the whole call
  OutlivesCall,  // a read byte on a stretched bus that outlasts its call's wait
};

struct Expectation {
  const char* name;
  EFI_STATUS status;
  // Port reads outside the waits that run out: the ready check, the
  // set-up's HostControl read, and the one read of the kill's wait when the
  // call stops the transaction it gave up on.
  uint64_t fixedReads;
  // Waits that run out, each with all its polls (one read and one stall
  // each).
  uint64_t waitsRunOut;
};

Expectation Expected(Case c) {
  switch (c) {
    case Case::Hang: return {"hang", EFI_TIMEOUT, 3, 1};
    // The stream wait for the second byte runs out, and the completion
    // wait runs at once after it and runs out too: two waits back to back.
    case Case::NoByteDone: return {"no-byte-done", EFI_TIMEOUT, 2, 2};
    // Refused by the ready check's one read: no wait at all.
    case Case::InUseHeld: return {"in-use", EFI_TIMEOUT, 1, 0};
    case Case::OutlivesCall: return {"outlives-call", EFI_TIMEOUT, 3, 1};
  }
  return {};
}

class WaitBudget : public ::testing::TestWithParam<std::tuple<UINTN, Case>> {
 protected:
  static PlatformConfig Config() {
    PlatformConfig config;
    config.traceLimit = 0;  // a million polls are counted, not kept
    return config;
  }

  WaitBudget() : platform_(Config()) {
    platform_.StallPpi().Resolution = std::get<0>(GetParam());
    platform_.InstallPlatformPpis();
    EXPECT_EQ(EFI_SUCCESS, platform_.Dispatch(_ModuleEntryPoint));
    platform_.Trace().SetListener([this](const TraceEvent& event) {
      if (event.kind == TraceKind::PortIn) {
        reads_++;
      } else if (event.kind == TraceKind::Stall) {
        stalls_++;
        wrongStall_ = wrongStall_ || event.value != std::max<UINTN>(std::get<0>(GetParam()), 1);
      }
    });
  }

  void Inject(FaultKind kind, uint32_t byte = 0) {
    FaultPlan fault;
    fault.kind = kind;
    fault.at = platform_.Controller().TransactionCount() + 1;
    fault.count = 1;
    fault.byte = byte;
    platform_.Controller().InjectFault(fault);
  }

  SimPlatform platform_;
  uint64_t reads_ = 0;
  uint64_t stalls_ = 0;
  bool wrongStall_ = false;
};

TEST_P(WaitBudget, EveryPollOfTheCallIsCounted) {
  const UINTN resolution = std::get<0>(GetParam());
  const Case c = std::get<1>(GetParam());
  const Expectation expected = Expected(c);
  const uint64_t polls = kWaitBudgetUs / std::max<UINTN>(resolution, 1);

  std::array<uint8_t, 8> data = {1, 2, 3, 4, 5, 6, 7, 8};
  UINTN length = 1;
  EFI_SMBUS_OPERATION operation = EfiSmbusReadByte;
  switch (c) {
    case Case::Hang: Inject(FaultKind::Hang); break;
    case Case::NoByteDone:
      Inject(FaultKind::NoByteDone, 1);
      operation = EfiSmbusWriteBlock;
      length = data.size();
      break;
    case Case::InUseHeld: Inject(FaultKind::InUse); break;
    case Case::OutlivesCall:
      // Four bit times a second: the read byte's 39 bit times outlast the
      // wait (at most two seconds of polls and port accesses).
      platform_.Controller().SetBusClockHz(4);
      break;
  }
  const uint64_t startedBefore = platform_.Controller().TransactionCount();
  const EFI_STATUS status =
      platform_.Execute(kTarget, c == Case::NoByteDone ? 0x80 : 0x00, operation, false, &length, data.data());

  EXPECT_EQ(status, expected.status);
  EXPECT_EQ(stalls_, expected.waitsRunOut * polls);
  EXPECT_EQ(reads_, expected.fixedReads + expected.waitsRunOut * polls);
  EXPECT_FALSE(wrongStall_) << "a Stall call not of the resolution";
  EXPECT_EQ(platform_.Controller().TransactionCount() - startedBefore, c == Case::InUseHeld ? 0u : 1u);
  // A transaction the call gave up on was stopped (the kill), not left on
  // the bus.
  EXPECT_FALSE(platform_.Controller().Busy()) << "the call left its transaction running";

  // What the fault left behind ends as it would on the bus (the other agent
  // lets go, the clock runs at its usual rate again); then the next call is
  // a plain read again.
  platform_.Controller().ReleaseOtherAgent();
  platform_.Controller().ClearFaults();
  platform_.Controller().SetBusClockHz(100000);
  platform_.AdvanceTime(20'000'000);
  platform_.Target()->SetByteRegister(0x00, 0x5C);
  uint8_t value = 0;
  length = 1;
  EXPECT_EQ(EFI_SUCCESS, platform_.Execute(kTarget, 0x00, EfiSmbusReadByte, false, &length, &value));
  EXPECT_EQ(0x5C, value);
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<UINTN, Case>>& info) {
  std::string name = Expected(std::get<1>(info.param)).name;
  for (char& ch : name) {
    ch = ch == '-' ? '_' : ch;
  }
  return name + "_at_" + std::to_string(std::get<0>(info.param)) + "us";
}

INSTANTIATE_TEST_SUITE_P(FineResolutions, WaitBudget,
                         ::testing::Combine(::testing::Values<UINTN>(0, 1, 7),
                                            ::testing::Values(Case::Hang, Case::NoByteDone, Case::InUseHeld,
                                                              Case::OutlivesCall)),
                         CaseName);

}  // namespace
