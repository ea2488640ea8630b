// The CRC-16 that serial-presence-detect contents carry (polynomial 0x1021,
// initial value 0, most significant bit first, no final XOR): the simulator
// writes it into the memories it builds and the tool checks it in what it
// reads. Its check value over the nine ASCII digits "123456789" is 0x31C3.
#ifndef SMBUS_HOSTLIB_SPD_CRC16_H_
#define SMBUS_HOSTLIB_SPD_CRC16_H_

#include <cstdint>
#include <span>

namespace smbus {

constexpr std::uint16_t SpdCrc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t byte : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; bit++) {
      crc =
          (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

}  // namespace smbus

#endif  // SMBUS_HOSTLIB_SPD_CRC16_H_
