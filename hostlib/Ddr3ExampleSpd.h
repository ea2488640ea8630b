// A DDR3 memory module's SPD contents (one 256-byte page), the example the
// tool can attach to the simulated bus (--ddr3) and its tests decode: a
// 4 GiB DDR3-1600 unbuffered module, CRC-16 in bytes 126..127 over bytes
// 0..116, manufacturer ID at 117..118, part number at 128..145. It is data,
// not simulation: the tool's core takes it without the simulator.
#ifndef SMBUS_HOSTLIB_DDR3_EXAMPLE_SPD_H_
#define SMBUS_HOSTLIB_DDR3_EXAMPLE_SPD_H_

#include <array>
#include <cstdint>

namespace smbus {

std::array<std::uint8_t, 256> Ddr3ExampleSpdImage();

}  // namespace smbus

#endif  // SMBUS_HOSTLIB_DDR3_EXAMPLE_SPD_H_
