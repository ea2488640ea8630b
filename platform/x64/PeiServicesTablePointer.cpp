// x86-64: the foundation stores the services pointer in the 64-bit word just
// below the IDT base; SIDT gives the base, in 64-bit mode a 10-byte operand
// (16-bit limit, 64-bit base).
#include "platform/PeiServicesTablePointer.h"

namespace {

struct __attribute__((packed)) IdtRegister {
  UINT16 Limit;
  UINT64 Base;
};

static_assert(sizeof(IdtRegister) == 10, "SIDT stores 10 bytes in 64-bit mode");

}  // namespace

extern "C" EFI_PEI_SERVICES** GetPeiServicesTablePointer(VOID) {
  IdtRegister Idtr;
  __asm__ __volatile__("sidt %0" : "=m"(Idtr));
  // The CPU gives the IDT base as a linear address; the pointer is made from
  // it on purpose.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return *(EFI_PEI_SERVICES***)(UINTN)(Idtr.Base - sizeof(UINT64));
}
