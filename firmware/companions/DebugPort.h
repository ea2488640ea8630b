/* Line output of the companion modules on the emulator's debug console port
   (I/O 0x402), which the machine copies to a log file, and the few runtime
   helpers a freestanding C module needs. Nothing here keeps state: the
   modules run in place before memory and have no writable data. */
#ifndef SMBUS_COMPANIONS_DEBUG_PORT_H_
#define SMBUS_COMPANIONS_DEBUG_PORT_H_

#include "EfiTypes.h"

/* Not the emulator's default debug-console port 0xE9: that one carries the
   request module's answers to smbusctl --platform pei (firmware/image/
   Console.h), and the platform module, which is in that flash image too,
   must not print into them. The real-foundation tests point the debug
   console here (tests/firmware/run_real_foundation.py reads this line). */
#define DEBUG_PORT 0x402

VOID DebugPutText (const CHAR8 *Text);
VOID DebugPutHex (UINT32 Value, UINT32 Digits);
/* The status by name (EFI_SUCCESS, EFI_DEVICE_ERROR, ...) or in hexadecimal. */
VOID DebugPutStatus (EFI_STATUS Status);

/* TRUE when Entry lies inside the firmware file FileHandle names, that is when
   the foundation runs the module in place; FALSE when it loaded the module
   into memory. The handle is the file's header, whose size field (bits 23..0
   of the word at offset 20) gives the file's length. */
BOOLEAN RunsInItsFile (const VOID *FileHandle, UINTN Entry);

UINT8 CompanionIoRead8 (UINT16 Port);
VOID CompanionIoWrite8 (UINT16 Port, UINT8 Value);
UINT16 CompanionIoRead16 (UINT16 Port);
VOID CompanionIoWrite16 (UINT16 Port, UINT16 Value);
UINT32 CompanionIoRead32 (UINT16 Port);
VOID CompanionIoWrite32 (UINT16 Port, UINT32 Value);

#endif
