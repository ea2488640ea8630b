// The host library on its own: the slot helper, the names the host side
// prints, and the SPD CRC-16's check value.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "hostlib/EfiNames.h"
#include "hostlib/SlotOf.h"
#include "hostlib/SpdCrc16.h"
#include "include/PeiServices.h"
#include "include/SmbusGuids.h"

namespace {

// Exercises three host helpers separately. Slot places an interface struct first and private data
// after it, the layout SlotOf needs to get from a pointer to the first member back to the whole
// object. The other tests compare printed status and GUID names, and a checksum, with fixed
// values.
struct Slot {
  EFI_PEI_STALL_PPI ppi;
  int owner;
};

TEST(SlotOf, FindsTheSlotFromItsFirstMember) {
  Slot slot{{}, 42};
  EFI_PEI_STALL_PPI* handed = &slot.ppi;
  EXPECT_EQ(&slot, &smbus::SlotOf(handed, &Slot::ppi));
  EXPECT_EQ(42, smbus::SlotOf(handed, &Slot::ppi).owner);
}

TEST(SlotOfDeathTest, RefusesAMemberThatIsNotTheFirst) {
  Slot slot{{}, 42};
  // owner lies behind ppi, so its address is not the slot's. EXPECT_DEATH runs the call in a child
  // process, and the test itself goes on.
  EXPECT_DEATH(smbus::SlotOf(&slot.owner, &Slot::owner), "");
}

TEST(EfiNames, StatusesAndGuids) {
  struct Case {
    EFI_STATUS status;
    const char* name;
  };
  const Case cases[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_TIMEOUT, "EFI_TIMEOUT"},
      {EFI_CRC_ERROR, "EFI_CRC_ERROR"},
      // Any other value in hex at the status's full width.
      {EFI_ERROR_BIT | 0x17, sizeof(EFI_STATUS) == 8 ? "0x8000000000000017" : "0x80000017"},
      {0x80000017u, sizeof(EFI_STATUS) == 8 ? "0x0000000080000017" : "0x80000017"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, smbus::StatusName(c.status));
  }
  EXPECT_EQ("EFI_PEI_SMBUS_PPI", smbus::GuidName(EFI_PEI_SMBUS_PPI_GUID));
  EXPECT_EQ("EFI_PEI_STALL_PPI", smbus::GuidName(EFI_PEI_STALL_PPI_GUID));
  const EFI_GUID other = {0x057A449A, 0x1FDC, 0x4C06, {0xBF, 0xC9, 0xF5, 0x3F, 0x6A, 0x99, 0xBB, 0x92}};
  EXPECT_EQ("057A449A-1FDC-4C06-BFC9-F53F6A99BB92", smbus::GuidName(other));
}

// The image's report lines carry a status in eight digits with the error
// bit as bit 31; read back, the error bit is this build's top bit.
TEST(EfiNames, StatusFromReportWidensTheErrorBit) {
  struct Case {
    std::uint32_t reported;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {0x00000000u, EFI_SUCCESS}, {0x80000002u, EFI_INVALID_PARAMETER}, {0x80000007u, EFI_DEVICE_ERROR},
      {0x80000012u, EFI_TIMEOUT}, {0x8000001Bu, EFI_CRC_ERROR},         {0x80000017u, EFI_ERROR_BIT | 0x17},
      {0x00000001u, 1},           {0x7FFFFFFFu, 0x7FFFFFFFu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, smbus::StatusFromReport(c.reported)) << std::hex << c.reported;
  }
}

TEST(SpdCrc16, CheckValue) {
  constexpr std::array<std::uint8_t, 9> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // Evaluated at compile time, so SpdCrc16 must stay constexpr.
  static_assert(smbus::SpdCrc16(digits) == 0x31C3);
  EXPECT_EQ(0x0000, smbus::SpdCrc16({}));
}

}  // namespace
