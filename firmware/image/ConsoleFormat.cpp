// The console's text formatting, built on Put(char) alone, so that a host
// build of the request runner can format into its own Put.
#include "Console.h"

namespace Console {

VOID Put(const char* Text) {
  while (*Text != '\0') {
    Put(*Text++);
  }
}

VOID PutHex(UINT32 Value, UINT32 Digits) {
  for (UINT32 Index = Digits; Index > 0; Index--) {
    Put("0123456789abcdef"[(Value >> ((Index - 1) * 4)) & 0xF]);
  }
}

VOID PutHex(UINT32 Value) {
  UINT32 Digits = 1;
  while (Digits < 8 && (Value >> (Digits * 4)) != 0) {
    Digits++;
  }
  PutHex(Value, Digits);
}

VOID PutStatus(EFI_STATUS Status) {
  UINT32 Reported = (UINT32)Status & 0x7FFFFFFFu;
  if (EFI_ERROR(Status)) {
    Reported |= 0x80000000u;
  }
  PutHex(Reported, 8);
}

VOID PutDecimal(UINT32 Value) {
  char Digits[10];
  UINT32 Count = 0;
  do {
    Digits[Count++] = (char)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count > 0) {
    Put(Digits[--Count]);
  }
}

VOID EndLine() { Put('\n'); }

}  // namespace Console
