/* Layout of the module's PE32 image. File and section alignment are equal,
   so every section sits at the same offset in the file as in memory and the
   image can execute in place from flash once a firmware build has rebased
   it. Writable sections are collected into .data so that the report sees
   them; the module is expected to have none. */
SECTIONS
{
  . = __image_base__ + ALIGN(SIZEOF_HEADERS, __section_alignment__);
  .text : { *(.text .text.*) }
  .rodata ALIGN(__section_alignment__) : { *(.rodata .rodata.*) }
  .data ALIGN(__section_alignment__) : { *(.data .data.* .bss .bss.* COMMON) }
  .reloc ALIGN(__section_alignment__) : { *(.reloc) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.idata*) *(.debug*) }
}
