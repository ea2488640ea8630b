// The request language of the test image: one SMBus transaction, a
// permanent-memory installation or a configuration read per line, each
// answered with one response line on the debug console. The built-in
// scenario and the script mode (a file passed as a multiboot module) both
// run through it.
//
// Requests (ASCII, fields separated by spaces, numbers in hex without 0x):
//   x OP ADDR CMD PEC LEN [B0 B1 ...]   Execute(ADDR, CMD, OP, PEC, &Len, Buffer)
//                                       with a 256-byte buffer holding the
//                                       bytes given and zeros after; LEN "-"
//                                       passes NULL Length and NULL Buffer
//   n                                   install the permanent-memory PPI
//   c REG                               read the controller function's
//                                       configuration dword at REG
// Responses:
//   r STATUS LEN [B0 ...]   STATUS in 8 digits, LEN the *Length after the
//                           call (or "-"), and on success the first
//                           min(LEN, 256) buffer bytes
//   r STATUS -              for n, and for c when the read failed
//   r 00000000 - V          for c, V the dword read
//   r ERR                   a malformed request; nothing was executed
// Empty lines and lines starting with '#' are skipped without a response.
// Around the responses, the image (and the request module that runs the same
// language in the virtual-machine firmware's PEI phase) prints lines starting
// "# ": what its start reported before the first response, and notes (a
// reset, guard bytes overwritten) between responses; "end" follows the last
// response. This comment is the protocol's one description: the tool's
// emulator backend (tools/QemuScript.h) and the README refer to it.
#ifndef SMBUS_FIRMWARE_IMAGE_REQUESTS_H_
#define SMBUS_FIRMWARE_IMAGE_REQUESTS_H_

#include "SmbusPpi.h"

namespace Requests {

constexpr UINT32 BufferBytes = 256;
// Longer lines are answered "r ERR" without being parsed.
constexpr UINT32 MaximumLineLength = 2048;

struct TARGET {
  EFI_PEI_SMBUS_PPI* Smbus;
  // The controller function's configuration address (register byte 0).
  UINT32 PciAddress;
  // Installs the permanent-memory PPI; returns the InstallPpi status.
  EFI_STATUS (*InstallPermanentMemory)();
  // The services pointer that consumers pass now.
  EFI_PEI_SERVICES** (*CurrentServices)();
};

// Runs one request line (without its line end) and prints its response.
VOID RunLine(const TARGET& Target, const char* Line, UINT32 Length);

// Runs every line of a script held in memory.
VOID RunScript(const TARGET& Target, const char* Text, UINT32 Size);

}  // namespace Requests

#endif  // SMBUS_FIRMWARE_IMAGE_REQUESTS_H_
