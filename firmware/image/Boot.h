// What the multiboot loader hands the test image: the boot information
// record with its list of modules. The image's script mode reads its
// transactions from the first module.
#ifndef SMBUS_FIRMWARE_IMAGE_BOOT_H_
#define SMBUS_FIRMWARE_IMAGE_BOOT_H_

#include "EfiTypes.h"

// The value a multiboot (version 1) loader leaves in EAX.
constexpr UINT32 MultibootLoaderMagic = 0x2BADB002;
// Flags bit 3: ModuleCount and ModuleAddress are valid.
constexpr UINT32 MultibootInfoModules = 1u << 3;

struct MULTIBOOT_INFO {
  UINT32 Flags;
  UINT32 MemoryLower;
  UINT32 MemoryUpper;
  UINT32 BootDevice;
  UINT32 CommandLine;
  UINT32 ModuleCount;
  UINT32 ModuleAddress;
};

struct MULTIBOOT_MODULE {
  UINT32 Start;
  UINT32 End;
  UINT32 String;
  UINT32 Reserved;
};

// Bounds of the loaded test image (from the linker script).
extern "C" UINT8 __image_start[];
extern "C" UINT8 __image_end[];

// Called by the boot code on its own stack with .bss cleared.
extern "C" [[noreturn]] VOID ImageMain(UINT32 Magic, const MULTIBOOT_INFO* Info);

#endif  // SMBUS_FIRMWARE_IMAGE_BOOT_H_
