// The image's first instructions. The multiboot loader enters in 32-bit
// protected mode with flat segments, paging off, interrupts off and no stack;
// the boot code clears .bss, takes its own stack and calls ImageMain with the
// loader's magic value and boot information.
#include "Boot.h"

namespace {

constexpr UINT32 MultibootHeaderMagic = 0x1BADB002;
// Bit 0: modules page aligned; bit 1: memory information wanted.
constexpr UINT32 MultibootHeaderFlags = 0x00000003;

struct MULTIBOOT_HEADER {
  UINT32 Magic;
  UINT32 Flags;
  UINT32 Checksum;
};

}  // namespace

// The loader looks for this header in the first 8 KiB of the file, 4-byte
// aligned; the linker script puts .multiboot first.
extern "C" __attribute__((section(".multiboot"), used, aligned(4))) const MULTIBOOT_HEADER MultibootHeader = {
    MultibootHeaderMagic, MultibootHeaderFlags, (UINT32)(0u - MultibootHeaderMagic - MultibootHeaderFlags)};

// The boot stack, in .bss; 16 KiB is far more than the deepest path of the
// foundation, the consumer and the module together.
extern "C" __attribute__((aligned(16))) UINT8 BootStack[16384];

__asm__(R"(
  .section .text.boot, "ax"
  .global _start
_start:
  cli
  cld
  movl %eax, %edx
  movl $__bss_start, %edi
  movl $__bss_end, %ecx
  subl %edi, %ecx
  xorl %eax, %eax
  rep stosb
  movl $BootStack + 16384, %esp
  pushl %ebx
  pushl %edx
  call ImageMain
1:
  cli
  hlt
  jmp 1b
)");

UINT8 BootStack[16384];
