// The SMBus2 adapter on the simulated platform, dispatched after the SMBus
// module as a firmware volume would order them: a consumer that knows only
// the SMBus2 PPI reads the memory modules' SPD, the adapter adds nothing to
// what the controller sees or what the caller gets back, and it keeps
// working once the foundation has moved to permanent memory.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "include/SmbusGuids.h"
#include "module/SmbusPeim.h"
#include "sim/SimPlatform.h"
#include "smbus2/Smbus2Adapter.h"

namespace {

using smbus::sim::ServicesTable;
using smbus::sim::SimPlatform;
using smbus::sim::TraceEvent;
using smbus::sim::TraceKind;

EFI_PEI_SMBUS2_PPI* LocateSmbus2(EFI_PEI_SERVICES** services) {
  VOID* ppi = nullptr;
  if (EFI_ERROR((*services)->LocatePpi(services, const_cast<EFI_GUID*>(&EFI_PEI_SMBUS2_PPI_GUID), 0, nullptr, &ppi))) {
    return nullptr;
  }
  return static_cast<EFI_PEI_SMBUS2_PPI*>(ppi);
}

// The platform with the SMBus module and then the adapter dispatched.
void StartBoth(SimPlatform& p) {
  p.InstallPlatformPpis();
  ASSERT_EQ(EFI_SUCCESS, p.Dispatch(_ModuleEntryPoint));
  ASSERT_EQ(EFI_SUCCESS, p.Dispatch(Smbus2PeimEntry));
}

// A consumer module of the current interface: it locates only the SMBus2
// PPI and reads every byte of both memory modules' SPD, one page at a time.
struct SpdBytes {
  std::array<std::array<UINT8, 512>, 2> slot{};
};
SpdBytes* gSpd = nullptr;

EFI_STATUS EFIAPI Smbus2SpdConsumer(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES** PeiServices) {
  EFI_PEI_SMBUS2_PPI* Smbus = LocateSmbus2(PeiServices);
  if (Smbus == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Page = 0; Page < 2; Page++) {
    // A quick write to 0x36 or 0x37 selects that page on every module.
    EFI_STATUS Status = Smbus->Execute(Smbus, 0x36 + Page, 0, EfiSmbusQuickWrite, FALSE, nullptr, nullptr);
    for (UINTN Slot = 0; Slot < 2 && !EFI_ERROR(Status); Slot++) {
      for (UINTN Offset = 0; Offset < 256 && !EFI_ERROR(Status); Offset++) {
        UINTN Length = 1;
        Status = Smbus->Execute(Smbus, 0x50 + Slot, Offset, EfiSmbusReadByte, FALSE, &Length,
                                &gSpd->slot[Slot][Page * 256 + Offset]);
      }
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

TEST(Smbus2OnPlatform, AConsumerOfOnlySmbus2ReadsBothMemoryModulesSpd) {
  SimPlatform p;
  StartBoth(p);
  SpdBytes spd;
  gSpd = &spd;
  const size_t mark = p.Trace().Position();
  const EFI_STATUS status = p.Dispatch(Smbus2SpdConsumer);
  gSpd = nullptr;
  ASSERT_EQ(EFI_SUCCESS, status);
  for (unsigned slot = 0; slot < 2; ++slot) {
    const auto expected = smbus::sim::DefaultSpdImage(slot);
    EXPECT_EQ(0, std::memcmp(expected.data(), spd.slot[slot].data(), 512)) << "slot " << slot;
  }
  // The consumer asked the foundation for the SMBus2 PPI alone.
  for (const TraceEvent& e : p.Trace().Select(TraceKind::PpiLocated, mark)) {
    EXPECT_TRUE(CompareGuid(&e.guid, &EFI_PEI_SMBUS2_PPI_GUID)) << smbus::sim::TraceLog::Format(e);
  }
  EXPECT_EQ(0, p.Controller().PeekStatus() & 0x41);
}

TEST(Smbus2OnPlatform, PublishesOneSmbus2PpiNamingTheSmbusModule) {
  SimPlatform p;
  StartBoth(p);
  EFI_PEI_SMBUS2_PPI* ppi = LocateSmbus2(p.Services());
  ASSERT_NE(nullptr, ppi);
  const EFI_GUID smbusFile = SMBUS_PEIM_FILE_GUID_VALUE;
  EXPECT_TRUE(CompareGuid(&ppi->Identifier, &smbusFile));
  SMBUS2_ADAPTER_RECORD* record = Smbus2RecordFromPpi(ppi);
  EXPECT_TRUE(p.Pool().Contains(record));
  EXPECT_EQ(p.LocateSmbusPpi(), record->SmbusPpi);
  EXPECT_EQ(2u, p.Trace().Count(TraceKind::AllocatePool));  // one record each
  VOID* second = nullptr;
  EXPECT_EQ(
      EFI_NOT_FOUND,
      (*p.Services())->LocatePpi(p.Services(), const_cast<EFI_GUID*>(&EFI_PEI_SMBUS2_PPI_GUID), 1, nullptr, &second));
}

TEST(Smbus2OnPlatform, DispatchedBeforeTheSmbusModuleItInstallsNothing) {
  SimPlatform p;
  p.InstallPlatformPpis();
  const size_t mark = p.Trace().Position();
  EXPECT_EQ(EFI_NOT_FOUND, p.Dispatch(Smbus2PeimEntry));
  EXPECT_EQ(0u, p.Trace().Count(TraceKind::AllocatePool, mark));
  EXPECT_EQ(0u, p.Trace().Count(TraceKind::PpiInstalled, mark));
  EXPECT_EQ(nullptr, LocateSmbus2(p.Services()));
  // Dispatched again once the SMBus PPI is there, it starts.
  ASSERT_EQ(EFI_SUCCESS, p.Dispatch(_ModuleEntryPoint));
  ASSERT_EQ(EFI_SUCCESS, p.Dispatch(Smbus2PeimEntry));
  EXPECT_NE(nullptr, LocateSmbus2(p.Services()));
}

// What one call did: its status, *Length, the buffer, and every port access
// and stall it caused, as the controller and the clock saw them.
struct Outcome {
  EFI_STATUS status;
  UINTN length;
  std::array<UINT8, 34> buffer;
  std::vector<std::string> accesses;
};

struct Call {
  const char* what;
  EFI_SMBUS_DEVICE_ADDRESS address;
  EFI_SMBUS_DEVICE_COMMAND command;
  EFI_SMBUS_OPERATION operation;
  bool pec;
  UINTN length;
  bool nullBuffer;
};

Outcome RunOnce(bool throughSmbus2, const Call& c) {
  SimPlatform p;
  p.InstallPlatformPpis();
  EXPECT_EQ(EFI_SUCCESS, p.Dispatch(_ModuleEntryPoint));
  EXPECT_EQ(EFI_SUCCESS, p.Dispatch(Smbus2PeimEntry));
  Outcome out{};
  out.length = c.length;
  for (size_t i = 0; i < out.buffer.size(); ++i) {
    out.buffer[i] = static_cast<UINT8>(0xC0 + i);
  }
  VOID* buffer = c.nullBuffer ? nullptr : out.buffer.data();
  const size_t mark = p.Trace().Position();
  if (throughSmbus2) {
    EFI_PEI_SMBUS2_PPI* ppi = LocateSmbus2(p.Services());
    out.status = ppi->Execute(ppi, c.address, c.command, c.operation, c.pec, &out.length, buffer);
  } else {
    EFI_PEI_SMBUS_PPI* ppi = p.LocateSmbusPpi();
    out.status = ppi->Execute(p.Services(), ppi, c.address, c.command, c.operation, c.pec, &out.length, buffer);
  }
  for (const TraceEvent& e : p.Trace().EventsSince(mark)) {
    if (e.kind == TraceKind::PortIn || e.kind == TraceKind::PortOut || e.kind == TraceKind::Stall ||
        e.kind == TraceKind::Reset) {
      out.accesses.push_back(smbus::sim::TraceLog::Format(e));
    }
  }
  return out;
}

TEST(Smbus2OnPlatform, ThroughTheAdapterEveryCallEndsAsItDoesThroughTheSmbusPpi) {
  // Successes, refusals and bus failures of the module, each run on a fresh
  // platform once through each PPI.
  const Call calls[] = {
      {"read byte", 0x50, 0x02, EfiSmbusReadByte, false, 1, false},
      {"read word, high bits set", 0x1D0, 0x1204, EfiSmbusReadWord, false, 2, false},
      {"write byte", 0x44, 0x05, EfiSmbusWriteByte, false, 1, false},
      {"block read with PEC", 0x44, 0x80, EfiSmbusReadBlock, true, 32, false},
      {"block write", 0x44, 0x81, EfiSmbusWriteBlock, false, 5, false},
      {"process call", 0x44, 0x60, EfiSmbusProcessCall, false, 2, false},
      {"absent device", 0x23, 0x00, EfiSmbusReadByte, false, 1, false},
      {"PEC read of an EEPROM", 0x50, 0x00, EfiSmbusReadByte, true, 1, false},
      {"buffer too small", 0x50, 0x00, EfiSmbusReadWord, false, 1, false},
      {"no buffer", 0x50, 0x00, EfiSmbusReadByte, false, 1, true},
      {"quick with PEC", 0x50, 0x00, EfiSmbusQuickRead, true, 0, true},
      {"not an operation", 0x50, 0x00, static_cast<EFI_SMBUS_OPERATION>(12), false, 1, false},
  };
  for (const Call& c : calls) {
    const Outcome direct = RunOnce(false, c);
    const Outcome adapted = RunOnce(true, c);
    EXPECT_EQ(direct.status, adapted.status) << c.what;
    EXPECT_EQ(direct.length, adapted.length) << c.what;
    EXPECT_EQ(direct.buffer, adapted.buffer) << c.what;
    EXPECT_EQ(direct.accesses, adapted.accesses) << c.what;
    // Only the NULL test comes before the controller is touched.
    const bool refusedUntouched = c.nullBuffer && c.operation != EfiSmbusQuickRead;
    EXPECT_EQ(refusedUntouched, adapted.accesses.empty()) << c.what;
  }
}

TEST(Smbus2OnPlatform, TheOtherMembersAnswerAsTheModuleDoes) {
  SimPlatform p;
  StartBoth(p);
  EFI_PEI_SMBUS2_PPI* ppi = LocateSmbus2(p.Services());
  ASSERT_NE(nullptr, ppi);
  const size_t mark = p.Trace().Position();
  EFI_SMBUS_DEVICE_ADDRESS address = 0;
  UINTN length = 0;
  EFI_SMBUS_DEVICE_MAP* map = nullptr;
  EXPECT_EQ(EFI_UNSUPPORTED, ppi->ArpDevice(ppi, TRUE, nullptr, &address));
  EXPECT_EQ(EFI_UNSUPPORTED, ppi->GetArpMap(ppi, &length, &map));
  EXPECT_EQ(EFI_UNSUPPORTED, ppi->Notify(ppi, 0x50, 1, nullptr));
  EXPECT_EQ(mark, p.Trace().Position());  // nothing reached the ports or the foundation
}

TEST(Smbus2OnPlatform, AfterPermanentMemoryReadsAndWritesStillGoThrough) {
  SimPlatform p;
  StartBoth(p);
  ASSERT_EQ(EFI_SUCCESS, p.InstallPermanentMemory());
  const size_t mark = p.Trace().Position();
  EFI_PEI_SMBUS2_PPI* ppi = LocateSmbus2(p.CurrentServices());
  ASSERT_NE(nullptr, ppi);

  // Write a byte of the first module's page 0 and read it back.
  UINT8 value = 0x5A;
  UINTN length = 1;
  ASSERT_EQ(EFI_SUCCESS, ppi->Execute(ppi, 0x36, 0, EfiSmbusQuickWrite, FALSE, nullptr, nullptr));
  ASSERT_EQ(EFI_SUCCESS, ppi->Execute(ppi, 0x50, 0x70, EfiSmbusWriteByte, FALSE, &length, &value));
  EXPECT_EQ(0x5A, p.Spd(0)->At(0x70));
  UINT8 back = 0;
  ASSERT_EQ(EFI_SUCCESS, ppi->Execute(ppi, 0x50, 0x70, EfiSmbusReadByte, FALSE, &length, &back));
  EXPECT_EQ(0x5A, back);
  const auto spd = smbus::sim::DefaultSpdImage(1);
  ASSERT_EQ(EFI_SUCCESS, ppi->Execute(ppi, 0x51, 0x02, EfiSmbusReadByte, FALSE, &length, &back));
  EXPECT_EQ(spd[2], back);

  // Every stall of these calls ran with the services table of the memory
  // phase, which the SMBus module took up in its own notification.
  const auto stalls = p.Trace().Select(TraceKind::Stall, mark);
  EXPECT_FALSE(stalls.empty());
  for (const TraceEvent& e : stalls) {
    EXPECT_EQ(ServicesTable::Memory, e.table) << smbus::sim::TraceLog::Format(e);
  }
  EXPECT_EQ(0, p.Controller().PeekStatus() & 0x41);
}

// What a stale SMBus PPI must never be asked again.
EFI_STATUS EFIAPI StaleExecute(EFI_PEI_SERVICES**, EFI_PEI_SMBUS_PPI*, EFI_SMBUS_DEVICE_ADDRESS,
                               EFI_SMBUS_DEVICE_COMMAND, EFI_SMBUS_OPERATION, BOOLEAN, UINTN*, VOID*) {
  ADD_FAILURE() << "called the SMBus PPI's pre-memory copy";
  return EFI_DEVICE_ERROR;
}

TEST(Smbus2OnPlatform, FollowsTheSmbusPpiWhereTheFoundationMovedItForPermanentMemory) {
  // A foundation that moves the PEI pool into permanent memory copies the
  // SMBus module's record and converts the PPI database's pointers to the
  // copy; the pre-memory copy is abandoned with temporary memory.
  SimPlatform p;
  StartBoth(p);
  EFI_PEI_SMBUS_PPI* old = p.LocateSmbusPpi();
  ASSERT_NE(nullptr, old);
  SMBUS_HOST_INSTANCE* oldRecord = SmbusInstanceFromPpi(old);
  SMBUS_HOST_INSTANCE moved = *oldRecord;
  moved.PpiDescriptor.Ppi = &moved.SmbusPpi;
  ASSERT_EQ(EFI_SUCCESS, (*p.Services())->ReInstallPpi(p.Services(), &oldRecord->PpiDescriptor, &moved.PpiDescriptor));
  ASSERT_EQ(&moved.SmbusPpi, p.LocateSmbusPpi());

  ASSERT_EQ(EFI_SUCCESS, p.InstallPermanentMemory());
  oldRecord->SmbusPpi.Execute = &StaleExecute;
  EFI_PEI_SMBUS2_PPI* ppi = LocateSmbus2(p.CurrentServices());
  ASSERT_NE(nullptr, ppi);
  EXPECT_EQ(&moved.SmbusPpi, Smbus2RecordFromPpi(ppi)->SmbusPpi);
  UINT8 byte = 0;
  UINTN length = 1;
  ASSERT_EQ(EFI_SUCCESS, ppi->Execute(ppi, 0x50, 0x02, EfiSmbusReadByte, FALSE, &length, &byte));
  EXPECT_EQ(0x0C, byte);  // DDR4 memory type
}

}  // namespace
