/* Debug console output and port I/O for the companion modules. */
#include "DebugPort.h"

/* Sends text, hexadecimal numbers and status names to the debug port byte by byte, and tests
   whether a module runs in place. DebugPutStatus prints through DebugPutText and DebugPutHex,
   which both end in CompanionIoWrite8. The only shared data is a constant name table, so callers
   need no set-up call first. */
UINT8 CompanionIoRead8 (UINT16 Port)
{
  UINT8 Value;
  __asm__ __volatile__ ("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID CompanionIoWrite8 (UINT16 Port, UINT8 Value)
{
  __asm__ __volatile__ ("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}

UINT16 CompanionIoRead16 (UINT16 Port)
{
  UINT16 Value;
  __asm__ __volatile__ ("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID CompanionIoWrite16 (UINT16 Port, UINT16 Value)
{
  __asm__ __volatile__ ("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
}

UINT32 CompanionIoRead32 (UINT16 Port)
{
  UINT32 Value;
  __asm__ __volatile__ ("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID CompanionIoWrite32 (UINT16 Port, UINT32 Value)
{
  __asm__ __volatile__ ("outl %0, %w1" : : "a"(Value), "Nd"(Port));
}

VOID DebugPutText (const CHAR8 *Text)
{
  while (*Text != '\0') {
    CompanionIoWrite8 (DEBUG_PORT, (UINT8)*Text++);
  }
}

/* Prints the lowest Digits nibbles, highest first, keeping leading zeros: 0x2A with 2 digits
   shifts by 4 for "2", then by 0 for "a". Digits must stay within 8, as a 32-bit shift is
   undefined. */
VOID DebugPutHex (UINT32 Value, UINT32 Digits)
{
  while (Digits > 0) {
    Digits--;
    CompanionIoWrite8 (DEBUG_PORT, (UINT8)"0123456789abcdef"[(Value >> (Digits * 4)) & 0xF]);
  }
}

typedef struct {
  EFI_STATUS Status;
  const CHAR8 *Name;
} STATUS_NAME;

static const STATUS_NAME StatusNames[] = {
  { EFI_SUCCESS, "EFI_SUCCESS" },
  { EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER" },
  { EFI_UNSUPPORTED, "EFI_UNSUPPORTED" },
  { EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL" },
  { EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR" },
  { EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES" },
  { EFI_NOT_FOUND, "EFI_NOT_FOUND" },
  { EFI_TIMEOUT, "EFI_TIMEOUT" },
  { EFI_CRC_ERROR, "EFI_CRC_ERROR" },
};

VOID DebugPutStatus (EFI_STATUS Status)
{
  UINTN Index;
  for (Index = 0; Index < sizeof (StatusNames) / sizeof (StatusNames[0]); Index++) {
    if (StatusNames[Index].Status == Status) {
      DebugPutText (StatusNames[Index].Name);
      return;
    }
  }
  /* A status outside the table still prints, as its low 32 bits. */
  DebugPutText ("status 0x");
  DebugPutHex (Status, 8);
}

/* The compiler may turn a loop that fills or copies a buffer into these
   calls; a freestanding module has no library to provide them. */
VOID *memset (VOID *Destination, int Value, UINTN Count);
VOID *memcpy (VOID *Destination, const VOID *Source, UINTN Count);

VOID *memset (VOID *Destination, int Value, UINTN Count)
{
  /* Volatile stores stop the compiler from turning this loop into a call to memset itself, which
     would recurse without end. */
  volatile UINT8 *Bytes = (volatile UINT8 *)Destination;
  while (Count-- > 0) {
    *Bytes++ = (UINT8)Value;
  }
  return Destination;
}

VOID *memcpy (VOID *Destination, const VOID *Source, UINTN Count)
{
  volatile UINT8 *To = (volatile UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  while (Count-- > 0) {
    *To++ = *From++;
  }
  return Destination;
}

BOOLEAN RunsInItsFile (const VOID *FileHandle, UINTN Entry)
{
  UINTN File = (UINTN)FileHandle;
  /* The mask drops the word's top byte, which is not part of the size: 0xF8000400 gives 0x400. */
  UINTN Size = *(const UINT32 *)((const UINT8 *)FileHandle + 20) & 0x00FFFFFFu;
  /* Both bounds are exclusive: a file at 0x1000 of size 0x400 accepts 0x1001 to 0x13FF. */
  return (BOOLEAN)(Entry > File && Entry < File + Size);
}
