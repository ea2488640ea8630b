/* Layout of the module's PE32 image. File and section alignment are equal,
   so every section sits at the same offset in the file as in memory and the
   image can execute in place from flash once a firmware build has rebased
   it. Code and read-only data share one section: the module has no other
   kind of contents, and a second section would cost a header and padding.
   Writable sections are collected into .data so that the report sees them;
   the module is expected to have none.

   The first section starts __header_room__ bytes (--defsym) past the image
   base, just past the headers that firmware/peimage.py compact writes in
   place of the linker's own. That step also moves the base relocations,
   which the linker puts in a .reloc section of their own, to the end of the
   last section before it, so the module's compact image has one section: a
   64-byte DOS header, the PE signature, file header, optional header with
   six data directories and one section header, 272 bytes, already on the
   16-byte alignment: 0x110, with no padding before the first section (where
   the alignment leaves some, that step fills it with empty data
   directories, so that the TE image made from it has none). That step
   fails if its headers do not fit below the first section. */
SECTIONS
{
  . = __image_base__ + __header_room__;
  .text : { *(.text .text.*) *(.rodata .rodata.*) }
  .data ALIGN(__section_alignment__) : { *(.data .data.* .bss .bss.* COMMON) }
  .reloc ALIGN(__section_alignment__) : { *(.reloc) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.idata*) *(.debug*) }
}
