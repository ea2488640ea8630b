// Reset() of the simulated platform: a platform that has been through a
// module's life (dispatch, transactions, a fault, permanent memory, pool
// allocations, a changed memory, an extra device) behaves afterwards exactly
// as a freshly built one, and the pool's arena is reused with its idle part
// poisoned.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "hostlib/Printf.h"
#include "include/SmbusGuids.h"
#include "module/SmbusPeim.h"
#include "platform/PeiServicesTablePointer.h"
#include "platform/host/HostPlatform.h"
#include "sim/SimPlatform.h"
#include "tests/support/Sanitizers.h"

namespace smbus::test {
namespace {

using namespace smbus::sim;

// The module's start and a word read, a block read and a hung transaction,
// as the trace shows them, with what the reads returned.
std::vector<std::string> DispatchAndUse(SimPlatform& p) {
  p.InstallPlatformPpis();
  EXPECT_EQ(p.Dispatch(_ModuleEntryPoint), EFI_SUCCESS);
  UINTN length = 2;
  std::array<UINT8, 32> data{};
  EXPECT_EQ(p.Execute(0x50, 0x7E, EfiSmbusReadWord, false, &length, data.data()), EFI_SUCCESS);
  length = 32;
  EXPECT_EQ(p.Execute(0x44, 0x80, EfiSmbusReadBlock, true, &length, data.data()), EFI_SUCCESS);
  std::vector<std::string> lines = p.Trace().Lines();
  lines.push_back(smbus::Printf("data %02x %02x, block of %u", data[0], data[1], static_cast<unsigned>(length)));
  return lines;
}

TEST(PlatformReset, AUsedPlatformBehavesAsAFreshOne) {
  std::vector<std::string> fresh;
  {
    SimPlatform platform;
    fresh = DispatchAndUse(platform);
  }

  SimPlatform p;
  DispatchAndUse(p);
  // Leave as much behind as a run can: permanent memory, a changed memory,
  // a refused address and a corrupted PEC, a device of the caller's, pool
  // memory, a pending refusal, a hung transaction and a fault still
  // scheduled, a reset.
  ASSERT_EQ(p.InstallPermanentMemory(), EFI_SUCCESS);
  UINTN length = 1;
  UINT8 byte = 0x3C;
  ASSERT_EQ(p.Execute(0x50, 0x7E, EfiSmbusWriteByte, false, &length, &byte), EFI_SUCCESS);
  p.Controller().InjectFault({.kind = FaultKind::Nack, .address = kDefaultSpdAddress1});
  p.Controller().InjectFault({.kind = FaultKind::BadPec, .address = kDefaultTargetAddress});
  p.Bus().Attach(0x52, std::make_unique<SerialEeprom>(1));
  VOID* pool = nullptr;
  ASSERT_EQ((*p.CurrentServices())->AllocatePool(p.CurrentServices(), 100, &pool), EFI_SUCCESS);
  static_cast<UINT8*>(pool)[0] = 0x00;
  p.Pool().RefuseNext(3);
  p.Controller().InjectFault({.kind = FaultKind::Hang, .at = p.Controller().TransactionCount() + 1, .count = 0});
  p.StallPpi().Resolution = 1000;  // a one-second timeout in 1,000 polls
  EXPECT_EQ(p.Execute(0x50, 0x00, EfiSmbusReadByte, false, &length, &byte), EFI_TIMEOUT);
  // The module stops the transaction it gave up on; one started behind its
  // back stays hung.
  p.Controller().Write(reg::kHostAddress, 0xA1);
  p.Controller().Write(reg::kHostControl, static_cast<uint8_t>(reg::kStart | 0x08));
  EFI_PEI_SERVICES** services = p.CurrentServices();
  (*services)->ResetSystem(services);
  ASSERT_TRUE(p.Controller().Busy());

  p.Reset();
  EXPECT_EQ(p.Now(), 0u);
  EXPECT_TRUE(p.Trace().Events().empty());
  EXPECT_TRUE(p.Resets().empty());
  EXPECT_EQ(p.Pool().Used(), 0u);
  EXPECT_TRUE(p.Pool().Allocations().empty());
  EXPECT_FALSE(p.PermanentMemoryInstalled());
  EXPECT_EQ(p.CurrentServices(), p.Services());
  EXPECT_EQ(GetPeiServicesTablePointer(), p.IdtServices());
  VOID* ppi = nullptr;  // looked up behind the trace's back
  EXPECT_EQ(p.Database().Locate(const_cast<EFI_GUID*>(&EFI_PEI_SMBUS_PPI_GUID), 0, nullptr, &ppi), EFI_NOT_FOUND);
  EXPECT_EQ(p.Controller().TransactionCount(), 0u);
  EXPECT_TRUE(p.Controller().Faults().empty());
  EXPECT_FALSE(p.Controller().Busy());
  EXPECT_EQ(p.StallPpi().Resolution, 1u);
  EXPECT_EQ(p.Bus().Find(0x52), nullptr);
  EXPECT_FALSE(p.WindowEnabled());
  const std::array<uint8_t, 512> image = DefaultSpdImage(0);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), p.Spd(0)->Contents().begin()));
  // Everything after the reset, access for access, as on the fresh one.
  EXPECT_EQ(DispatchAndUse(p), fresh);
}

TEST(PlatformReset, PoolArenaIsReusedFreshAndPoisonedWhileIdle) {
  SimPlatform p;
  PoolAllocator& pool = p.Pool();
  void* first = nullptr;
  ASSERT_EQ(pool.Allocate(13, &first), EFI_SUCCESS);
  auto* bytes = static_cast<volatile uint8_t*>(first);
  for (size_t i = 0; i < 13; i++) {
    bytes[i] = 0x00;
  }
  pool.Reset();
  void* again = nullptr;
  ASSERT_EQ(pool.Allocate(13, &again), EFI_SUCCESS);
  EXPECT_EQ(again, first);
  for (size_t i = 0; i < 13; i++) {
    EXPECT_EQ(bytes[i], PoolAllocator::kFreshPattern) << "byte " << i;
  }
  if (smbus::test::kAddressSanitizer) {
    // Past the allocation, in the same 8-byte granule and in the next one.
    EXPECT_DEATH(static_cast<void>(bytes[13]), "use-after-poison");
    EXPECT_DEATH(static_cast<void>(bytes[16]), "use-after-poison");
    pool.Reset();
    EXPECT_DEATH(static_cast<void>(bytes[0]), "use-after-poison");
  }
}

}  // namespace
}  // namespace smbus::test
