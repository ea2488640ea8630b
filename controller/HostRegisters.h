// The SMBus host controller's I/O register window: offsets from the record's
// IoBase in register order, each followed by the bits of it that the module
// uses. Every register is 8 bits wide.
#ifndef SMBUS_CONTROLLER_HOST_REGISTERS_H_
#define SMBUS_CONTROLLER_HOST_REGISTERS_H_

#include "EfiTypes.h"

namespace SmbusHc {

// 0x00 HostStatus. Bits 1, 2, 3, 4 and 7 are cleared by writing them as 1.
inline constexpr UINT8 HostStatus = 0x00;
inline constexpr UINT8 HostBusy = 0x01;
inline constexpr UINT8 Done = 0x02;
inline constexpr UINT8 DeviceError = 0x04;
inline constexpr UINT8 BusError = 0x08;
// Set when the controller gave up a transaction on the kill bit.
inline constexpr UINT8 Failed = 0x10;
inline constexpr UINT8 InUse = 0x40;
inline constexpr UINT8 ByteDone = 0x80;
// Any of these ends a status wait.
inline constexpr UINT8 WaitStatusMask = Done | DeviceError | BusError | ByteDone;
static_assert(WaitStatusMask == 0x8E, "wait mask");
// Written to HostStatus to clear every write-1-to-clear bit.
inline constexpr UINT8 ClearAllStatus = 0xFF;

// 0x02 HostControl: Start plus a protocol code in bits 4..2. Kill stops the
// running transaction; while it stays set the controller starts nothing.
inline constexpr UINT8 HostControl = 0x02;
inline constexpr UINT8 Kill = 0x02;
inline constexpr UINT8 Start = 0x40;
inline constexpr UINT8 ProtocolQuick = 0x00;
inline constexpr UINT8 ProtocolByte = 0x04;
inline constexpr UINT8 ProtocolByteData = 0x08;
inline constexpr UINT8 ProtocolWordData = 0x0C;
inline constexpr UINT8 ProtocolProcessCall = 0x10;
inline constexpr UINT8 ProtocolBlock = 0x14;

// 0x03 HostCommand.
inline constexpr UINT8 HostCommand = 0x03;

// 0x04 HostAddress: the address in bits 7..1; bit 0 set for reads and the
// process call.
inline constexpr UINT8 HostAddress = 0x04;
inline constexpr UINT8 AddressRead = 0x01;

// 0x05 HostData0 (a block's count), 0x06 HostData1, 0x07 HostBlockData.
inline constexpr UINT8 HostData0 = 0x05;
inline constexpr UINT8 HostData1 = 0x06;
inline constexpr UINT8 HostBlockData = 0x07;

// 0x0C AuxStatus.
inline constexpr UINT8 AuxStatus = 0x0C;
inline constexpr UINT8 CrcError = 0x01;

// 0x0D AuxControl.
inline constexpr UINT8 AuxControl = 0x0D;
inline constexpr UINT8 AppendPec = 0x01;
inline constexpr UINT8 BlockBuffer = 0x02;

}  // namespace SmbusHc

#endif  // SMBUS_CONTROLLER_HOST_REGISTERS_H_
