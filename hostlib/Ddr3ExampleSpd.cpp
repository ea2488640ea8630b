// The DDR3 example module's serial-presence-detect contents, laid out as
// DDR3 SPD defines its 256 bytes. The identity codes and part number are made
// up for the simulation.
#include "hostlib/Ddr3ExampleSpd.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "hostlib/SpdCrc16.h"

namespace smbus {

std::array<std::uint8_t, 256> Ddr3ExampleSpdImage() {
  std::array<std::uint8_t, 256> spd{};
  spd[0] = 0x92;   // CRC over bytes 0..116, 256 bytes total, 176 used
  spd[1] = 0x13;   // revision 1.3
  spd[2] = 0x0B;   // DDR3 SDRAM
  spd[3] = 0x02;   // UDIMM
  spd[4] = 0x04;   // 8 banks, 4 Gb dies
  spd[5] = 0x19;   // 15 row and 10 column address bits
  spd[6] = 0x02;   // 1.5 V
  spd[7] = 0x01;   // one rank of x8 devices
  spd[8] = 0x03;   // 64-bit primary bus, no ECC
  spd[9] = 0x11;   // fine timebase 1 ps
  spd[10] = 0x01;  // medium timebase 1/8 ns
  spd[11] = 0x08;
  spd[12] = 0x0A;  // tCKmin 1.25 ns: DDR3-1600
  spd[14] = 0xFE;  // CAS latencies 5 to 11
  spd[15] = 0x00;
  spd[16] = 0x69;  // tAAmin 13.125 ns
  spd[17] = 0x78;  // tWRmin 15 ns
  spd[18] = 0x69;  // tRCDmin 13.125 ns
  spd[19] = 0x30;  // tRRDmin 6 ns
  spd[20] = 0x69;  // tRPmin 13.125 ns
  spd[21] = 0x11;  // upper nibbles of tRAS and tRC
  spd[22] = 0x18;  // tRASmin 35 ns
  spd[23] = 0x81;  // tRCmin 48.125 ns
  spd[24] = 0x20;  // tRFCmin 260 ns
  spd[25] = 0x08;
  spd[34] = 0x00;   // no fine correction of tCKmin
  spd[60] = 0x0F;   // nominal height 30 mm
  spd[61] = 0x11;   // thickness 1 mm front and back
  spd[62] = 0x01;   // reference raw card B
  spd[117] = 0x02;  // module manufacturer: continuation count (odd parity)
  spd[118] = 0x9E;  // ID code (odd parity); made up for the simulation
  spd[119] = 0x01;  // manufacturing location
  spd[120] = 0x24;  // year (BCD)
  spd[121] = 0x31;  // week (BCD)
  spd[122] = 0x30;  // serial number
  spd[123] = 0x03;
  spd[124] = 0x19;
  spd[125] = 0x64;
  const std::uint16_t crc = smbus::SpdCrc16(std::span<const std::uint8_t>(spd).subspan(0, 117));
  spd[126] = static_cast<std::uint8_t>(crc);
  spd[127] = static_cast<std::uint8_t>(crc >> 8);
  constexpr std::string_view kPart = "SIM-D3U4G-1600-C";
  std::fill(spd.begin() + 128, spd.begin() + 146, static_cast<std::uint8_t>(' '));
  std::copy(kPart.begin(), kPart.end(), spd.begin() + 128);
  spd[146] = 0x00;      // module revision
  spd[148] = spd[117];  // DRAM manufacturer
  spd[149] = spd[118];
  return spd;
}

}  // namespace smbus
