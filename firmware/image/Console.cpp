// Debug console output and the end of the run. The text formatting on top
// of Put(char) is ConsoleFormat.cpp.
#include "Console.h"

#include "Cpu.h"

namespace Console {

VOID Put(char Character) { Cpu::Out8(DebugPort, (UINT8)Character); }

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
