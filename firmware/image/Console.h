// Output of the test image: text on the emulator's debug console port, one
// line per step, and the end of the run through the emulator's debug-exit
// port (the emulator then exits with status value * 2 + 1).
#ifndef SMBUS_FIRMWARE_IMAGE_CONSOLE_H_
#define SMBUS_FIRMWARE_IMAGE_CONSOLE_H_

#include "EfiTypes.h"

namespace Console {

// The debug console: every byte written to this port is appended to the
// emulator's console output. 0xE9 is the port the emulator's debug console
// listens on unless told otherwise, so every runner of the test image gets
// it by -debugcon alone. The request module of smbusctl --platform pei
// answers here too, while the companion modules beside it in that flash
// image print on a port of their own (firmware/companions/DebugPort.h):
// the tool's console then holds the answers and nothing else.
constexpr UINT16 DebugPort = 0xE9;

VOID Put(char Character);
VOID Put(const char* Text);
// Value in hex, lower case, exactly Digits digits.
VOID PutHex(UINT32 Value, UINT32 Digits);
// Value in hex, lower case, without leading zeros (at least one digit).
VOID PutHex(UINT32 Value);
// A status as the report lines give it, eight hex digits with the error bit
// as bit 31 whatever the width of EFI_STATUS: the host reads every image's
// answers the same way.
VOID PutStatus(EFI_STATUS Status);
// Value in decimal.
VOID PutDecimal(UINT32 Value);
VOID EndLine();

}  // namespace Console

namespace Machine {

// The emulator's debug-exit device, configured at this port with a width of
// one byte.
constexpr UINT16 DebugExitPort = 0xF4;

enum class ExitCode : UINT8 { Finished = 0, Fatal = 1 };

// Ends the run; the emulator exits with status (Code * 2) + 1.
[[noreturn]] VOID Exit(ExitCode Code);

// Reports the reason on the console and ends the run as fatal.
[[noreturn]] VOID Fatal(const char* Reason);

}  // namespace Machine

#endif  // SMBUS_FIRMWARE_IMAGE_CONSOLE_H_
