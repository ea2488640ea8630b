// Includes the module's image (SmbusPeim.efi or SmbusPeim.te) byte for byte; the
// path comes from the build.
#include "EmbeddedModule.h"

#ifndef SMBUS_PEIM_IMAGE_PATH
#error "SMBUS_PEIM_IMAGE_PATH names the module's PE32 image"
#endif

__asm__(
    ".section .rodata.module, \"a\"\n"
    ".balign 32\n"
    ".global EmbeddedModuleStart\n"
    "EmbeddedModuleStart:\n"
    ".incbin \"" SMBUS_PEIM_IMAGE_PATH "\"\n"
    ".global EmbeddedModuleEnd\n"
    "EmbeddedModuleEnd:\n"
    ".text\n");
