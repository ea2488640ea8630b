// Serial-presence-detect contents of the default platform's two DDR4
// unbuffered memory modules, laid out as DDR4 SPD defines its 512 bytes:
// base configuration and DRAM parameters in 0..127 (CRC in 126..127), the
// module-specific block in 128..255 (CRC in 254..255), and the
// manufacturing information on page 1 (320..351). The identity codes and part
// numbers are made up for the simulation.
#include <algorithm>
#include <string_view>

#include "hostlib/SpdCrc16.h"
#include "sim/Crc.h"
#include "sim/SimPlatform.h"

namespace smbus::sim {

namespace {

struct ModuleDescription {
  uint8_t density;              // byte 4: bank groups, banks, die capacity
  uint8_t addressing;           // byte 5: row and column address bits
  uint8_t organization;         // byte 12: ranks and device width
  uint8_t tCKmin;               // byte 18, in 125 ps units
  int8_t tCKminFine;            // byte 125, in 1 ps units
  uint8_t casLatencies[4];      // bytes 20..23
  uint8_t tAAmin;               // bytes 24, 25, 26 (tAA = tRCD = tRP)
  int8_t tAAminFine;            // bytes 123, 122, 121
  uint8_t manufacturer[2];      // bytes 320..321: continuation count, ID code (odd parity)
  uint8_t serial[4];            // bytes 325..328
  std::string_view partNumber;  // bytes 329..348, padded with spaces
};

constexpr ModuleDescription kModules[2] = {
    // 8 GiB: one rank of x8 devices, 8 Gb dies, DDR4-2400 (tCK 0.833 ns), CL17.
    {0x85,
     0x21,
     0x01,
     0x07,
     -42,
     {0xFC, 0x3F, 0x00, 0x00},
     0x6E,
     0x00,
     {0x04, 0x4F},
     {0x10, 0x22, 0x33, 0x41},
     "SIM-D4U8G-2400-A"},
    // 16 GiB: two ranks of x8 devices, 8 Gb dies, DDR4-3200 (tCK 0.625 ns), CL22.
    {0x85,
     0x21,
     0x09,
     0x05,
     0,
     {0xFC, 0xFF, 0x03, 0x00},
     0x6E,
     0x00,
     {0x85, 0x13},
     {0x20, 0x51, 0x07, 0x9C},
     "SIM-D4U16G-3200-B"},
};

void PutCrc(std::array<uint8_t, 512>& spd, size_t from, size_t to) {
  const uint16_t crc = smbus::SpdCrc16(std::span<const uint8_t>(spd).subspan(from, to - from));
  spd[to] = static_cast<uint8_t>(crc);
  spd[to + 1] = static_cast<uint8_t>(crc >> 8);
}

}  // namespace

std::array<uint8_t, 512> DefaultSpdImage(unsigned slot) {
  const ModuleDescription& m = kModules[slot % 2];
  std::array<uint8_t, 512> spd{};
  spd[0] = 0x23;  // 384 bytes used, 512 total
  spd[1] = 0x11;  // revision 1.1
  spd[2] = 0x0C;  // DDR4 SDRAM
  spd[3] = 0x02;  // UDIMM
  spd[4] = m.density;
  spd[5] = m.addressing;
  spd[6] = 0x00;   // monolithic single-die package
  spd[7] = 0x08;   // tMAW 8192 x tREFI, MAC untested
  spd[9] = 0x60;   // post-package repair supported
  spd[11] = 0x03;  // 1.2 V operable and endurant
  spd[12] = m.organization;
  spd[13] = 0x03;  // 64-bit primary bus, no ECC
  spd[17] = 0x00;  // medium timebase 125 ps, fine timebase 1 ps
  spd[18] = m.tCKmin;
  spd[19] = 0x0D;  // tCKmax 1.6 ns
  std::copy(std::begin(m.casLatencies), std::end(m.casLatencies), spd.begin() + 20);
  spd[24] = spd[25] = spd[26] = m.tAAmin;  // tAA, tRCD, tRP 13.75 ns
  spd[27] = 0x11;                          // upper nibbles of tRAS and tRC
  spd[28] = 0x00;                          // tRAS 32 ns
  spd[29] = 0x6E;                          // tRC 45.75 ns
  spd[30] = 0xF0;                          // tRFC1 350 ns
  spd[31] = 0x0A;
  spd[121] = spd[122] = spd[123] = static_cast<uint8_t>(m.tAAminFine);
  spd[124] = static_cast<uint8_t>(-25);  // tCKmax fine correction
  spd[125] = static_cast<uint8_t>(m.tCKminFine);
  PutCrc(spd, 0, 126);

  // Unbuffered module block.
  spd[128] = 0x11;  // nominal height 31 mm
  spd[129] = 0x11;  // thickness 1 mm front and back
  spd[130] = 0x01;  // reference raw card B
  spd[131] = 0x00;  // standard address mapping
  PutCrc(spd, 128, 254);

  // Manufacturing information.
  spd[320] = m.manufacturer[0];
  spd[321] = m.manufacturer[1];
  spd[322] = 0x01;  // manufacturing location
  spd[323] = 0x24;  // year (BCD)
  spd[324] = 0x17;  // week (BCD)
  std::copy(std::begin(m.serial), std::end(m.serial), spd.begin() + 325);
  std::fill(spd.begin() + 329, spd.begin() + 349, static_cast<uint8_t>(' '));
  std::copy(m.partNumber.begin(), m.partNumber.end(), spd.begin() + 329);
  spd[349] = 0x00;               // module revision
  spd[350] = m.manufacturer[0];  // DRAM manufacturer
  spd[351] = m.manufacturer[1];
  spd[352] = 0x00;  // DRAM stepping
  return spd;
}

}  // namespace smbus::sim
