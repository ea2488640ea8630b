// The processor operations the test image needs: port input and output at
// the three widths, the interrupt descriptor table register, control
// registers for paging, and halting. Everything is inline assembly over the
// plain IA-32 instructions.
#ifndef SMBUS_FIRMWARE_IMAGE_CPU_H_
#define SMBUS_FIRMWARE_IMAGE_CPU_H_

#include "EfiTypes.h"

namespace Cpu {

inline UINT8 In8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

inline UINT16 In16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

inline UINT32 In32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

inline VOID Out8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port)); }

inline VOID Out16(UINT16 Port, UINT16 Value) { __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port)); }

inline VOID Out32(UINT16 Port, UINT32 Value) { __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port)); }

struct __attribute__((packed)) DescriptorTableRegister {
  UINT16 Limit;
  UINT32 Base;
};

inline VOID LoadIdt(const DescriptorTableRegister& Idtr) { __asm__ __volatile__("lidt %0" : : "m"(Idtr)); }

inline DescriptorTableRegister StoreIdt() {
  DescriptorTableRegister Idtr;
  __asm__ __volatile__("sidt %0" : "=m"(Idtr));
  return Idtr;
}

inline UINT16 CodeSegment() {
  UINT16 Selector;
  __asm__ __volatile__("mov %%cs, %0" : "=r"(Selector));
  return Selector;
}

inline VOID WriteCr3(UINT32 Value) { __asm__ __volatile__("mov %0, %%cr3" : : "r"(Value) : "memory"); }

inline UINT32 ReadCr0() {
  UINT32 Value;
  __asm__ __volatile__("mov %%cr0, %0" : "=r"(Value));
  return Value;
}

inline VOID WriteCr0(UINT32 Value) { __asm__ __volatile__("mov %0, %%cr0" : : "r"(Value) : "memory"); }

[[noreturn]] inline VOID HaltForever() {
  for (;;) {
    __asm__ __volatile__("cli; hlt");
  }
}

}  // namespace Cpu

#endif  // SMBUS_FIRMWARE_IMAGE_CPU_H_
