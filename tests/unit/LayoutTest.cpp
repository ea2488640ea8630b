// The layouts a foundation or a consumer sees, the GUID bytes, and the two
// container-of recoveries of the record.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "include/SmbusGuids.h"
#include "include/SmbusHostInstance.h"

namespace {

// Pins down binary facts that other code relies on without a compiler check: GUID bytes, the
// record's signature, status values and the offsets used to get from a published structure back to
// its record. None of it runs the module.
TEST(Layout, GuidsHaveTheirStandardByteImage) {
  struct Case {
    const EFI_GUID* guid;
    uint8_t bytes[16];
  };
  // The first three GUID fields are little-endian in memory and the last eight bytes keep their
  // order: 35 E4 B6 63 is the Data1 value 0x63B6E435.
  const Case cases[] = {
      {&SMBUS_HOST_POLICY_PPI_GUID,
       {0x35, 0xE4, 0xB6, 0x63, 0xBC, 0x32, 0xC6, 0x49, 0x81, 0xBD, 0xB7, 0xA1, 0xA0, 0xFE, 0x1A, 0x6C}},
      {&EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID,
       {0x3D, 0x64, 0x94, 0xF8, 0x49, 0xC4, 0xD1, 0x42, 0x8E, 0xA8, 0x85, 0xBD, 0xD8, 0xC6, 0x5B, 0xDE}},
      {&EFI_PEI_SMBUS_PPI_GUID,
       {0x95, 0x28, 0xD4, 0xAB, 0xCF, 0x78, 0x72, 0x48, 0x84, 0x44, 0x1B, 0x5C, 0x18, 0x0B, 0xFB, 0xDA}},
      {&EFI_PEI_STALL_PPI_GUID,
       {0x90, 0x6F, 0x4C, 0x1F, 0x6B, 0xB0, 0xD8, 0x48, 0xA2, 0x01, 0xBA, 0xE5, 0xF1, 0xCD, 0x7D, 0x56}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(0, std::memcmp(c.guid, c.bytes, 16));
  }
  EXPECT_TRUE(CompareGuid(&EFI_PEI_SMBUS_PPI_GUID, &EFI_PEI_SMBUS_PPI_GUID));
  EXPECT_FALSE(CompareGuid(&EFI_PEI_SMBUS_PPI_GUID, &EFI_PEI_STALL_PPI_GUID));
  EFI_GUID nearly = EFI_PEI_SMBUS_PPI_GUID;
  // One bit in the last byte differs, which a comparison that stopped early would miss.
  nearly.Data4[7] ^= 1;
  EXPECT_FALSE(CompareGuid(&EFI_PEI_SMBUS_PPI_GUID, &nearly));
}

TEST(Layout, SignatureIsPsmbInMemoryOrder) {
  const UINT32 signature = SMBUS_HOST_INSTANCE_SIGNATURE;
  EXPECT_EQ(0, std::memcmp(&signature, "psmb", 4));
}

// A status is as wide as a pointer; an error is the top bit plus its code,
// and EFI_ERROR tests that bit alone, so on a 64-bit build bit 31 is no error.
TEST(Layout, StatusErrorsAreNegative) {
  static_assert(sizeof(EFI_STATUS) == sizeof(VOID*), "EFI_STATUS is pointer wide");
  constexpr EFI_STATUS kTopBit = static_cast<EFI_STATUS>(1) << (8 * sizeof(VOID*) - 1);
  EXPECT_EQ(kTopBit, EFI_ERROR_BIT);
  struct Case {
    EFI_STATUS status;
    EFI_STATUS code;
  };
  const Case cases[] = {
      {EFI_INVALID_PARAMETER, 2}, {EFI_UNSUPPORTED, 3}, {EFI_BUFFER_TOO_SMALL, 5}, {EFI_DEVICE_ERROR, 7},
      {EFI_OUT_OF_RESOURCES, 9},  {EFI_NOT_FOUND, 14},  {EFI_TIMEOUT, 18},         {EFI_CRC_ERROR, 27},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kTopBit | c.code, c.status) << c.code;
    EXPECT_TRUE(EFI_ERROR(c.status)) << std::hex << c.status;
  }
  EXPECT_FALSE(EFI_ERROR(EFI_SUCCESS));
  EXPECT_EQ(sizeof(EFI_STATUS) == 4, EFI_ERROR(static_cast<EFI_STATUS>(0x80000012u)));
  EXPECT_FALSE(EFI_ERROR(kTopBit - 1));
}

TEST(Layout, RecordIsRecoveredFromItsPpiAndNotifyDescriptor) {
  alignas(SMBUS_HOST_INSTANCE) unsigned char pool[sizeof(SMBUS_HOST_INSTANCE) + 64];
  // Subtracting the remainder gives a multiple of 8: a pool address ending in 4 yields offset 28,
  // an aligned one 32. The 64 spare bytes leave room for either.
  auto* instance = reinterpret_cast<SMBUS_HOST_INSTANCE*>(pool + 32 - (reinterpret_cast<uintptr_t>(pool) % 8));
  EXPECT_EQ(instance, SmbusInstanceFromPpi(&instance->SmbusPpi));
  EXPECT_EQ(instance, SmbusInstanceFromNotifyDescriptor(&instance->NotifyDescriptor));
  // No signature is consulted: garbage in the record changes nothing.
  std::memset(instance, 0x5A, sizeof *instance);
  EXPECT_EQ(instance, SmbusInstanceFromPpi(&instance->SmbusPpi));
  EXPECT_EQ(offsetof(SMBUS_HOST_INSTANCE, Signature), 0u);
}

}  // namespace
