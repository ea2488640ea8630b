// The configuration PPI's address as both foundations decode it: the fields,
// the extended register in the upper half and its limit.
#include <gtest/gtest.h>

#include "foundation/PciCfgAddress.h"

namespace {

static_assert(PciCfgAddress(0, 0x1F, 3) == 0x001F0300u);
static_assert(PciCfgAddress(0xAB, 0x1F, 7, 0x64) == 0xAB1F0764u);

TEST(PciCfgAddress, DecodesEveryFieldAndTheExtendedRegister) {
  struct Case {
    UINT64 address;
    bool accepted;
    PCI_CFG_LOCATION location;
  };
  const Case cases[] = {
      {0x001F0340ull, true, {0, 0x1F, 3, 0x40}},
      {0xAB1F07FFull, true, {0xAB, 0x1F, 7, 0xFF}},
      // A non-zero extended register names the register instead of bits 7..0.
      {0x0000000A001F0300ull, true, {0, 0x1F, 3, 0x0A}},
      {0x00000064001F0340ull, true, {0, 0x1F, 3, 0x64}},
      {0x000000FF001F0300ull, true, {0, 0x1F, 3, 0xFF}},
      // Past the 256 bytes of conventional configuration space.
      {0x00000100001F0300ull, false, {}},
      {0xFFFFFFFF001F0300ull, false, {}},
      {0x8000000000000000ull, false, {}},
  };
  for (const Case& c : cases) {
    PCI_CFG_LOCATION got = {0x11, 0x22, 0x33, 0x44};
    const PCI_CFG_LOCATION untouched = got;
    EXPECT_EQ(c.accepted, PciCfgDecode(c.address, &got)) << std::hex << c.address;
    const PCI_CFG_LOCATION& want = c.accepted ? c.location : untouched;
    EXPECT_EQ(want.Bus, got.Bus) << std::hex << c.address;
    EXPECT_EQ(want.Device, got.Device) << std::hex << c.address;
    EXPECT_EQ(want.Function, got.Function) << std::hex << c.address;
    EXPECT_EQ(want.Register, got.Register) << std::hex << c.address;
  }
}

}  // namespace
