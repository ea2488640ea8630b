// Reset() of the simulated platform: a platform that has been through a
// module's life (dispatch, transactions, a fault, permanent memory, pool
// allocations, a changed memory, an extra device) behaves afterwards exactly
// as a freshly built one; every device is back at its start state, whatever
// was done to it or to the bus; the pool's arena is reused with its idle
// part poisoned. And the fuzzer's platform (no trace, no transaction
// records) answers as the default one does.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <typeinfo>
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

// Every device on the bus with everything its back door shows.
std::vector<std::string> DeviceStates(SimPlatform& p) {
  std::vector<std::string> states;
  p.Bus().ForEach([&states](uint8_t address, SmbusDevice& device) {
    std::string state = smbus::Printf("0x%02x %s: %s", address, typeid(device).name(), device.Describe().c_str());
    if (const auto* eeprom = dynamic_cast<const SerialEeprom*>(&device)) {
      state +=
          smbus::Printf(" page %u pointer 0x%02x commits %u:", eeprom->Page(), eeprom->Pointer(), eeprom->Commits());
      for (uint8_t byte : eeprom->Contents()) {
        state += smbus::Printf(" %02x", byte);
      }
    }
    if (const auto* target = dynamic_cast<const SmbusTarget*>(&device)) {
      state += smbus::Printf(" selected %u word %04x rejects %u commits %u:", target->SelectedRegister(),
                             target->LastProcessCallWord(), target->PecRejects(), target->Commits());
      for (unsigned i = 0; i < 64; i++) {
        state += smbus::Printf(" b%02x", target->ByteRegister(static_cast<uint8_t>(i)));
      }
      for (unsigned i = 0; i < 32; i++) {
        state += smbus::Printf(" w%04x", target->WordRegister(static_cast<uint8_t>(i)));
      }
      for (unsigned command = 0x80; command < 0xA0; command++) {
        state += " [";
        for (uint8_t byte : target->Block(static_cast<uint8_t>(command))) {
          state += smbus::Printf("%02x", byte);
        }
        state += "]";
      }
    }
    states.push_back(state);
  });
  return states;
}

TEST(PlatformReset, EveryDeviceIsBackAtItsStartState) {
  SimPlatform fresh;
  const std::vector<std::string> start = DeviceStates(fresh);
  ASSERT_EQ(start.size(), 5u);

  SimPlatform p;
  // Through the bus: a write to each memory, a page switch, target registers
  // and a block written, a process call; then the back doors, a removed page
  // select, a memory replaced by another kind of device, a device of the
  // user's, and a transaction left open on the bus.
  p.InstallPlatformPpis();
  ASSERT_EQ(p.Dispatch(_ModuleEntryPoint), EFI_SUCCESS);
  std::array<UINT8, 32> data{0x11, 0x22, 0x33};
  UINTN length = 1;
  ASSERT_EQ(p.Execute(0x50, 0x10, EfiSmbusWriteByte, false, &length, data.data()), EFI_SUCCESS);
  ASSERT_EQ(p.Execute(0x51, 0x20, EfiSmbusWriteByte, false, &length, data.data()), EFI_SUCCESS);
  ASSERT_EQ(p.Execute(0x37, 0x00, EfiSmbusWriteByte, false, &length, data.data()), EFI_SUCCESS);
  ASSERT_EQ(p.Execute(0x44, 0x05, EfiSmbusWriteByte, true, &length, data.data()), EFI_SUCCESS);
  length = 2;
  ASSERT_EQ(p.Execute(0x44, 0x41, EfiSmbusWriteWord, false, &length, data.data()), EFI_SUCCESS);
  ASSERT_EQ(p.Execute(0x44, 0x61, EfiSmbusProcessCall, false, &length, data.data()), EFI_SUCCESS);
  length = 3;
  ASSERT_EQ(p.Execute(0x44, 0x83, EfiSmbusWriteBlock, true, &length, data.data()), EFI_SUCCESS);
  p.Spd(0)->SetWriteProtected(true);
  p.Target()->SetByteRegister(7, 0x77);
  p.Bus().Detach(kSpdPage0Address);
  p.Bus().Attach(kDefaultSpdAddress1, std::make_unique<SmbusTarget>());
  p.Bus().Attach(0x52, std::make_unique<SerialEeprom>(1));
  ASSERT_TRUE(p.Bus().Address(0xA0, false));
  ASSERT_TRUE(p.Bus().Write(0x30));
  ASSERT_NE(DeviceStates(p), start);

  p.Reset();
  EXPECT_EQ(DeviceStates(p), start);
  // The write protection, which no state line shows: a write is kept.
  p.InstallPlatformPpis();
  ASSERT_EQ(p.Dispatch(_ModuleEntryPoint), EFI_SUCCESS);
  length = 1;
  UINT8 byte = 0x5A;
  ASSERT_EQ(p.Execute(0x50, 0x10, EfiSmbusWriteByte, false, &length, &byte), EFI_SUCCESS);
  EXPECT_EQ(p.Spd(0)->At(0x10), 0x5A);
}

// The same calls on two platforms, with what each call returned and what the
// controller and the devices show after it.
std::vector<std::string> Script(SimPlatform& p) {
  std::vector<std::string> lines;
  const SimPlatform::ModuleStart start = p.StartModule(_ModuleEntryPoint);
  lines.push_back(smbus::Printf("start %llx", static_cast<unsigned long long>(start.entry)));
  struct Call {
    EFI_SMBUS_DEVICE_ADDRESS address;
    EFI_SMBUS_DEVICE_COMMAND command;
    EFI_SMBUS_OPERATION operation;
    bool pec;
    UINTN length;
  };
  const Call calls[] = {
      {0x50, 0x02, EfiSmbusReadByte, false, 1},  {0x44, 0x40, EfiSmbusReadWord, true, 2},
      {0x44, 0x80, EfiSmbusReadBlock, true, 32}, {0x44, 0x83, EfiSmbusWriteBlock, true, 5},
      {0x52, 0x00, EfiSmbusReadByte, false, 1},  {0x44, 0x61, EfiSmbusProcessCall, false, 2},
      {0x51, 0x00, EfiSmbusReadByte, false, 1},  {0x50, 0x10, EfiSmbusReadBlock, false, 32},
  };
  for (size_t i = 0; i < std::size(calls); i++) {
    if (i == 4) {
      p.Controller().InjectFault({.kind = FaultKind::BusError, .at = p.Controller().TransactionCount() + 1});
    }
    if (i == 6) {
      p.StallPpi().Resolution = 1000;
      p.Controller().InjectFault({.kind = FaultKind::Hang, .at = p.Controller().TransactionCount() + 1, .count = 1});
    }
    std::array<UINT8, 32> data{0x01, 0x02, 0x03, 0x04, 0x05};
    UINTN length = calls[i].length;
    const EFI_STATUS status =
        p.Execute(calls[i].address, calls[i].command, calls[i].operation, calls[i].pec, &length, data.data());
    std::string line = smbus::Printf("call %zu: %llx length %llu at %llu us, %u transactions, status %02x:", i,
                                     static_cast<unsigned long long>(status), static_cast<unsigned long long>(length),
                                     static_cast<unsigned long long>(p.Now()), p.Controller().TransactionCount(),
                                     p.Controller().PeekStatus());
    for (UINT8 byte : data) {
      line += smbus::Printf(" %02x", byte);
    }
    lines.push_back(line);
  }
  std::vector<std::string> devices = DeviceStates(p);
  lines.insert(lines.end(), devices.begin(), devices.end());
  lines.push_back(smbus::Printf("resets %zu", p.Resets().size()));
  return lines;
}

TEST(PlatformReset, TheFuzzersPlatformAnswersAsTheDefaultOne) {
  std::vector<std::string> expected;
  {
    SimPlatform full;
    expected = Script(full);
    EXPECT_EQ(full.Controller().Transactions().size(), full.Controller().TransactionCount());
  }
  PlatformConfig config;
  config.traceLimit = 0;
  config.keepTransactions = false;
  SimPlatform lean(config);
  EXPECT_EQ(Script(lean), expected);
  EXPECT_TRUE(lean.Trace().Events().empty());
  EXPECT_TRUE(lean.Controller().Transactions().empty());
  // Reset between runs, as the fuzzer does, with the controller left as
  // busy as it can be: another agent holding the semaphore and running a
  // transaction of its own, a fault still scheduled, another bus clock, and
  // a transaction started behind the module's back. The same answers again.
  lean.Controller().InjectFault({.kind = FaultKind::InUse, .at = lean.Controller().TransactionCount() + 1});
  lean.Controller().InjectFault({.kind = FaultKind::Busy, .at = lean.Controller().TransactionCount() + 1});
  lean.Controller().InjectFault({.kind = FaultKind::Nack, .address = kDefaultTargetAddress});
  lean.Controller().SetBusClockHz(400000);
  UINTN length = 1;
  UINT8 byte = 0;
  EXPECT_NE(lean.Execute(0x50, 0x00, EfiSmbusReadByte, false, &length, &byte), EFI_SUCCESS);
  lean.Controller().Write(reg::kHostAddress, 0xA1);
  lean.Controller().Write(reg::kHostControl, static_cast<uint8_t>(reg::kStart | 0x08));
  lean.Reset();
  EXPECT_EQ(Script(lean), expected);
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
