// The module's start as the simulated PEI foundation runs it, and a consumer
// written as another module would write it, reading the memory modules'
// serial-presence-detect EEPROMs through the published PPI.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "include/SmbusGuids.h"
#include "module/SmbusPeim.h"
#include "sim/SimPlatform.h"

namespace {

using smbus::sim::PciAccess;
using smbus::sim::ServicesTable;
using smbus::sim::SimPlatform;
using smbus::sim::TraceEvent;
using smbus::sim::TraceKind;

constexpr uint32_t kFunction = 0x001F0300;

bool IsSmbusPpi(const TraceEvent& e) { return CompareGuid(&e.guid, &EFI_PEI_SMBUS_PPI_GUID); }

TEST(EntryOnPlatform, EnablesTheWindowClearsStatusThenPublishes) {
  SimPlatform p;
  p.InstallPlatformPpis();
  EXPECT_FALSE(p.WindowEnabled());
  p.Trace().Clear();
  p.Pci().ClearLog();
  ASSERT_EQ(EFI_SUCCESS, p.Dispatch(_ModuleEntryPoint));

  EXPECT_TRUE(p.WindowEnabled());
  EXPECT_EQ(0xEFA0, p.WindowBase());

  // The six configuration cycles, each one read-modify-write of its width.
  const auto& log = p.Pci().Log();
  ASSERT_EQ(6u, log.size());
  const struct {
    uint8_t reg;
    uint8_t width;
  } rows[] = {{0x64, 1}, {0x60, 1}, {0x20, 4}, {0x04, 2}, {0x40, 1}, {0x40, 1}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(PciAccess::Kind::Modify, log[i].kind) << i;
    EXPECT_EQ(kFunction | rows[i].reg, log[i].address) << i;
    EXPECT_EQ(rows[i].width, log[i].width) << i;
  }
  EXPECT_EQ(0xEFA1u, log[2].value);  // bit 0 of the I/O base register reads 1
  EXPECT_EQ(0x01u, log[3].value & 0x01);
  EXPECT_EQ(0x08u, log[4].written & 0x08);  // the soft reset, a cycle of its own
  EXPECT_EQ(0x01u, log[5].value & 0x07);

  // 0xFF reached HostStatus while the window decoded, before the PPI was
  // installed; the allocation and the install went through the IDT table,
  // everything else through the passed one.
  const auto events = p.Trace().Events();
  size_t statusWrite = events.size(), installed = events.size();
  for (size_t i = 0; i < events.size(); ++i) {
    const TraceEvent& e = events[i];
    if (e.kind == TraceKind::PortOut && e.address == 0xEFA0 && e.value == 0xFF && statusWrite == events.size()) {
      statusWrite = i;
    }
    if (e.kind == TraceKind::PpiInstalled && IsSmbusPpi(e)) {
      installed = i;
      EXPECT_EQ(ServicesTable::Idt, e.table);
    }
    if (e.kind == TraceKind::AllocatePool) {
      EXPECT_EQ(ServicesTable::Idt, e.table);
    }
    if (e.kind == TraceKind::PpiLocated || e.kind == TraceKind::NotifyRegistered || e.kind == TraceKind::PciModify) {
      EXPECT_EQ(ServicesTable::Passed, e.table) << smbus::sim::TraceLog::Format(e);
    }
  }
  ASSERT_LT(statusWrite, events.size());
  ASSERT_LT(installed, events.size());
  EXPECT_LT(statusWrite, installed);
  EXPECT_EQ(1u, p.Trace().Count(TraceKind::AllocatePool));
  EXPECT_EQ(1u, p.Trace().Count(TraceKind::NotifyRegistered));
  // The status write is the start's only port access.
  EXPECT_EQ(1u, p.Trace().Count(TraceKind::PortOut));
  EXPECT_EQ(0u, p.Trace().Count(TraceKind::PortIn));
}

// Installs the platform's PPIs, dispatches the module and returns the record
// behind the SMBus PPI it published (nullptr, with a failure, when it did not).
SMBUS_HOST_INSTANCE* DispatchModule(SimPlatform& p) {
  p.InstallPlatformPpis();
  EXPECT_EQ(EFI_SUCCESS, p.Dispatch(_ModuleEntryPoint));
  EFI_PEI_SMBUS_PPI* ppi = p.LocateSmbusPpi();
  EXPECT_NE(nullptr, ppi);
  return ppi != nullptr ? SmbusInstanceFromPpi(ppi) : nullptr;
}

TEST(EntryOnPlatform, ConsumerFindsThePpiAndReadsADevice) {
  SimPlatform p;
  SMBUS_HOST_INSTANCE* record = DispatchModule(p);
  ASSERT_NE(nullptr, record);
  EFI_PEI_SMBUS_PPI* ppi = &record->SmbusPpi;
  EXPECT_TRUE(p.Pool().Contains(record));
  EXPECT_EQ(p.Services(), record->PeiServices);

  UINT8 byte = 0;
  UINTN length = 1;
  ASSERT_EQ(EFI_SUCCESS, ppi->Execute(p.Services(), ppi, 0x50, 2, EfiSmbusReadByte, FALSE, &length, &byte));
  EXPECT_EQ(p.Spd(0)->At(2), byte);
  EXPECT_EQ(0x0C, byte);  // DDR4 memory type
}

// A Stall PPI of the platform's memory phase, counting its calls.
struct CountingStall {
  EFI_PEI_STALL_PPI ppi;
  SimPlatform* platform;
  unsigned calls;
  EFI_PEI_SERVICES** lastServices;
};

EFI_STATUS EFIAPI CountingStallCall(EFI_PEI_SERVICES** services, EFI_PEI_STALL_PPI* self, UINTN micros) {
  auto* stall = reinterpret_cast<CountingStall*>(self);
  stall->calls++;
  stall->lastServices = services;
  stall->platform->AdvanceTime(micros);
  return EFI_SUCCESS;
}

TEST(EntryOnPlatform, PermanentMemoryRefillsTheRecordInPlace) {
  SimPlatform p;
  p.InstallPlatformPpis();
  ASSERT_EQ(EFI_SUCCESS, p.Dispatch(_ModuleEntryPoint));
  EFI_PEI_SMBUS_PPI* ppi = p.LocateSmbusPpi();
  ASSERT_NE(nullptr, ppi);
  SMBUS_HOST_INSTANCE* record = SmbusInstanceFromPpi(ppi);
  const EFI_PEI_PPI_DESCRIPTOR descriptor = record->PpiDescriptor;
  const EFI_PEI_SMBUS_PPI members = record->SmbusPpi;
  const EFI_PEI_NOTIFY_DESCRIPTOR notify = record->NotifyDescriptor;
  record->ArpMapCount = 3;

  // The platform replaces its Stall PPI before memory comes.
  CountingStall stall{{1, &CountingStallCall}, &p, 0, nullptr};
  EFI_PEI_PPI_DESCRIPTOR newStall = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                     const_cast<EFI_GUID*>(&EFI_PEI_STALL_PPI_GUID), &stall.ppi};
  EFI_PEI_PPI_DESCRIPTOR* oldStall = nullptr;
  VOID* found = nullptr;
  ASSERT_EQ(
      EFI_SUCCESS,
      (*p.Services())->LocatePpi(p.Services(), const_cast<EFI_GUID*>(&EFI_PEI_STALL_PPI_GUID), 0, &oldStall, &found));
  ASSERT_EQ(EFI_SUCCESS, (*p.Services())->ReInstallPpi(p.Services(), oldStall, &newStall));

  const size_t mark = p.Trace().Position();
  const size_t pciBefore = p.Pci().Log().size();
  ASSERT_EQ(EFI_SUCCESS, p.InstallPermanentMemory());
  // The refill touches neither the controller nor configuration space, and
  // installs nothing of its own.
  EXPECT_EQ(0u, p.Trace().Count(TraceKind::PortIn, mark) + p.Trace().Count(TraceKind::PortOut, mark));
  EXPECT_EQ(pciBefore, p.Pci().Log().size());
  EXPECT_EQ(1u, p.Trace().Count(TraceKind::NotifyRun, mark));
  for (const TraceEvent& e : p.Trace().Select(TraceKind::PpiInstalled, mark)) {
    EXPECT_TRUE(CompareGuid(&e.guid, &EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID)) << smbus::sim::TraceLog::Format(e);
  }

  EXPECT_EQ(p.MemoryServices(), record->PeiServices);
  EXPECT_EQ(&stall.ppi, record->Stall);
  EXPECT_EQ(0, record->ArpMapCount);
  EXPECT_EQ(SMBUS_HOST_INSTANCE_SIGNATURE, record->Signature);
  EXPECT_EQ(0, std::memcmp(&descriptor, &record->PpiDescriptor, sizeof descriptor));
  EXPECT_EQ(0, std::memcmp(&members, &record->SmbusPpi, sizeof members));
  EXPECT_EQ(0, std::memcmp(&notify, &record->NotifyDescriptor, sizeof notify));
  EXPECT_EQ(ppi, p.LocateSmbusPpi());

  // A transaction now stalls through the Stall PPI and services of that time.
  const uint64_t oldStallCalls = p.StallCalls();
  UINT8 byte = 0;
  UINTN length = 1;
  ASSERT_EQ(EFI_SUCCESS, p.Execute(0x50, 0, EfiSmbusReadByte, false, &length, &byte));
  EXPECT_GT(stall.calls, 0u);
  EXPECT_EQ(p.MemoryServices(), stall.lastServices);
  EXPECT_EQ(oldStallCalls, p.StallCalls());
}

// The platform withdraws its Stall PPI or its policy before memory comes:
// the notification keeps the ones the record had, and the next transaction
// succeeds, stalling through the Stall PPI it already used.
TEST(EntryOnPlatform, PermanentMemoryWithAPpiWithdrawnKeepsTheOneTheRecordHad) {
  // Reinstalled under this GUID, a PPI is no longer found under its own.
  static const EFI_GUID kElsewhere = {0x0badf00d, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  for (const EFI_GUID* withdrawn : {&EFI_PEI_STALL_PPI_GUID, &SMBUS_HOST_POLICY_PPI_GUID}) {
    const bool stallGone = withdrawn == &EFI_PEI_STALL_PPI_GUID;
    SCOPED_TRACE(stallGone ? "Stall PPI withdrawn" : "policy withdrawn");
    SimPlatform p;
    SMBUS_HOST_INSTANCE* record = DispatchModule(p);
    ASSERT_NE(nullptr, record);
    const SMBUS_HOST_INSTANCE before = *record;

    EFI_PEI_PPI_DESCRIPTOR* old = nullptr;
    VOID* found = nullptr;
    ASSERT_EQ(EFI_SUCCESS, (*p.Services())->LocatePpi(p.Services(), const_cast<EFI_GUID*>(withdrawn), 0, &old, &found));
    EFI_PEI_PPI_DESCRIPTOR moved = {old->Flags, const_cast<EFI_GUID*>(&kElsewhere), old->Ppi};
    ASSERT_EQ(EFI_SUCCESS, (*p.Services())->ReInstallPpi(p.Services(), old, &moved));
    ASSERT_EQ(EFI_SUCCESS, p.InstallPermanentMemory());

    EXPECT_EQ(p.MemoryServices(), record->PeiServices);
    EXPECT_EQ(before.Stall, record->Stall);
    EXPECT_EQ(before.Policy, record->Policy);
    EXPECT_EQ(before.IoBase, record->IoBase);
    EXPECT_EQ(before.PlatformByte, record->PlatformByte);
    EXPECT_EQ(before.PlatformWord, record->PlatformWord);

    const uint64_t stallCalls = p.StallCalls();
    UINT8 byte = 0;
    UINTN length = 1;
    EXPECT_EQ(EFI_SUCCESS, p.Execute(0x50, 0, EfiSmbusReadByte, false, &length, &byte));
    EXPECT_GT(p.StallCalls(), stallCalls) << "the wait stalls through the Stall PPI the record kept";
  }
}

TEST(EntryOnPlatform, MissingResourcesStartNothing) {
  struct Case {
    const char* what;
    bool refusePool, policy, stall;
    EFI_STATUS expected;
  };
  for (const Case& c :
       {Case{"pool refused", true, true, true, EFI_OUT_OF_RESOURCES},
        Case{"no policy", false, false, true, EFI_NOT_FOUND}, Case{"no stall", false, true, false, EFI_NOT_FOUND}}) {
    SimPlatform p;
    if (c.policy) {
      p.InstallPolicyPpi();
    }
    if (c.stall) {
      p.InstallStallPpi();
    }
    if (c.refusePool) {
      p.Pool().RefuseNext();
    }
    const size_t mark = p.Trace().Position();
    EXPECT_EQ(c.expected, p.Dispatch(_ModuleEntryPoint)) << c.what;
    EXPECT_TRUE(p.Pci().Log().empty()) << c.what;
    EXPECT_EQ(0u, p.Trace().Count(TraceKind::PortOut, mark) + p.Trace().Count(TraceKind::PortIn, mark)) << c.what;
    EXPECT_EQ(0u, p.Trace().Count(TraceKind::NotifyRegistered, mark)) << c.what;
    EXPECT_EQ(nullptr, p.LocateSmbusPpi()) << c.what;
    EXPECT_FALSE(p.WindowEnabled()) << c.what;
  }
}

// A consumer as another module writes it: its own entry, locating the SMBus
// PPI through the services table it was given, then reading both memory
// modules' SPD, page by page, as memory initialisation does.
struct SpdReadout {
  std::array<std::array<UINT8, 512>, 2> bytes{};
};
SpdReadout* gReadout = nullptr;

EFI_STATUS EFIAPI SpdConsumerEntry(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES** PeiServices) {
  EFI_PEI_SMBUS_PPI* Smbus = nullptr;
  EFI_STATUS Status = (*PeiServices)
                          ->LocatePpi(PeiServices, const_cast<EFI_GUID*>(&EFI_PEI_SMBUS_PPI_GUID), 0, nullptr,
                                      reinterpret_cast<VOID**>(&Smbus));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Slot = 0; Slot < 2; Slot++) {
    for (UINTN Page = 0; Page < 2; Page++) {
      // A quick write to 0x36 or 0x37 selects the page on every module.
      Status = Smbus->Execute(PeiServices, Smbus, 0x36 + Page, 0, EfiSmbusQuickWrite, FALSE, nullptr, nullptr);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      for (UINTN Offset = 0; Offset < 256; Offset += 2) {
        UINTN Length = 2;
        UINT8* Out = &gReadout->bytes[Slot][Page * 256 + Offset];
        Status = Smbus->Execute(PeiServices, Smbus, 0x50 + Slot, Offset, EfiSmbusReadWord, FALSE, &Length, Out);
        if (EFI_ERROR(Status)) {
          return Status;
        }
      }
    }
  }
  return EFI_SUCCESS;
}

TEST(EntryOnPlatform, AConsumerModuleReadsBothMemoryModulesSpd) {
  SimPlatform p;
  p.InstallPlatformPpis();
  ASSERT_EQ(EFI_SUCCESS, p.Dispatch(_ModuleEntryPoint));
  SpdReadout readout;
  gReadout = &readout;
  const EFI_STATUS status = p.Dispatch(SpdConsumerEntry);
  gReadout = nullptr;  // the consumer has run; nothing may reach the local readout after this test
  ASSERT_EQ(EFI_SUCCESS, status);
  for (unsigned slot = 0; slot < 2; ++slot) {
    const auto expected = smbus::sim::DefaultSpdImage(slot);
    EXPECT_EQ(0, std::memcmp(expected.data(), readout.bytes[slot].data(), 512)) << "slot " << slot;
  }
  EXPECT_NE(0, std::memcmp(readout.bytes[0].data(), readout.bytes[1].data(), 512));
  // Nothing was left claimed: the controller is free for the next agent.
  EXPECT_EQ(0, p.Controller().PeekStatus() & 0x41);
}

}  // namespace
