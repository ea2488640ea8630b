// Byte port input and output, the only way the module reaches the SMBus host
// controller's registers. One implementation per world is chosen at link
// time: platform/ia32 and platform/x64 use the IN and OUT instructions,
// platform/host forwards to whatever a test or the simulated platform
// attached.
#ifndef SMBUS_PLATFORM_PORT_IO_H_
#define SMBUS_PLATFORM_PORT_IO_H_

#include "EfiTypes.h"

extern "C" {
UINT8 IoRead8(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
}

#endif  // SMBUS_PLATFORM_PORT_IO_H_
