// The SMBus2 adapter against a fake foundation and a recording SMBus PPI:
// which services table each foundation call goes through, the record the
// entry publishes, the entry's failure paths, and every member passing its
// arguments down and the status back unchanged.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "include/SmbusGuids.h"
#include "platform/host/HostPlatform.h"
#include "smbus2/Smbus2Adapter.h"

namespace {

// An SMBus PPI that records every call and answers with a set status.
class RecordingSmbus {
 public:
  struct Call {
    std::string member;
    EFI_PEI_SERVICES** services;
    EFI_PEI_SMBUS_PPI* self;
    UINTN address, command;
    UINT32 operation;
    BOOLEAN flag;   // PecCheck or ArpAll
    const void* a;  // Length, SmbusUdid, Length
    const void* b;  // Buffer, SlaveAddress, SmbusDeviceMap
    UINTN data;
    EFI_PEI_SMBUS_NOTIFY_FUNCTION notify;
  };

  EFI_PEI_SMBUS_PPI* Ppi() { return &slot_.ppi; }

  EFI_STATUS answer = EFI_SUCCESS;
  std::vector<Call> calls;

  // The members record what they were given; the PPI member types fix the
  // parameters, so pointers that are only recorded stay non-const.
  // NOLINTBEGIN(readability-non-const-parameter)
  static EFI_STATUS EFIAPI Execute(EFI_PEI_SERVICES** s, EFI_PEI_SMBUS_PPI* p, EFI_SMBUS_DEVICE_ADDRESS address,
                                   EFI_SMBUS_DEVICE_COMMAND command, EFI_SMBUS_OPERATION operation, BOOLEAN pec,
                                   UINTN* length, VOID* buffer) {
    Of(p)->calls.push_back({"Execute", s, p, address, command, operation, pec, length, buffer, 0, nullptr});
    return Of(p)->answer;
  }
  static EFI_STATUS EFIAPI ArpDevice(EFI_PEI_SERVICES** s, EFI_PEI_SMBUS_PPI* p, BOOLEAN all, EFI_SMBUS_UDID* udid,
                                     EFI_SMBUS_DEVICE_ADDRESS* address) {
    Of(p)->calls.push_back({"ArpDevice", s, p, 0, 0, 0, all, udid, address, 0, nullptr});
    return Of(p)->answer;
  }
  static EFI_STATUS EFIAPI GetArpMap(EFI_PEI_SERVICES** s, EFI_PEI_SMBUS_PPI* p, UINTN* length,
                                     EFI_SMBUS_DEVICE_MAP** map) {
    Of(p)->calls.push_back({"GetArpMap", s, p, 0, 0, 0, 0, length, map, 0, nullptr});
    return Of(p)->answer;
  }
  static EFI_STATUS EFIAPI Notify(EFI_PEI_SERVICES** s, EFI_PEI_SMBUS_PPI* p, EFI_SMBUS_DEVICE_ADDRESS address,
                                  UINTN data, EFI_PEI_SMBUS_NOTIFY_FUNCTION function) {
    Of(p)->calls.push_back({"Notify", s, p, address, 0, 0, 0, nullptr, nullptr, data, function});
    return Of(p)->answer;
  }
  // NOLINTEND(readability-non-const-parameter)

 private:
  struct Slot {
    EFI_PEI_SMBUS_PPI ppi;
    RecordingSmbus* owner;
  };
  Slot slot_{{&Execute, &ArpDevice, &GetArpMap, &Notify}, this};

  static RecordingSmbus* Of(EFI_PEI_SMBUS_PPI* p) { return reinterpret_cast<Slot*>(p)->owner; }
};

// A foundation behind three services tables (the one passed to the entry,
// the one below the IDT, and a later one), logging every call with the table
// it came through. LocatePpi finds the SMBus PPIs queued in `smbus` (one per
// dispatch, instance 0) and the SMBus2 PPIs installed so far (by instance).
class FakeFoundation {
 public:
  FakeFoundation() {
    for (Table& t : tables_) {
      t.services.LocatePpi = &LocatePpi;
      t.services.AllocatePool = &AllocatePool;
      t.services.InstallPpi = &InstallPpi;
      t.services.NotifyPpi = &NotifyPpi;
      t.owner = this;
      t.pointer = &t.services;
    }
    pool_.fill(0xA5);
    HostSetIdtPeiServices(Idt());
  }
  ~FakeFoundation() { HostSetIdtPeiServices(nullptr); }
  FakeFoundation(const FakeFoundation&) = delete;
  FakeFoundation& operator=(const FakeFoundation&) = delete;

  EFI_PEI_SERVICES** Passed() { return &tables_[0].pointer; }
  EFI_PEI_SERVICES** Idt() { return &tables_[1].pointer; }
  EFI_PEI_SERVICES** Later() { return &tables_[2].pointer; }
  bool PoolUntouched() const {
    for (UINT8 b : pool_) {
      if (b != 0xA5) {
        return false;
      }
    }
    return true;
  }
  // The SMBus2 PPI of the n-th successful install.
  EFI_PEI_SMBUS2_PPI* Smbus2(size_t n) { return static_cast<EFI_PEI_SMBUS2_PPI*>(installed.at(n)->Ppi); }

  std::vector<std::string> events;
  std::vector<EFI_PEI_SMBUS_PPI*> smbus;  // what successive SMBus PPI look-ups find
  std::vector<EFI_PEI_PPI_DESCRIPTOR*> installed;
  std::vector<VOID*> foreignSmbus2;  // SMBus2 PPIs of other producers, found before the installed ones
  std::vector<EFI_PEI_NOTIFY_DESCRIPTOR*> notifications;
  bool refusePool = false;
  EFI_STATUS installAnswer = EFI_SUCCESS;
  EFI_STATUS notifyAnswer = EFI_SUCCESS;

 private:
  struct Table {
    EFI_PEI_SERVICES services;
    FakeFoundation* owner;
    EFI_PEI_SERVICES* pointer;
  };

  static FakeFoundation* Owner(EFI_PEI_SERVICES** s) { return reinterpret_cast<Table*>(*s)->owner; }
  const char* Which(EFI_PEI_SERVICES** s) const {
    static const char* const names[] = {"passed", "idt", "later"};
    for (size_t i = 0; i < tables_.size(); ++i) {
      if (s == &tables_[i].pointer) {
        return names[i];
      }
    }
    return "other";
  }
  template <typename... Args>
  void Log(const char* format, Args... args) {
    char line[96];
    std::snprintf(line, sizeof line, format, args...);
    events.emplace_back(line);
  }

  static EFI_STATUS EFIAPI LocatePpi(EFI_PEI_SERVICES** s, EFI_GUID* guid, UINTN instance,
                                     EFI_PEI_PPI_DESCRIPTOR** descriptor, VOID** ppi) {
    FakeFoundation* self = Owner(s);
    const bool smbus = CompareGuid(guid, &EFI_PEI_SMBUS_PPI_GUID);
    const bool smbus2 = CompareGuid(guid, &EFI_PEI_SMBUS2_PPI_GUID);
    self->Log("locate(%s) %s %zu %s", self->Which(s),
              smbus    ? "smbus"
              : smbus2 ? "smbus2"
                       : "other",
              static_cast<size_t>(instance), descriptor == nullptr ? "-" : "descriptor");
    if (smbus && instance == 0 && self->nextSmbus_ < self->smbus.size()) {
      *ppi = self->smbus[self->nextSmbus_++];
      return EFI_SUCCESS;
    }
    if (smbus2) {
      const size_t foreign = self->foreignSmbus2.size();
      if (instance < foreign) {
        *ppi = self->foreignSmbus2[instance];
        return EFI_SUCCESS;
      }
      if (instance - foreign < self->installed.size()) {
        *ppi = self->installed[instance - foreign]->Ppi;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI AllocatePool(EFI_PEI_SERVICES** s, UINTN size, VOID** buffer) {
    FakeFoundation* self = Owner(s);
    self->Log("allocate(%s) %zu", self->Which(s), static_cast<size_t>(size));
    if (self->refusePool || self->used_ + size > self->pool_.size()) {
      return EFI_OUT_OF_RESOURCES;
    }
    *buffer = self->pool_.data() + self->used_;
    self->used_ += (size + 15) & ~size_t{15};
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI InstallPpi(EFI_PEI_SERVICES** s, EFI_PEI_PPI_DESCRIPTOR* list) {
    FakeFoundation* self = Owner(s);
    self->Log("install(%s)", self->Which(s));
    if (!EFI_ERROR(self->installAnswer)) {
      self->installed.push_back(list);
    }
    return self->installAnswer;
  }
  static EFI_STATUS EFIAPI NotifyPpi(EFI_PEI_SERVICES** s, EFI_PEI_NOTIFY_DESCRIPTOR* list) {
    FakeFoundation* self = Owner(s);
    self->Log("notify(%s)", self->Which(s));
    if (!EFI_ERROR(self->notifyAnswer)) {
      self->notifications.push_back(list);
    }
    return self->notifyAnswer;
  }

  std::array<Table, 3> tables_{};
  size_t nextSmbus_ = 0;
  size_t used_ = 0;
  alignas(16) std::array<UINT8, 512> pool_{};
};

// Fixture: a foundation, one recording SMBus PPI, and the adapter dispatched.
class Smbus2Adapter : public ::testing::Test {
 protected:
  void SetUp() override {
    f.smbus.push_back(lower.Ppi());
    ASSERT_EQ(EFI_SUCCESS, Smbus2PeimEntry(nullptr, f.Passed()));
    ppi = f.Smbus2(0);
    f.events.clear();
  }

  FakeFoundation f;
  RecordingSmbus lower;
  EFI_PEI_SMBUS2_PPI* ppi = nullptr;
};

TEST(Smbus2Entry, LocatesAndRegistersThroughThePassedTableAllocatesAndInstallsThroughTheIdtOne) {
  FakeFoundation f;
  RecordingSmbus lower;
  f.smbus.push_back(lower.Ppi());
  ASSERT_EQ(EFI_SUCCESS, Smbus2PeimEntry(nullptr, f.Passed()));
  const std::vector<std::string> expected = {
      "locate(passed) smbus 0 -",
      "allocate(idt) " + std::to_string(sizeof(SMBUS2_ADAPTER_RECORD)),
      "notify(passed)",
      "install(idt)",
  };
  EXPECT_EQ(expected, f.events);
  EXPECT_TRUE(lower.calls.empty());
}

TEST(Smbus2Entry, PublishesOneRecordHoldingDescriptorPpiAndTheSmbusPpi) {
  FakeFoundation f;
  RecordingSmbus lower;
  f.smbus.push_back(lower.Ppi());
  ASSERT_EQ(EFI_SUCCESS, Smbus2PeimEntry(nullptr, f.Passed()));
  ASSERT_EQ(1u, f.installed.size());
  EFI_PEI_PPI_DESCRIPTOR* d = f.installed[0];
  auto* record = reinterpret_cast<SMBUS2_ADAPTER_RECORD*>(d);
  EXPECT_EQ(0x80000010u, d->Flags);
  EXPECT_EQ(&EFI_PEI_SMBUS2_PPI_GUID, d->Guid);
  EXPECT_EQ(&record->Smbus2Ppi, d->Ppi);
  EXPECT_EQ(record, Smbus2RecordFromPpi(&record->Smbus2Ppi));
  EXPECT_EQ(&Smbus2Execute, record->Smbus2Ppi.Execute);
  EXPECT_EQ(&Smbus2ArpDevice, record->Smbus2Ppi.ArpDevice);
  EXPECT_EQ(&Smbus2GetArpMap, record->Smbus2Ppi.GetArpMap);
  EXPECT_EQ(&Smbus2Notify, record->Smbus2Ppi.Notify);
  EXPECT_EQ(lower.Ppi(), record->SmbusPpi);
  EXPECT_EQ(nullptr, record->NotifyFunction);  // the pool held 0xA5 bytes
  ASSERT_EQ(1u, f.notifications.size());
  EXPECT_EQ(&record->MemoryNotifyDescriptor, f.notifications[0]);
  EXPECT_EQ(0x80000020u, record->MemoryNotifyDescriptor.Flags);
  EXPECT_EQ(&EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID, record->MemoryNotifyDescriptor.Guid);
  EXPECT_EQ(&Smbus2OnPermanentMemory, record->MemoryNotifyDescriptor.Notify);
  EXPECT_EQ(record, Smbus2RecordFromNotifyDescriptor(&record->MemoryNotifyDescriptor));

  // The GUIDs as they lie in memory, written out here as an independent
  // oracle: the SMBus2 PPI 9CA93627-B65B-4324-A202-C0B461764543, and the
  // SMBus module's file DD66C7B9-D4B0-42EB-BC45-070A9C716214 as Identifier.
  const UINT8 smbus2Guid[16] = {0x27, 0x36, 0xA9, 0x9C, 0x5B, 0xB6, 0x24, 0x43,
                                0xA2, 0x02, 0xC0, 0xB4, 0x61, 0x76, 0x45, 0x43};
  const UINT8 fileGuid[16] = {0xB9, 0xC7, 0x66, 0xDD, 0xB0, 0xD4, 0xEB, 0x42,
                              0xBC, 0x45, 0x07, 0x0A, 0x9C, 0x71, 0x62, 0x14};
  EXPECT_EQ(0, std::memcmp(smbus2Guid, d->Guid, 16));
  EXPECT_EQ(0, std::memcmp(fileGuid, &record->Smbus2Ppi.Identifier, 16));
}

TEST(Smbus2Entry, FailurePathsPublishNothingAndSayWhy) {
  struct Case {
    const char* what;
    bool haveSmbus, refusePool;
    EFI_STATUS notifyAnswer, installAnswer, expected;
    std::vector<std::string> events;
    bool poolUntouched;
  };
  const std::string allocate = "allocate(idt) " + std::to_string(sizeof(SMBUS2_ADAPTER_RECORD));
  const Case cases[] = {
      {"no SMBus PPI", false, false, EFI_SUCCESS, EFI_SUCCESS, EFI_NOT_FOUND, {"locate(passed) smbus 0 -"}, true},
      {"pool refused",
       true,
       true,
       EFI_SUCCESS,
       EFI_SUCCESS,
       EFI_OUT_OF_RESOURCES,
       {"locate(passed) smbus 0 -", allocate},
       true},
      // The foundation's own refusals come back as they were given; a refused
      // registration publishes nothing.
      {"notification refused",
       true,
       false,
       EFI_OUT_OF_RESOURCES,
       EFI_SUCCESS,
       EFI_OUT_OF_RESOURCES,
       {"locate(passed) smbus 0 -", allocate, "notify(passed)"},
       false},
      {"install refused",
       true,
       false,
       EFI_SUCCESS,
       EFI_INVALID_PARAMETER,
       EFI_INVALID_PARAMETER,
       {"locate(passed) smbus 0 -", allocate, "notify(passed)", "install(idt)"},
       false},
  };
  for (const Case& c : cases) {
    FakeFoundation f;
    RecordingSmbus lower;
    if (c.haveSmbus) {
      f.smbus.push_back(lower.Ppi());
    }
    f.refusePool = c.refusePool;
    f.notifyAnswer = c.notifyAnswer;
    f.installAnswer = c.installAnswer;
    EXPECT_EQ(c.expected, Smbus2PeimEntry(nullptr, f.Passed())) << c.what;
    EXPECT_EQ(c.events, f.events) << c.what;
    EXPECT_TRUE(f.installed.empty()) << c.what;
    EXPECT_EQ(c.poolUntouched, f.PoolUntouched()) << c.what;
    EXPECT_TRUE(lower.calls.empty()) << c.what;
  }
}

TEST_F(Smbus2Adapter, ExecutePassesEveryArgumentAndReturnsTheStatusUnchanged) {
  UINTN length = 0;
  std::array<UINT8, 40> buffer{};
  struct Case {
    EFI_SMBUS_DEVICE_ADDRESS address;
    EFI_SMBUS_DEVICE_COMMAND command;
    UINT32 operation;
    BOOLEAN pec;
    UINTN* length;
    VOID* buffer;
    EFI_STATUS answer;
  };
  // High bits in the address and command, an operation the SMBus PPI must
  // refuse and a PEC flag other than 1 all go down as they came: the adapter
  // judges nothing.
  const Case cases[] = {
      {0x50, 0x12, EfiSmbusReadByte, FALSE, &length, buffer.data(), EFI_SUCCESS},
      {0x50, 0x00, EfiSmbusQuickWrite, FALSE, nullptr, nullptr, EFI_SUCCESS},
      {~UINTN{0}, ~UINTN{0}, EfiSmbusWriteBlock, TRUE, &length, buffer.data() + 1, EFI_CRC_ERROR},
      {0x1C4, 0x3412, EfiSmbusProcessCall, 2, &length, buffer.data(), EFI_BUFFER_TOO_SMALL},
      {0x44, 0x80, EfiSmbusReadBlock, TRUE, nullptr, buffer.data(), EFI_INVALID_PARAMETER},
      {0x7F, 0x01, 255, FALSE, &length, nullptr, EFI_INVALID_PARAMETER},
      {0x00, 0x00, EfiSmbusQuickRead, TRUE, nullptr, nullptr, EFI_UNSUPPORTED},
      {0x51, 0x02, EfiSmbusReadWord, FALSE, &length, buffer.data(), EFI_TIMEOUT},
      {0x22, 0x02, EfiSmbusWriteWord, FALSE, &length, buffer.data(), EFI_DEVICE_ERROR},
      {0x50, 0x00, EfiSmbusReadByte, FALSE, &length, buffer.data(), 0x12345678},
  };
  for (const Case& c : cases) {
    lower.calls.clear();
    lower.answer = c.answer;
    EXPECT_EQ(c.answer, ppi->Execute(ppi, c.address, c.command, static_cast<EFI_SMBUS_OPERATION>(c.operation), c.pec,
                                     c.length, c.buffer));
    ASSERT_EQ(1u, lower.calls.size());
    const RecordingSmbus::Call& got = lower.calls[0];
    EXPECT_EQ("Execute", got.member);
    EXPECT_EQ(f.Idt(), got.services);
    EXPECT_EQ(lower.Ppi(), got.self);
    EXPECT_EQ(c.address, got.address);
    EXPECT_EQ(c.command, got.command);
    EXPECT_EQ(c.operation, got.operation);
    EXPECT_EQ(c.pec, got.flag);
    EXPECT_EQ(c.length, got.a);
    EXPECT_EQ(c.buffer, got.b);
  }
  // The adapter neither asks the foundation for anything per call nor
  // touches the caller's length or buffer itself.
  EXPECT_TRUE(f.events.empty());
  EXPECT_EQ(0u, length);
  for (UINT8 b : buffer) {
    ASSERT_EQ(0, b);
  }
}

TEST_F(Smbus2Adapter, EachCallTakesTheServicesTableBelowTheIdtAsItIsThen) {
  UINT8 byte = 0;
  UINTN length = 1;
  ASSERT_EQ(EFI_SUCCESS, ppi->Execute(ppi, 0x50, 0, EfiSmbusReadByte, FALSE, &length, &byte));
  // The foundation moves to another table (as it does when permanent memory
  // is installed); the next call passes that one.
  HostSetIdtPeiServices(f.Later());
  ASSERT_EQ(EFI_SUCCESS, ppi->Execute(ppi, 0x50, 0, EfiSmbusReadByte, FALSE, &length, &byte));
  UINTN mapLength = 0;
  EFI_SMBUS_DEVICE_MAP* map = nullptr;
  ASSERT_EQ(EFI_SUCCESS, ppi->GetArpMap(ppi, &mapLength, &map));
  ASSERT_EQ(3u, lower.calls.size());
  EXPECT_EQ(f.Idt(), lower.calls[0].services);
  EXPECT_EQ(f.Later(), lower.calls[1].services);
  EXPECT_EQ(f.Later(), lower.calls[2].services);
}

TEST_F(Smbus2Adapter, ArpDeviceAndGetArpMapPassThrough) {
  EFI_SMBUS_UDID udid{};
  EFI_SMBUS_DEVICE_ADDRESS address = 0;
  UINTN length = 0;
  EFI_SMBUS_DEVICE_MAP* map = nullptr;
  struct Case {
    bool arp;
    BOOLEAN all;
    EFI_SMBUS_UDID* udid;
    EFI_SMBUS_DEVICE_ADDRESS* address;
    UINTN* length;
    EFI_SMBUS_DEVICE_MAP** map;
    EFI_STATUS answer;
  };
  const Case cases[] = {
      {true, TRUE, nullptr, &address, nullptr, nullptr, EFI_UNSUPPORTED},
      {true, FALSE, &udid, &address, nullptr, nullptr, EFI_SUCCESS},
      {true, 0x80, &udid, nullptr, nullptr, nullptr, EFI_DEVICE_ERROR},
      {false, 0, nullptr, nullptr, &length, &map, EFI_UNSUPPORTED},
      {false, 0, nullptr, nullptr, nullptr, &map, EFI_SUCCESS},
      {false, 0, nullptr, nullptr, &length, nullptr, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    lower.calls.clear();
    lower.answer = c.answer;
    const EFI_STATUS status =
        c.arp ? ppi->ArpDevice(ppi, c.all, c.udid, c.address) : ppi->GetArpMap(ppi, c.length, c.map);
    EXPECT_EQ(c.answer, status);
    ASSERT_EQ(1u, lower.calls.size());
    const RecordingSmbus::Call& got = lower.calls[0];
    EXPECT_EQ(c.arp ? "ArpDevice" : "GetArpMap", got.member);
    EXPECT_EQ(f.Idt(), got.services);
    EXPECT_EQ(lower.Ppi(), got.self);
    if (c.arp) {
      EXPECT_EQ(c.all, got.flag);
      EXPECT_EQ(c.udid, got.a);
      EXPECT_EQ(c.address, got.b);
    } else {
      EXPECT_EQ(c.length, got.a);
      EXPECT_EQ(c.map, got.b);
    }
  }
  EXPECT_TRUE(f.events.empty());
}

TEST_F(Smbus2Adapter, PermanentMemoryLocatesTheSmbusPpiAgain) {
  // The foundation has moved the SMBus module's record with the pool: the
  // SMBus PPI is found elsewhere now, through the table of the memory phase.
  RecordingSmbus moved;
  f.smbus.push_back(moved.Ppi());
  ASSERT_EQ(1u, f.notifications.size());
  EFI_PEI_NOTIFY_DESCRIPTOR* notify = f.notifications[0];
  EXPECT_EQ(EFI_SUCCESS, notify->Notify(f.Later(), notify, nullptr));
  EXPECT_EQ(std::vector<std::string>{"locate(later) smbus 0 -"}, f.events);
  EXPECT_EQ(moved.Ppi(), Smbus2RecordFromPpi(ppi)->SmbusPpi);
  moved.answer = EFI_CRC_ERROR;
  EXPECT_EQ(EFI_CRC_ERROR, ppi->Execute(ppi, 0x44, 0x80, EfiSmbusReadBlock, TRUE, nullptr, nullptr));
  EXPECT_TRUE(lower.calls.empty());
  EXPECT_EQ(1u, moved.calls.size());

  // A look-up that finds nothing leaves the record as it was.
  EXPECT_EQ(EFI_SUCCESS, notify->Notify(f.Later(), notify, nullptr));
  EXPECT_EQ(moved.Ppi(), Smbus2RecordFromPpi(ppi)->SmbusPpi);
}

TEST(Smbus2Records, EachPpiReachesTheSmbusPpiItsOwnRecordLocated) {
  FakeFoundation f;
  RecordingSmbus first;
  RecordingSmbus second;
  f.smbus = {first.Ppi(), second.Ppi()};
  ASSERT_EQ(EFI_SUCCESS, Smbus2PeimEntry(nullptr, f.Passed()));
  ASSERT_EQ(EFI_SUCCESS, Smbus2PeimEntry(nullptr, f.Passed()));
  EFI_PEI_SMBUS2_PPI* a = f.Smbus2(0);
  EFI_PEI_SMBUS2_PPI* b = f.Smbus2(1);
  ASSERT_NE(a, b);
  first.answer = EFI_DEVICE_ERROR;
  second.answer = EFI_TIMEOUT;
  // Interleaved, so that no state left by one call can steer the next.
  EXPECT_EQ(EFI_TIMEOUT, b->Execute(b, 0x51, 1, EfiSmbusQuickRead, FALSE, nullptr, nullptr));
  EXPECT_EQ(EFI_DEVICE_ERROR, a->Execute(a, 0x50, 2, EfiSmbusQuickRead, FALSE, nullptr, nullptr));
  EXPECT_EQ(EFI_TIMEOUT, b->GetArpMap(b, nullptr, nullptr));
  ASSERT_EQ(1u, first.calls.size());
  ASSERT_EQ(2u, second.calls.size());
  EXPECT_EQ(0x50u, first.calls[0].address);
  EXPECT_EQ(0x51u, second.calls[0].address);
  EXPECT_EQ("GetArpMap", second.calls[1].member);
}

// A consumer's notification function: records what it was called with.
struct Notified {
  const EFI_PEI_SMBUS2_PPI* ppi;
  EFI_SMBUS_DEVICE_ADDRESS address;
  UINTN data;
  int calls;
};
Notified gNotified{};

EFI_STATUS EFIAPI ConsumerNotification(const EFI_PEI_SMBUS2_PPI* p, EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  gNotified = {p, address, data, gNotified.calls + 1};
  return 0x0BADF00D;
}

EFI_STATUS EFIAPI ForeignExecute(const EFI_PEI_SMBUS2_PPI*, EFI_SMBUS_DEVICE_ADDRESS, EFI_SMBUS_DEVICE_COMMAND,
                                 EFI_SMBUS_OPERATION, BOOLEAN, UINTN*, VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ForeignNotification(const EFI_PEI_SMBUS2_PPI*, EFI_SMBUS_DEVICE_ADDRESS, UINTN) {
  ADD_FAILURE() << "the relay called into another producer's memory";
  return EFI_DEVICE_ERROR;
}

TEST_F(Smbus2Adapter, NotifyPassesDownAndIsNotHeldWhenTheSmbusPpiRefuses) {
  // The SMBus module refuses every registration: each one goes down and
  // comes back unchanged, and none is kept.
  lower.answer = EFI_UNSUPPORTED;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(EFI_UNSUPPORTED, ppi->Notify(ppi, 0x1C8, 0xBEEF, &ConsumerNotification)) << i;
  }
  ASSERT_EQ(2u, lower.calls.size());
  for (const RecordingSmbus::Call& got : lower.calls) {
    EXPECT_EQ("Notify", got.member);
    EXPECT_EQ(f.Idt(), got.services);
    EXPECT_EQ(lower.Ppi(), got.self);
    EXPECT_EQ(0x1C8u, got.address);
    EXPECT_EQ(0xBEEFu, got.data);
    // The consumer's function takes the SMBus2 PPI and no services table:
    // the adapter's relay goes down in its place.
    EXPECT_EQ(&Smbus2NotifyRelay, got.notify);
  }
  EXPECT_EQ(nullptr, Smbus2RecordFromPpi(ppi)->NotifyFunction);
}

TEST_F(Smbus2Adapter, AHeldRegistrationIsRelayedWithTheSmbus2Ppi) {
  lower.answer = EFI_SUCCESS;
  ASSERT_EQ(EFI_SUCCESS, ppi->Notify(ppi, 0x2A, 7, &ConsumerNotification));
  // The record keeps one registration; another is refused before it reaches
  // the SMBus PPI.
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, ppi->Notify(ppi, 0x2B, 8, &ConsumerNotification));
  ASSERT_EQ(1u, lower.calls.size());

  // An SMBus2 PPI of another producer is found first and passed over, even
  // where the memory around it happens to look like an adapter record that
  // forwards to the same SMBus PPI.
  SMBUS2_ADAPTER_RECORD foreign{};
  foreign.Smbus2Ppi.Execute = &ForeignExecute;
  foreign.SmbusPpi = lower.Ppi();
  foreign.NotifyFunction = &ForeignNotification;
  f.foreignSmbus2.push_back(&foreign.Smbus2Ppi);
  gNotified = {};
  const EFI_PEI_SMBUS_NOTIFY_FUNCTION relay = lower.calls[0].notify;
  EXPECT_EQ(0x0BADF00Du, relay(f.Later(), lower.Ppi(), 0x2A, 0x55AA));
  EXPECT_EQ(1, gNotified.calls);
  EXPECT_EQ(ppi, gNotified.ppi);
  EXPECT_EQ(0x2Au, gNotified.address);
  EXPECT_EQ(0x55AAu, gNotified.data);
  const std::vector<std::string> walk = {"locate(later) smbus2 0 -", "locate(later) smbus2 1 -"};
  EXPECT_EQ(walk, f.events);

  // A relay call for an SMBus PPI that no record forwards to calls nothing.
  RecordingSmbus other;
  f.events.clear();
  EXPECT_EQ(EFI_NOT_FOUND, relay(f.Idt(), other.Ppi(), 0x2A, 1));
  EXPECT_EQ(1, gNotified.calls);
  EXPECT_EQ(3u, f.events.size());  // the foreign PPI, the record, then the end
}

}  // namespace
