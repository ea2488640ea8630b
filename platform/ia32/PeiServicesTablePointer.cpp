// IA-32: the foundation stores the services pointer in the 32-bit word just
// below the IDT base; SIDT gives the base.
#include "platform/PeiServicesTablePointer.h"

namespace {

struct __attribute__((packed)) IdtRegister {
  UINT16 Limit;
  UINT32 Base;
};

}  // namespace

extern "C" EFI_PEI_SERVICES** GetPeiServicesTablePointer(VOID) {
  IdtRegister Idtr;
  __asm__ __volatile__("sidt %0" : "=m"(Idtr));
  // The CPU gives the IDT base as a linear address; the pointer is made from
  // it on purpose.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return *(EFI_PEI_SERVICES***)(UINTN)(Idtr.Base - sizeof(UINT32));
}
