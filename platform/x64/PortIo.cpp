// x86-64 port I/O: the same IN and OUT byte instructions as in protected
// mode, one per access; the port is 16 bits in every mode.
#include "platform/PortIo.h"

extern "C" UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

extern "C" VOID IoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}
