// A DDR5 memory module's SPD contents (1,024 bytes), the example the tool can
// attach to the simulated bus behind an SPD hub (--ddr5) and its tests
// decode: a 32 GiB DDR5-5600 unbuffered module (two ranks of x8 devices with
// 16 Gb dies on two 32-bit sub-channels), CRC-16 in bytes 510..511 over bytes
// 0..509, manufacturer ID at 512..513, part number at 521..550. It is data,
// not simulation: the tool's core takes it without the simulator.
#ifndef SMBUS_HOSTLIB_DDR5_EXAMPLE_SPD_H_
#define SMBUS_HOSTLIB_DDR5_EXAMPLE_SPD_H_

#include <array>
#include <cstdint>

namespace smbus {

std::array<std::uint8_t, 1024> Ddr5ExampleSpdImage();

}  // namespace smbus

#endif  // SMBUS_HOSTLIB_DDR5_EXAMPLE_SPD_H_
