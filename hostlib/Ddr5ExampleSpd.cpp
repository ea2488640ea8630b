// The DDR5 example module's serial-presence-detect contents, laid out as
// DDR5 SPD defines its 1,024 bytes: base configuration and DRAM parameters
// in 0..127, the common module parameters in 192..239, the CRC of the first
// 510 bytes in 510..511, and the manufacturing information from 512. The
// identity codes and part number are made up for the simulation.
#include "hostlib/Ddr5ExampleSpd.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "hostlib/SpdCrc16.h"

namespace smbus {

std::array<std::uint8_t, 1024> Ddr5ExampleSpdImage() {
  std::array<std::uint8_t, 1024> spd{};
  spd[0] = 0x30;   // SPD device of 1,024 bytes, beta level 0
  spd[1] = 0x10;   // revision 1.0
  spd[2] = 0x12;   // DDR5 SDRAM
  spd[3] = 0x02;   // UDIMM
  spd[4] = 0x04;   // monolithic package (one die), 16 Gb dies
  spd[5] = 0x00;   // 16 row and 10 column address bits
  spd[6] = 0x20;   // x8 devices
  spd[7] = 0x62;   // 8 bank groups of 4 banks
  spd[20] = 0x65;  // tCKAVGmin 357 ps (0x0165), low byte first: DDR5-5600
  spd[21] = 0x01;
  spd[22] = 0xF2;  // tCKAVGmax 1010 ps (0x03f2)
  spd[23] = 0x03;
  spd[234] = 0x08;  // two package ranks per sub-channel, symmetric
  spd[235] = 0x22;  // two sub-channels of 32 bits, no ECC
  const std::uint16_t crc = smbus::SpdCrc16(std::span<const std::uint8_t>(spd).subspan(0, 510));
  spd[510] = static_cast<std::uint8_t>(crc);
  spd[511] = static_cast<std::uint8_t>(crc >> 8);
  spd[512] = 0x04;  // module manufacturer: continuation count 4 (bank 5, odd parity)
  spd[513] = 0x43;  // ID code (odd parity); made up for the simulation
  spd[514] = 0x01;  // manufacturing location
  spd[515] = 0x26;  // year (BCD)
  spd[516] = 0x11;  // week (BCD)
  spd[517] = 0x51;  // serial number
  spd[518] = 0x18;
  spd[519] = 0x05;
  spd[520] = 0x26;
  constexpr std::string_view kPart = "SIM-D5U32G-5600-A";
  std::fill(spd.begin() + 521, spd.begin() + 551, static_cast<std::uint8_t>(' '));
  std::copy(kPart.begin(), kPart.end(), spd.begin() + 521);
  spd[551] = 0x00;      // module revision
  spd[552] = spd[512];  // DRAM manufacturer
  spd[553] = spd[513];
  return spd;
}

}  // namespace smbus
