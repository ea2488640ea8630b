// Debug console output and the end of the run.
#include "Console.h"

#include "Cpu.h"

namespace Console {

VOID Put(char Character) { Cpu::Out8(DebugPort, (UINT8)Character); }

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

namespace Machine {

VOID Exit(ExitCode Code) {
  Cpu::Out8(DebugExitPort, (UINT8)Code);
  // Without the debug-exit device the write does nothing; stop here.
  Cpu::HaltForever();
}

VOID Fatal(const char* Reason) {
  Console::Put("# fatal: ");
  Console::Put(Reason);
  Console::EndLine();
  Exit(ExitCode::Fatal);
}

}  // namespace Machine
