// The SMBus packet error code of the simulated bus: CRC-8, polynomial
// x^8+x^2+x+1, initial 0, over every byte of a transaction including the
// address bytes. (The SPD contents' CRC-16 is hostlib/SpdCrc16.h.)
#ifndef SMBUS_SIM_CRC_H_
#define SMBUS_SIM_CRC_H_

#include <cstdint>
#include <span>

namespace smbus::sim {

constexpr uint8_t PecUpdate(uint8_t crc, uint8_t byte) {
  crc ^= byte;
  for (int bit = 0; bit < 8; bit++) {
    crc = (crc & 0x80) != 0 ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
  }
  return crc;
}

constexpr uint8_t Pec(std::span<const uint8_t> bytes) {
  uint8_t crc = 0;
  for (uint8_t byte : bytes) {
    crc = PecUpdate(crc, byte);
  }
  return crc;
}

}  // namespace smbus::sim

#endif  // SMBUS_SIM_CRC_H_
