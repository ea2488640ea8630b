/* Layout of the bare-metal test image: a 32-bit ELF loaded by the
   emulator's multiboot loader at 1 MiB. The multiboot header comes first so
   that it lies within the first 8 KiB of the file; the stack, the pool arena
   and the page tables live in .bss, which the boot code clears. */
ENTRY(_start)
SECTIONS
{
  . = 0x100000;
  __image_start = .;
  .text : {
    KEEP(*(.multiboot))
    *(.text.boot)
    *(.text .text.*)
  }
  .rodata ALIGN(32) : { *(.rodata .rodata.*) }
  .data ALIGN(32) : { *(.data .data.*) }
  .ctors_check : { __ctors_start = .; *(.init_array*) *(.ctors*) __ctors_end = .; }
  .bss ALIGN(4096) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4096);
    __bss_end = .;
  }
  __image_end = .;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
  ASSERT(__ctors_end == __ctors_start, "the test image has no static constructors")
}
