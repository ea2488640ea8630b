// The simulated foundation as a module meets it: services tables, the pool,
// ResetSystem, the platform PPIs, dispatch, the permanent-memory
// notification, Stall and the clock, the host seams, and the trace.
#include <gtest/gtest.h>

#include <sstream>

#include "hostlib/EfiNames.h"
#include "include/SmbusGuids.h"
#include "platform/PeiServicesTablePointer.h"
#include "platform/host/HostPlatform.h"
#include "tests/simulator/ModelDriver.h"

namespace smbus::test {
namespace {

using namespace smbus::sim;

// What a stand-in module saw when the foundation called it.
struct Seen {
  // The argument the entry received, kept apart from the IDT pointer because the two are expected
  // to differ.
  EFI_PEI_SERVICES** entryServices = nullptr;
  // What GetPeiServicesTablePointer returned while the entry was running, so before any move to
  // permanent memory.
  EFI_PEI_SERVICES** idtServices = nullptr;
  EFI_PEI_SERVICES** notifyServices = nullptr;
  EFI_PEI_NOTIFY_DESCRIPTOR* notifyDescriptor = nullptr;
  VOID* policy = nullptr;
  VOID* stall = nullptr;
  // Counted rather than flagged, so a test can tell a callback that ran twice from one that ran
  // once.
  int notifications = 0;
};
Seen* gSeen = nullptr;

// Records its arguments without using them. The test later compares both pointers by identity,
// which shows which services table was passed and that the descriptor is the registered one and
// not a copy.
EFI_STATUS EFIAPI OnMemory(EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR* descriptor, VOID*) {
  gSeen->notifyServices = services;
  gSeen->notifyDescriptor = descriptor;
  gSeen->notifications++;
  return EFI_SUCCESS;
}

// One descriptor forms the whole list, hence the terminate flag beside the callback flag. It has
// static storage because registration and callback happen in separate calls, after StandInEntry
// has returned.
EFI_PEI_NOTIFY_DESCRIPTOR gMemoryNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID*>(&EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID), &OnMemory};

// A consumer-shaped entry: locates the platform PPIs, registers for the
// permanent-memory notification and returns a status of its own.
EFI_STATUS EFIAPI StandInEntry(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES** services) {
  // Both pointers are taken before any service is called, so they show the state at entry.
  gSeen->entryServices = services;
  gSeen->idtServices = GetPeiServicesTablePointer();
  (*services)->LocatePpi(services, const_cast<EFI_GUID*>(&SMBUS_HOST_POLICY_PPI_GUID), 0, nullptr, &gSeen->policy);
  (*services)->LocatePpi(services, const_cast<EFI_GUID*>(&EFI_PEI_STALL_PPI_GUID), 0, nullptr, &gSeen->stall);
  (*services)->NotifyPpi(services, &gMemoryNotify);
  // A status other than success lets the test see that Dispatch hands back the entry's own result.
  return EFI_UNSUPPORTED;
}

// A stand-in consumer as the foundation dispatches it: it finds the policy
// and Stall PPIs, enables the controller's function through the PCI
// configuration PPI at the policy's addresses, then reads byte 2 of the first
// memory module by driving the controller's registers itself.
UINT8 gMemoryType = 0;

// Runs a whole byte read by polling. It leaves the result in gMemoryType, and returns
// EFI_NOT_FOUND before touching hardware if a PPI is missing, or EFI_DEVICE_ERROR if the transfer
// fails or never ends.
EFI_STATUS EFIAPI ConsumerEntry(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES** services) {
  // Both pointers start as null because the LocatePpi statuses are ignored: a lookup that finds
  // nothing shows up as a pointer that is still null.
  SMBUS_HOST_POLICY_PPI* policy = nullptr;
  EFI_PEI_STALL_PPI* stall = nullptr;
  (*services)->LocatePpi(services, const_cast<EFI_GUID*>(&SMBUS_HOST_POLICY_PPI_GUID), 0, nullptr,
                         reinterpret_cast<VOID**>(&policy));
  (*services)->LocatePpi(services, const_cast<EFI_GUID*>(&EFI_PEI_STALL_PPI_GUID), 0, nullptr,
                         reinterpret_cast<VOID**>(&stall));
  if (policy == nullptr || stall == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_PEI_PCI_CFG2_PPI* pci = (*services)->PciCfg;
  // One read-modify-write of a configuration register: the bits in clear are dropped and those in
  // set are raised, while the others keep their value.
  struct Row {
    EFI_PEI_PCI_CFG_PPI_WIDTH width;
    UINT8 reg;
    UINT32 set;
    UINT32 clear;
  };
  // The base address is programmed before I/O decoding and the host enable, so the window never
  // opens at a stale base. The mask 0xFFE0 covers address bits 5 to 15: a register holding
  // 0x00000001 becomes 0x0000EFA1 for base 0xEFA0, with bit 0 kept.
  const Row rows[] = {{EfiPeiPciCfgWidthUint32, 0x20, policy->IoBase, 0x0000FFE0},
                      {EfiPeiPciCfgWidthUint16, 0x04, 0x0001, 0},
                      {EfiPeiPciCfgWidthUint8, 0x40, 0x01, 0}};
  // Each row is copied because Modify is given pointers to its set and clear values, and the array
  // is const.
  for (Row row : rows) {
    // The register offset is merged with OR, which works because the low byte of the policy's
    // address is zero: 0x001F0300 with 0x20 gives 0x001F0320.
    pci->Modify(services, pci, row.width, policy->PciAddress | row.reg, &row.set, &row.clear);
  }
  const auto base = static_cast<UINT16>(policy->IoBase);
  // Status bits clear when written as one. An error left from an earlier transfer would make the
  // next start fail at once, so this comes before the start.
  IoWrite8(base + reg::kHostStatus, 0xFF);
  IoWrite8(base + reg::kHostAddress, Read(0x50));
  IoWrite8(base + reg::kHostCommand, 0x02);
  // The start bit goes in last, since the transaction uses the address and command already in the
  // registers.
  IoWrite8(base + reg::kHostControl, reg::kStart | kByteData);
  UINT8 status = 0;
  // Bounds the total stall time to one second whatever the resolution: 1000000 polls at 1 us, or
  // 100000 at 10 us. The resolution must not be zero.
  for (UINTN poll = 0; poll < 1000000 / stall->Resolution; poll++) {
    status = IoRead8(base + reg::kHostStatus);
    if ((status & kAnyEnd) != 0) {
      break;
    }
    stall->Stall(services, stall, stall->Resolution);
  }
  // Catches a timeout as well as an error, because in both cases the last status read lacks the
  // done bit.
  if ((status & reg::kDone) == 0) {
    return EFI_DEVICE_ERROR;
  }
  // The data is fetched before the status write below, which clears the done bit and gives up the
  // InUse semaphore.
  gMemoryType = IoRead8(base + reg::kHostData0);
  IoWrite8(base + reg::kHostStatus, 0xFF);
  return EFI_SUCCESS;
}

// Gives each test a new platform and an empty record. The constructor body publishes the record
// after both members exist, and the destructor body withdraws it before they go. gMemoryType is
// not covered, so tests that read it reset it themselves.
class FoundationTest : public ::testing::Test {
 protected:
  FoundationTest() { gSeen = &seen_; }
  ~FoundationTest() override { gSeen = nullptr; }

  Seen seen_;
  SimPlatform platform_;
};

// The two table pointers must differ so that the trace can tell which one a module used for a
// call.
TEST_F(FoundationTest, DispatchPassesTheEntryTableAndTheIdtHoldsADistinctOne) {
  platform_.InstallPlatformPpis();
  EXPECT_EQ(platform_.Dispatch(&StandInEntry), EFI_UNSUPPORTED);
  EXPECT_EQ(seen_.entryServices, platform_.Services());
  EXPECT_EQ(seen_.idtServices, platform_.IdtServices());
  EXPECT_NE(platform_.Services(), platform_.IdtServices());
  EXPECT_EQ(seen_.policy, &platform_.Policy());
  EXPECT_EQ(seen_.stall, &platform_.StallPpi());

  const auto located = platform_.Trace().Select(TraceKind::PpiLocated);
  // StandInEntry makes two lookups, policy first and Stall second, and the trace keeps that order.
  ASSERT_EQ(located.size(), 2u);
  EXPECT_EQ(located[0].table, ServicesTable::Passed);
  EXPECT_EQ(smbus::GuidName(located[0].guid), "SMBUS_HOST_POLICY_PPI");

  // With sharing on, the IDT lookup yields the same table that entries are passed.
  platform_.ShareIdtTable(true);
  EXPECT_EQ(GetPeiServicesTablePointer(), platform_.Services());
}

// Covers the path from dispatch through PCI configuration and port I/O to the simulated memory
// module, with the default policy.
TEST_F(FoundationTest, DispatchedConsumerReadsAMemoryModuleThroughTheRegisters) {
  platform_.InstallPlatformPpis();
  // Cleared first so that a value left by another test cannot satisfy the check.
  gMemoryType = 0;
  ASSERT_EQ(platform_.Dispatch(&ConsumerEntry), EFI_SUCCESS);
  EXPECT_EQ(gMemoryType, 0x0C) << "DDR4";
  EXPECT_EQ(platform_.WindowBase(), 0xEFA0);
  EXPECT_TRUE(platform_.WindowEnabled());
  // A byte read takes 390 us on the bus, and each poll costs a 1 us port read plus a 1 us stall,
  // so about 195 stalls are expected. The lower bound leaves room for small timing changes.
  EXPECT_GT(platform_.StallCalls(), 150u);
  EXPECT_EQ(platform_.Trace().Select(TraceKind::Stall).front().table, ServicesTable::Passed);
}

TEST_F(FoundationTest, DispatchedConsumerFollowsAPolicyChangedAfterInstall) {
  platform_.InstallPlatformPpis();
  // The installed PPI is the platform's own Policy object, so an edit made after installation
  // still reaches the consumer. The new base must be a multiple of 32 to fit the mask 0xFFE0.
  platform_.Policy().IoBase = 0x0400;
  platform_.StallPpi().Resolution = 10;
  gMemoryType = 0;
  ASSERT_EQ(platform_.Dispatch(&ConsumerEntry), EFI_SUCCESS);
  EXPECT_EQ(gMemoryType, 0x0C);
  EXPECT_EQ(platform_.WindowBase(), 0x0400);
  // The consumer stalls for one resolution unit per poll, so the first stall shows the changed
  // value.
  EXPECT_EQ(platform_.Trace().Select(TraceKind::Stall).front().value, 10u);
  EXPECT_EQ(IoRead8(0xEFA0 + reg::kHostData0), 0xFF) << "nothing answers at the default base";
}

// The entry must give up before its first Modify call, which is why the window is still closed
// afterwards.
TEST_F(FoundationTest, DispatchedConsumerWithoutAStallPpiFindsNone) {
  platform_.InstallPolicyPpi();
  EXPECT_EQ(platform_.Dispatch(&ConsumerEntry), EFI_NOT_FOUND);
  EXPECT_FALSE(platform_.WindowEnabled());
}

// Allocates and locates through the IDT table while the platform installs through the passed one,
// then checks that the effects are shared and only the table noted in the trace differs.
TEST_F(FoundationTest, BothTablesReachTheSameFoundationAndTheTraceSaysWhich) {
  EFI_PEI_SERVICES** idt = platform_.IdtServices();
  VOID* buffer = nullptr;
  ASSERT_EQ((*idt)->AllocatePool(idt, 32, &buffer), EFI_SUCCESS);
  platform_.InstallStallPpi();
  VOID* stall = nullptr;
  ASSERT_EQ((*idt)->LocatePpi(idt, const_cast<EFI_GUID*>(&EFI_PEI_STALL_PPI_GUID), 0, nullptr, &stall), EFI_SUCCESS);
  EXPECT_EQ(stall, &platform_.StallPpi());
  EXPECT_EQ((*idt)->CpuIo, (*platform_.Services())->CpuIo);
  EXPECT_NE((*idt)->CpuIo, nullptr);
  EXPECT_EQ((*idt)->PciCfg, platform_.PciCfg());

  const auto pool = platform_.Trace().Select(TraceKind::AllocatePool);
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool[0].table, ServicesTable::Idt);
  const auto installs = platform_.Trace().Select(TraceKind::PpiInstalled);
  ASSERT_EQ(installs.size(), 1u);
  // The platform's own installation is logged under the passed table, even though the test makes
  // its direct calls through the IDT table.
  EXPECT_EQ(installs[0].table, ServicesTable::Passed);
}

TEST_F(FoundationTest, PermanentMemoryRunsTheNotificationWithTheMovedTable) {
  platform_.InstallPlatformPpis();
  // The status is ignored because the entry returns EFI_UNSUPPORTED by design; its registration
  // stays in force all the same.
  platform_.Dispatch(&StandInEntry);
  // Registering alone must not run the callback, since the memory PPI is not installed yet.
  EXPECT_EQ(seen_.notifications, 0);
  ASSERT_EQ(platform_.InstallPermanentMemory(), EFI_SUCCESS);
  EXPECT_EQ(seen_.notifications, 1);
  EXPECT_EQ(seen_.notifyDescriptor, &gMemoryNotify);
  EXPECT_EQ(seen_.notifyServices, platform_.MemoryServices());
  // The IDT pointer has moved as well, so code that fetches its table again after the move gets
  // the one in memory.
  EXPECT_EQ(GetPeiServicesTablePointer(), platform_.MemoryServices());
  EXPECT_EQ(platform_.CurrentServices(), platform_.MemoryServices());
  const auto runs = platform_.Trace().Select(TraceKind::NotifyRun);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].table, ServicesTable::Memory);
}

// The repeated policy installation must not add a second instance, and must not bring in the Stall
// PPI.
TEST_F(FoundationTest, PlatformPpisAreInstalledSeparatelyAndOnce) {
  platform_.InstallPolicyPpi();
  platform_.InstallPolicyPpi();
  VOID* ppi = nullptr;
  EFI_PEI_SERVICES** services = platform_.Services();
  EXPECT_EQ((*services)->LocatePpi(services, const_cast<EFI_GUID*>(&EFI_PEI_STALL_PPI_GUID), 0, nullptr, &ppi),
            EFI_NOT_FOUND);
  // Instance numbers start at 0, so finding nothing at 1 proves there is no duplicate.
  EXPECT_EQ((*services)->LocatePpi(services, const_cast<EFI_GUID*>(&SMBUS_HOST_POLICY_PPI_GUID), 1, nullptr, &ppi),
            EFI_NOT_FOUND);
  EXPECT_EQ(platform_.Policy().IoBase, 0xEFA0u);
  EXPECT_EQ(platform_.Policy().PciAddress, 0x001F0300u);
  // No module has been dispatched, so there is no SMBus PPI to find, and Execute reports that as
  // EFI_NOT_FOUND.
  EXPECT_EQ(platform_.LocateSmbusPpi(), nullptr);
  UINTN length = 1;
  UINT8 byte = 0;
  EXPECT_EQ(platform_.Execute(0x50, 0, EfiSmbusReadByte, false, &length, &byte), EFI_NOT_FOUND);
}

TEST_F(FoundationTest, PoolMemoryIsFreshPatternAlignedAndRefusable) {
  EFI_PEI_SERVICES** services = platform_.Services();
  VOID* first = nullptr;
  VOID* second = nullptr;
  // An odd size puts the next free byte off an 8-byte boundary, so the alignment check on the
  // second block means something.
  ASSERT_EQ((*services)->AllocatePool(services, 13, &first), EFI_SUCCESS);
  ASSERT_EQ((*services)->AllocatePool(services, 296, &second), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 8, 0u);
  EXPECT_GE(static_cast<UINT8*>(second) - static_cast<UINT8*>(first), 13);
  const auto* bytes = static_cast<const UINT8*>(second);
  // New memory is filled with a pattern, not zeros, so a module that counts on cleared memory
  // shows itself.
  EXPECT_TRUE(std::all_of(bytes, bytes + 296, [](UINT8 b) { return b == PoolAllocator::kFreshPattern; }));

  platform_.Pool().RefuseNext();
  // A recognisable address that is not null, to prove that a refused allocation leaves the
  // caller's pointer alone.
  VOID* refused = &seen_;
  EXPECT_EQ((*services)->AllocatePool(services, 8, &refused), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(refused, &seen_);
  EXPECT_EQ((*services)->AllocatePool(services, 8, &refused), EFI_SUCCESS);
  // The refusal above applied to one call. This one fails for lack of room: earlier blocks have
  // used part of the pool, so its full capacity can no longer be had.
  EXPECT_EQ((*services)->AllocatePool(services, platform_.Pool().Capacity(), &refused), EFI_OUT_OF_RESOURCES);
}

// Resets in the middle of a transaction: no time is allowed to pass after the start, so the record
// must capture a busy controller. Control comes back to the caller, which lets the test inspect
// it.
TEST_F(FoundationTest, ResetSystemIsRecordedWithTheBusAndReturns) {
  ModelDriver driver(platform_);
  driver.Enable();
  driver.Wr(reg::kHostAddress, Read(0x50));
  driver.Wr(reg::kHostControl, reg::kStart | kByteData);
  EFI_PEI_SERVICES** services = platform_.Services();
  EXPECT_EQ((*services)->ResetSystem(services), EFI_SUCCESS);
  ASSERT_EQ(platform_.Resets().size(), 1u);
  const ResetRecord& reset = platform_.Resets()[0];
  EXPECT_EQ(reset.table, ServicesTable::Passed);
  // A transaction counts from its start, so the unfinished one is included.
  EXPECT_EQ(reset.transactions, 1u);
  EXPECT_EQ(reset.controller.hostAddress, Read(0x50));
  EXPECT_EQ(reset.controller.hostStatus & reg::kHostBusy, reg::kHostBusy);
  EXPECT_EQ(reset.time, platform_.Now());
}

// A refused service leaves a trace event whose note holds its name, so an unexpected call can be
// identified.
TEST_F(FoundationTest, UnusedServicesAreRefusedAndNamed) {
  EFI_PEI_SERVICES** services = platform_.Services();
  EXPECT_EQ((*services)->GetBootMode(services), EFI_UNSUPPORTED);
  EXPECT_EQ((*services)->FreePages(services), EFI_UNSUPPORTED);
  const auto calls = platform_.Trace().Select(TraceKind::UnexpectedService);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_STREQ(calls[0].note, "GetBootMode");
  EXPECT_STREQ(calls[1].note, "FreePages");
}

TEST_F(FoundationTest, StallAdvancesTheClockByItsArgument) {
  platform_.InstallStallPpi();
  EFI_PEI_STALL_PPI& stall = platform_.StallPpi();
  EXPECT_EQ(stall.Resolution, 1u);
  const uint64_t before = platform_.Now();
  // Passing the IDT table here makes the trace entry differ from the stalls made by dispatched
  // modules.
  stall.Stall(platform_.IdtServices(), &stall, 1'000'000);
  EXPECT_EQ(platform_.Now() - before, 1'000'000u);
  EXPECT_EQ(platform_.StallCalls(), 1u);
  EXPECT_EQ(platform_.Trace().Select(TraceKind::Stall).back().table, ServicesTable::Idt);
}

// Every value differs from the default, so a setting that was ignored would show.
TEST(FoundationConfig, ResolutionAccessCostAndPolicyComeFromTheConfiguration) {
  PlatformConfig config;
  config.stallResolution = 7;
  config.portAccessCostUs = 3;
  config.ioBase = 0x0400;
  config.pciAddress = 0x00020100;
  config.attachDefaultDevices = false;
  SimPlatform platform(config);
  EXPECT_EQ(platform.StallPpi().Resolution, 7u);
  EXPECT_EQ(platform.Policy().IoBase, 0x0400u);
  EXPECT_EQ(platform.Policy().PciAddress, 0x00020100u);
  // Offset 0x0A holds the PCI subclass and 0x0B the base class, so a little-endian word of 0x0C05
  // identifies an SMBus controller.
  EXPECT_EQ(platform.Pci().Peek(0x00020100 | 0x0A, 2), 0x0C05u) << "the controller's function moved";
  EXPECT_EQ(platform.Pci().Peek(0x001F0300, 4), 0xFFFFFFFFu) << "nothing at the default address";
  const uint64_t before = platform.Now();
  // The value read does not matter; the access is made for the 3 us it costs.
  static_cast<void>(IoRead8(0x80));
  // IoRead8 advances the platform's clock, which cppcheck cannot see.
  // cppcheck-suppress duplicateExpression
  EXPECT_EQ(platform.Now() - before, 3u);
  EXPECT_EQ(platform.Spd(0), nullptr);
  EXPECT_EQ(platform.Target(), nullptr);
}

// Repeats the cycle so that anything a destroyed platform left attached would disturb the next
// round.
TEST(FoundationSeams, EachPlatformAttachesOnConstructionAndDetachesOnDestruction) {
  for (int round = 0; round < 3; round++) {
    SimPlatform platform;
    EXPECT_EQ(GetPeiServicesTablePointer(), platform.IdtServices());
    ModelDriver driver(platform);
    driver.Enable();
    driver.Wr(reg::kHostAddress, 0x5A);
    EXPECT_EQ(driver.Rd(reg::kHostAddress), 0x5A);
    // The single status is the read just above: set-up reads no ports, writes are traced under
    // another kind, and each platform begins with an empty trace.
    EXPECT_EQ(platform.Trace().Count(TraceKind::PortIn), 1u);
  }
  EXPECT_EQ(GetPeiServicesTablePointer(), nullptr);
  EXPECT_EQ(HostAttachedPortHandler(), nullptr);
  // With no handler attached, a port read gives all ones.
  EXPECT_EQ(IoRead8(0xEFA0 + reg::kHostAddress), 0xFF);
}

TEST(FoundationTrace, PrintsOneStableLinePerEvent) {
  SimPlatform platform;
  ModelDriver driver(platform);
  platform.InstallStallPpi();
  driver.Enable();
  // Marks the end of set-up, so the lines compared below start with the transaction itself.
  const size_t mark = platform.Trace().Position();
  driver.Run(Read(0x50), 0x02, kByteData);
  const std::vector<std::string> lines = platform.Trace().Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[         0 us] pei  InstallPpi via passed: EFI_PEI_STALL_PPI -> EFI_SUCCESS");
  EXPECT_EQ(lines[1],
            "[         0 us] pci  modify32 00:1f.3 0x20  0x00000001 -> 0x0000efa1 (set 0x0000efa0 clear "
            "0x0000ffe0) via passed");
  std::vector<std::string> run;
  for (const std::string& line : platform.Trace().Lines(mark)) {
    // The prefix is 16 characters: a bracket, the time in a field of ten, and the unit with its
    // closing bracket and space. A time of more than ten digits would shift the cut.
    run.push_back(line.substr(16));  // without the time
  }
  const std::vector<std::string> expectedStart = {
      "io   out  0xefa0 HostStatus    <- 0x9e",
      "io   out  0xefac AuxStatus     <- 0x01",
      "io   out  0xefad AuxControl    <- 0x00",
      "io   out  0xefa4 HostAddress   <- 0xa1",
      "io   out  0xefa3 HostCommand   <- 0x02",
      "io   out  0xefa5 HostData0     <- 0x00",
      "io   out  0xefa6 HostData1     <- 0x00",
      "io   out  0xefa2 HostControl   <- 0x48",
      "hc   start (0x48)",
      "io   in   0xefa0 HostStatus    -> 0x01",
      "pei  Stall 1 us via passed",
  };
  // Must stop the test when lines are missing, since the range built below would otherwise run
  // past the end of the vector.
  ASSERT_GE(run.size(), expectedStart.size());
  EXPECT_EQ(std::vector<std::string>(run.begin(), run.begin() + expectedStart.size()), expectedStart);
  // Bus events fall between status polls at places set by timing, so these lines are searched for
  // instead of compared by position.
  EXPECT_NE(std::find(run.begin(), run.end(), "bus  write 0xa0 ack"), run.end());
  // The host answers the last byte of a read with a nack, which ends the transfer and is not an
  // error.
  EXPECT_NE(std::find(run.begin(), run.end(), "bus  read  0x0c nack"), run.end());
  EXPECT_NE(std::find(run.begin(), run.end(), "hc   done (0x02)"), run.end());

  std::ostringstream printed;
  platform.Trace().Print(printed, mark);
  const std::string text = printed.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(run.size()));
}

// Five port reads produce five events: the first three are stored and the other two only raise the
// dropped count.
TEST(FoundationTrace, KeepsAtMostItsLimitAndCountsTheRest) {
  PlatformConfig config;
  config.traceLimit = 3;
  SimPlatform platform(config);
  for (int i = 0; i < 5; i++) {
    static_cast<void>(IoRead8(0x80));
  }
  EXPECT_EQ(platform.Trace().Events().size(), 3u);
  EXPECT_EQ(platform.Trace().Dropped(), 2u);
}

}  // namespace
}  // namespace smbus::test
