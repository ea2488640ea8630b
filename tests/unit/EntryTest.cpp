// The module's start against a minimal fake foundation: the order and width of
// the configuration cycles, the status write before the PPI is published,
// which services pointer each call goes through, the record's contents, the
// refill on the permanent-memory notification, and the failure paths.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "controller/SmbusTransaction.h"
#include "include/SmbusGuids.h"
#include "module/SmbusPeim.h"
#include "platform/host/HostPlatform.h"

namespace {

// Runs the module's entry point, and in some tests its permanent-memory callback, against a fake
// that plays the services table, the PCI configuration PPI and the I/O ports. Each service call
// finds its fake through the table it was given, so two fakes can live in one test and stand for
// the foundation before and after memory is installed. Calls become text lines in `events`, which
// the tests compare whole or by position, while the record is inspected directly in the fake's
// pool. A fake must exist before the entry runs, because its constructor registers the IDT pointer
// and the port handler.
constexpr uint32_t kIoBase = 0xEFA0;

// One fake foundation behind two services tables: the one passed to the entry
// and the one found below the IDT. Every call lands in one ordered event log
// that names the table it came through.
class FakeFoundation : public HostPortHandler {
 public:
  FakeFoundation() {
    // Both tables get the same functions and owner, so calls behave alike through either and
    // differ only in the name that is logged.
    for (auto* table : {&passed_, &idt_}) {
      // Services not assigned below stay null, so the module can use only the ones set here.
      std::memset(&table->services, 0, sizeof table->services);
      table->owner = this;
      table->services.InstallPpi = &InstallPpi;
      table->services.LocatePpi = &LocatePpi;
      table->services.NotifyPpi = &NotifyPpi;
      table->services.AllocatePool = &AllocatePool;
      table->services.PciCfg = &pci_.ppi;
      // Only the address matters: a test checks that the record carries this pointer, and nothing
      // in the fake gives it functions to call.
      table->services.CpuIo = reinterpret_cast<EFI_PEI_CPU_IO_PPI*>(&cpuIoSentinel_);
    }
    passedPointer_ = &passed_.services;
    idtPointer_ = &idt_.services;
    pci_.owner = this;
    pci_.ppi.Modify = &Modify;
    stall_.Resolution = 1;
    policy_ = {kIoBase, 0x001F0300, 0x5C, 0x12345678};
    // A recognisable pattern shows which bytes of the record the module leaves unwritten.
    pool_.fill(0xA5);
    // Registers the address of the member pointer, which is the value Which() later compares
    // against.
    HostSetIdtPeiServices(&idtPointer_);
    HostAttachPortHandler(this);
  }
  ~FakeFoundation() {
    HostAttachPortHandler(nullptr);
    HostSetIdtPeiServices(nullptr);
  }

  EFI_PEI_SERVICES** Passed() { return &passedPointer_; }
  EFI_PEI_SERVICES** Idt() { return &idtPointer_; }
  SMBUS_HOST_INSTANCE* Record() { return reinterpret_cast<SMBUS_HOST_INSTANCE*>(pool_.data()); }

  std::vector<std::string> events;
  SMBUS_HOST_POLICY_PPI policy_{};
  EFI_PEI_STALL_PPI stall_{};
  bool havePolicy = true;
  bool haveStall = true;
  bool refusePool = false;
  // Changes the policy's IoBase when the first configuration cycle runs,
  // after the record was filled.
  bool movePolicyIoBase = false;
  EFI_PEI_PPI_DESCRIPTOR* installed = nullptr;
  EFI_PEI_NOTIFY_DESCRIPTOR* notify = nullptr;

  UINT8 In8(UINT16 port) override {
    Log("in %04X", port);
    return 0x00;
  }
  void Out8(UINT16 port, UINT8 value) override { Log("out %04X %02X", port, value); }

 private:
  // `services` must stay the first member: Owner() casts the services pointer straight to the
  // Table around it. Pci relies on the same layout for `ppi`, which Modify casts back.
  struct Table {
    EFI_PEI_SERVICES services;
    FakeFoundation* owner;
  };
  struct Pci {
    EFI_PEI_PCI_CFG2_PPI ppi;
    FakeFoundation* owner;
  };

  template <typename... Args>
  void Log(const char* format, Args... args) {
    // Lines are cut at 95 characters; an event longer than that would be compared without its
    // tail.
    char line[96];
    std::snprintf(line, sizeof line, format, args...);
    events.emplace_back(line);
  }
  static FakeFoundation* Owner(EFI_PEI_SERVICES** services) { return reinterpret_cast<Table*>(*services)->owner; }
  const char* Which(EFI_PEI_SERVICES** services) const {
    // Compares the address of the pointer, not the table it leads to, so a copy of the right
    // pointer kept elsewhere is logged as "other".
    return services == &passedPointer_ ? "passed" : services == &idtPointer_ ? "idt" : "other";
  }

  static EFI_STATUS EFIAPI InstallPpi(EFI_PEI_SERVICES** s, EFI_PEI_PPI_DESCRIPTOR* list) {
    auto* self = Owner(s);
    self->Log("install(%s)", self->Which(s));
    self->installed = list;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI NotifyPpi(EFI_PEI_SERVICES** s, EFI_PEI_NOTIFY_DESCRIPTOR* list) {
    auto* self = Owner(s);
    self->Log("notify(%s)", self->Which(s));
    self->notify = list;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI AllocatePool(EFI_PEI_SERVICES** s, UINTN size, VOID** buffer) {
    auto* self = Owner(s);
    self->Log("allocate(%s) %zu", self->Which(s), static_cast<size_t>(size));
    // Every successful allocation returns the start of the same pool, so a second one would
    // overlay the first. Requests above 512 bytes are refused even without refusePool.
    if (self->refusePool || size > self->pool_.size()) {
      return EFI_OUT_OF_RESOURCES;
    }
    *buffer = self->pool_.data();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI LocatePpi(EFI_PEI_SERVICES** s, EFI_GUID* guid, UINTN instance,
                                     EFI_PEI_PPI_DESCRIPTOR** descriptor, VOID** ppi) {
    auto* self = Owner(s);
    const bool policy = CompareGuid(guid, &SMBUS_HOST_POLICY_PPI_GUID);
    const bool stall = CompareGuid(guid, &EFI_PEI_STALL_PPI_GUID);
    // Logged before the outcome is decided, so failed lookups appear as well. The last word is "-"
    // when the caller passes no descriptor pointer.
    self->Log("locate(%s) %s %zu %s", self->Which(s),
              policy  ? "policy"
              : stall ? "stall"
                      : "other",
              static_cast<size_t>(instance), descriptor == nullptr ? "-" : "descriptor");
    if (policy && self->havePolicy) {
      *ppi = &self->policy_;
      return EFI_SUCCESS;
    }
    if (stall && self->haveStall) {
      *ppi = &self->stall_;
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI Modify(EFI_PEI_SERVICES** s, EFI_PEI_PCI_CFG2_PPI* This, EFI_PEI_PCI_CFG_PPI_WIDTH width,
                                  UINT64 address, VOID* set, VOID* clear) {
    auto* self = reinterpret_cast<Pci*>(This)->owner;
    // The base is programmed by the third cycle, so a change made during the first is early enough
    // to expose a second read of the policy.
    if (self->movePolicyIoBase) {
      self->policy_.IoBase = 0x1000;
    }
    // Both operands are read as 32 bits whatever the width, so stray bits above a narrow access
    // would show in the log. Nothing is stored: the fake records the masks without applying them.
    self->Log("modify(%s) w%d %010llX set=%08X clear=%08X", self->Which(s), static_cast<int>(width),
              static_cast<unsigned long long>(address), *static_cast<UINT32*>(set), *static_cast<UINT32*>(clear));
    return EFI_SUCCESS;
  }

  Table passed_{};
  Table idt_{};
  EFI_PEI_SERVICES* passedPointer_ = nullptr;
  EFI_PEI_SERVICES* idtPointer_ = nullptr;
  Pci pci_{};
  int cpuIoSentinel_ = 0;
  // The record is placed at the start of this array by a cast, so the array carries the alignment.
  alignas(16) std::array<uint8_t, 512> pool_{};
};

TEST(Entry, StartsInOrderThroughTheRightServicesPointers) {
  FakeFoundation f;
  ASSERT_EQ(EFI_SUCCESS, _ModuleEntryPoint(nullptr, f.Passed()));
  // The whole log is compared, so an extra, missing or swapped call fails. Addresses are the
  // policy's 0x001F0300 with the register number in the low byte, as in 0x001F0364 for register
  // 0x64. The I/O base is written at 0x20 before I/O decoding is enabled at 0x04, and the port
  // write follows both, since the controller would not answer at EFA0 earlier.
  const std::vector<std::string> expected = {
      "allocate(idt) " + std::to_string(sizeof(SMBUS_HOST_INSTANCE)),
      "locate(passed) policy 0 -",
      "locate(passed) stall 0 -",
      "modify(passed) w0 00001F0364 set=000000F0 clear=000000F0",
      "modify(passed) w0 00001F0360 set=00000002 clear=0000000F",
      "modify(passed) w2 00001F0320 set=0000EFA0 clear=0000FFE0",
      "modify(passed) w1 00001F0304 set=00000001 clear=00000000",
      "modify(passed) w0 00001F0340 set=00000008 clear=00000000",
      "modify(passed) w0 00001F0340 set=00000001 clear=00000006",
      "out EFA0 FF",
      "install(idt)",
      "notify(passed)",
  };
  EXPECT_EQ(expected, f.events);
}

TEST(Entry, FillsTheRecordThatHoldsThePublishedStructures) {
  FakeFoundation f;
  ASSERT_EQ(EFI_SUCCESS, _ModuleEntryPoint(nullptr, f.Passed()));
  SMBUS_HOST_INSTANCE* r = f.Record();
  EXPECT_EQ(0, std::memcmp(&r->Signature, "psmb", 4));
  EXPECT_EQ(f.Passed(), r->PeiServices);
  EXPECT_EQ(&f.policy_, r->Policy);
  EXPECT_EQ((*f.Passed())->CpuIo, r->CpuIo);
  EXPECT_EQ(&f.stall_, r->Stall);
  EXPECT_EQ(kIoBase, r->IoBase);
  EXPECT_EQ(0x5C, r->PlatformByte);
  EXPECT_EQ(0x12345678u, r->PlatformWord);
  EXPECT_EQ(0, r->ArpMapCount);
  // The pool's pattern is left in the ARP storage: nothing writes it.
  for (UINT8 byte : r->ArpMapStorage) {
    ASSERT_EQ(0xA5, byte);
  }

  // The published pointers must be addresses inside the record itself, because the module's
  // callbacks recover the record from them by offset.
  ASSERT_EQ(&r->PpiDescriptor, f.installed);
  EXPECT_EQ(0x80000010u, r->PpiDescriptor.Flags);
  EXPECT_EQ(&EFI_PEI_SMBUS_PPI_GUID, r->PpiDescriptor.Guid);
  EXPECT_EQ(&r->SmbusPpi, r->PpiDescriptor.Ppi);
  EXPECT_EQ(&SmbusPpiExecute, r->SmbusPpi.Execute);
  EXPECT_EQ(&SmbusPpiArpDevice, r->SmbusPpi.ArpDevice);
  EXPECT_EQ(&SmbusPpiGetArpMap, r->SmbusPpi.GetArpMap);
  EXPECT_EQ(&SmbusPpiNotify, r->SmbusPpi.Notify);
  ASSERT_EQ(&r->NotifyDescriptor, f.notify);
  EXPECT_EQ(0x80000020u, r->NotifyDescriptor.Flags);
  EXPECT_EQ(&EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID, r->NotifyDescriptor.Guid);
  EXPECT_EQ(&OnPermanentMemoryInstalled, r->NotifyDescriptor.Notify);
}

TEST(Entry, RegisterNumbersAreOredIntoThePolicysLowByte) {
  FakeFoundation f;
  // ORing and adding give different results here: 0x05 | 0x64 is 0x65 where a sum would be 0x69,
  // and 0x05 | 0x04 stays 0x05 where a sum would be 0x09.
  f.policy_.PciAddress = 0x02030405;  // a non-zero register byte
  ASSERT_EQ(EFI_SUCCESS, _ModuleEntryPoint(nullptr, f.Passed()));
  std::vector<std::string> addresses;
  for (const auto& e : f.events) {
    if (e.rfind("modify", 0) == 0) {
      // Skips past the second space, after the call name and the width, and takes the ten hex
      // digits of the address.
      addresses.push_back(e.substr(e.find(' ', e.find(' ') + 1) + 1, 10));
    }
  }
  EXPECT_EQ(
      (std::vector<std::string>{"0002030465", "0002030465", "0002030425", "0002030405", "0002030445", "0002030445"}),
      addresses);
}

TEST(Entry, IoBaseIsProgrammedFromTheRecordNotTheLivePolicy) {
  FakeFoundation f;
  f.movePolicyIoBase = true;
  ASSERT_EQ(EFI_SUCCESS, _ModuleEntryPoint(nullptr, f.Passed()));
  // Event 5 is the third configuration cycle and event 9 the port write. By then the policy says
  // 0x1000, so a fresh read would log set=00001000 here.
  EXPECT_EQ("modify(passed) w2 00001F0320 set=0000EFA0 clear=0000FFE0", f.events.at(5));
  EXPECT_EQ("out EFA0 FF", f.events.at(9));
}

TEST(Entry, NotificationRefillsTheRecordInPlaceAndTouchesNothing) {
  FakeFoundation f;
  ASSERT_EQ(EFI_SUCCESS, _ModuleEntryPoint(nullptr, f.Passed()));
  SMBUS_HOST_INSTANCE* r = f.Record();
  SMBUS_HOST_INSTANCE before;
  std::memcpy(&before, r, sizeof before);

  // Permanent memory: the foundation now runs with another table, and the
  // policy and Stall PPI have been replaced.
  FakeFoundation later;
  later.policy_ = {0x0400, 0x00AA0100, 0x11, 0x22};
  // A non-zero count makes the later check for 0 prove that the callback resets it.
  r->ArpMapCount = 7;
  // Drops the entry's own events, so anything found in the log afterwards came from the callback.
  f.events.clear();
  ASSERT_EQ(EFI_SUCCESS, r->NotifyDescriptor.Notify(later.Passed(), &r->NotifyDescriptor, nullptr));
  EXPECT_TRUE(f.events.empty());
  EXPECT_EQ((std::vector<std::string>{"locate(passed) policy 0 -", "locate(passed) stall 0 -"}), later.events);

  EXPECT_EQ(later.Passed(), r->PeiServices);
  EXPECT_EQ(&later.policy_, r->Policy);
  EXPECT_EQ(&later.stall_, r->Stall);
  EXPECT_EQ(0x0400u, r->IoBase);
  EXPECT_EQ(0x11, r->PlatformByte);
  EXPECT_EQ(0x22u, r->PlatformWord);
  EXPECT_EQ(0, r->ArpMapCount);
  // Descriptor, PPI, notify descriptor and signature are as they were.
  EXPECT_EQ(before.Signature, r->Signature);
  EXPECT_EQ(0, std::memcmp(&before.PpiDescriptor, &r->PpiDescriptor, sizeof before.PpiDescriptor));
  EXPECT_EQ(0, std::memcmp(&before.SmbusPpi, &r->SmbusPpi, sizeof before.SmbusPpi));
  EXPECT_EQ(0, std::memcmp(&before.NotifyDescriptor, &r->NotifyDescriptor, sizeof before.NotifyDescriptor));
  EXPECT_EQ(0, std::memcmp(before.ArpMapStorage, r->ArpMapStorage, sizeof before.ArpMapStorage));
}

// A notification that finds no policy or no Stall PPI keeps the pointer the
// record had, and the values copied from the policy with it; everything it
// does find is refreshed.
TEST(Entry, NotificationKeepsWhatItDoesNotFind) {
  struct Case {
    const char* what;
    bool havePolicy, haveStall;
  };
  const Case cases[] = {
      {"no policy", false, true},
      {"no stall", true, false},
      {"neither", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFoundation f;
    ASSERT_EQ(EFI_SUCCESS, _ModuleEntryPoint(nullptr, f.Passed()));
    SMBUS_HOST_INSTANCE* r = f.Record();
    // `f` stays alive beside this one because the record may go on pointing at its policy or Stall
    // PPI.
    FakeFoundation later;
    later.policy_ = {0x0400, 0x00AA0100, 0x11, 0x22};
    later.havePolicy = c.havePolicy;
    later.haveStall = c.haveStall;
    // The callback succeeds even when it finds neither PPI, while the entry answers the same
    // absence with EFI_NOT_FOUND.
    ASSERT_EQ(EFI_SUCCESS, r->NotifyDescriptor.Notify(later.Passed(), &r->NotifyDescriptor, nullptr));
    EXPECT_EQ(later.Passed(), r->PeiServices);
    EXPECT_EQ(c.haveStall ? &later.stall_ : &f.stall_, r->Stall);
    EXPECT_EQ(c.havePolicy ? &later.policy_ : &f.policy_, r->Policy);
    EXPECT_EQ(c.havePolicy ? 0x0400u : kIoBase, r->IoBase);
    EXPECT_EQ(c.havePolicy ? 0x11 : 0x5C, r->PlatformByte);
    EXPECT_EQ(c.havePolicy ? 0x22u : 0x12345678u, r->PlatformWord);
  }
}

TEST(Entry, MissingResourcesStartNothing) {
  struct Case {
    const char* what;
    bool refusePool, havePolicy, haveStall;
    EFI_STATUS expected;
  };
  // Each row takes away one resource and leaves the other two in place, so the expected status can
  // come from that one alone.
  const Case cases[] = {
      {"no pool", true, true, true, EFI_OUT_OF_RESOURCES},
      {"no policy", false, false, true, EFI_NOT_FOUND},
      {"no stall", false, true, false, EFI_NOT_FOUND},
  };
  for (const auto& c : cases) {
    FakeFoundation f;
    f.refusePool = c.refusePool;
    f.havePolicy = c.havePolicy;
    f.haveStall = c.haveStall;
    EXPECT_EQ(c.expected, _ModuleEntryPoint(nullptr, f.Passed())) << c.what;
    // Lookups and the allocation are the only calls allowed before a failure: no configuration
    // cycle, port write, install or notify may have happened.
    for (const auto& e : f.events) {
      EXPECT_TRUE(e.rfind("allocate", 0) == 0 || e.rfind("locate", 0) == 0) << c.what << ": " << e;
    }
    EXPECT_EQ(nullptr, f.installed) << c.what;
    EXPECT_EQ(nullptr, f.notify) << c.what;
  }
}

}  // namespace
