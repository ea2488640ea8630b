// IDT with exception reporting, and the services pointer below its base.
#include "Interrupts.h"

#include "Console.h"
#include "Cpu.h"

namespace {

constexpr UINT32 ExceptionVectors = 32;
// Present, ring 0, 32-bit interrupt gate.
constexpr UINT8 InterruptGate32 = 0x8E;

struct IDT_GATE {
  UINT16 OffsetLow;
  UINT16 Selector;
  UINT8 Reserved;
  UINT8 TypeAttributes;
  UINT16 OffsetHigh;
};
static_assert(sizeof(IDT_GATE) == 8, "IA-32 gate descriptor");

// The services pointer sits in the 32-bit word just below the first gate.
struct alignas(8) IDT_BLOCK {
  UINT32 Padding;
  UINT32 ServicesPointer;
  IDT_GATE Gates[ExceptionVectors];
};
static_assert(__builtin_offsetof(IDT_BLOCK, Gates) == __builtin_offsetof(IDT_BLOCK, ServicesPointer) + 4,
              "services pointer immediately below the IDT base");

constinit IDT_BLOCK Idt = {};

// What the exception stubs push, lowest address first.
struct EXCEPTION_FRAME {
  UINT32 Vector;
  UINT32 ErrorCode;
  UINT32 Eip;
  UINT32 Cs;
  UINT32 Eflags;
};

}  // namespace

// One stub per vector: vectors without an error code push a zero in its
// place, so every frame has the same shape.
extern "C" const UINT32 ExceptionStubTable[ExceptionVectors];

__asm__(R"(
  .section .text
  .macro EXCEPTION_STUB vector, has_error
ExceptionStub\vector:
  .if \has_error == 0
  pushl $0
  .endif
  pushl $\vector
  jmp ExceptionCommon
  .endm
  .irp vector, 0,1,2,3,4,5,6,7,9,15,16,18,19,20,22,23,24,25,26,27,28,31
  EXCEPTION_STUB \vector, 0
  .endr
  .irp vector, 8,10,11,12,13,14,17,21,29,30
  EXCEPTION_STUB \vector, 1
  .endr
ExceptionCommon:
  pushl %esp
  call ExceptionReport
1:
  cli
  hlt
  jmp 1b
  .section .rodata
  .align 4
  .global ExceptionStubTable
ExceptionStubTable:
  .irp vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  .long ExceptionStub\vector
  .endr
  .text
)");

extern "C" [[noreturn]] VOID ExceptionReport(const EXCEPTION_FRAME* Frame) {
  Console::Put("# exception ");
  Console::PutHex(Frame->Vector, 2);
  Console::Put(" error ");
  Console::PutHex(Frame->ErrorCode, 8);
  Console::Put(" at ");
  Console::PutHex(Frame->Eip, 8);
  if (Frame->Vector == 14) {
    UINT32 FaultAddress;
    __asm__ __volatile__("mov %%cr2, %0" : "=r"(FaultAddress));
    Console::Put(" address ");
    Console::PutHex(FaultAddress, 8);
  }
  Console::EndLine();
  Machine::Exit(Machine::ExitCode::Fatal);
}

namespace Interrupts {

VOID Install() {
  UINT16 Selector = Cpu::CodeSegment();
  for (UINT32 Vector = 0; Vector < ExceptionVectors; Vector++) {
    UINT32 Handler = ExceptionStubTable[Vector];
    Idt.Gates[Vector] = {(UINT16)(Handler & 0xFFFF), Selector, 0, InterruptGate32, (UINT16)(Handler >> 16)};
  }
  Cpu::DescriptorTableRegister Idtr = {(UINT16)(sizeof(Idt.Gates) - 1), (UINT32)(UINTN)&Idt.Gates[0]};
  Cpu::LoadIdt(Idtr);
}

VOID SetServicesPointer(EFI_PEI_SERVICES** PeiServices) { Idt.ServicesPointer = (UINT32)(UINTN)PeiServices; }

}  // namespace Interrupts
