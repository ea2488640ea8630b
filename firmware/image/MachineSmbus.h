/* The SMBus host controller of the emulator's q35 machine, as both
   platforms built here for that machine set it up: the test image's own
   foundation (Main.cpp) and the platform module under the virtual-machine
   firmware (firmware/companions/PlatformPeim.c). C and C++.

   The controller is PCI function 00:1F.3. Its register window goes to I/O
   0x1000: free on that machine during PEI (firmware/README.md, "I/O base
   0x1000", says why) and a multiple of 64, since the function's I/O BAR decodes 64
   bytes. */
#ifndef SMBUS_FIRMWARE_IMAGE_MACHINE_SMBUS_H_
#define SMBUS_FIRMWARE_IMAGE_MACHINE_SMBUS_H_

/* Bus 0 (bits 31..24), device 0x1F (23..16), function 3 (15..8). */
#define MACHINE_SMBUS_PCI_ADDRESS 0x001F0300u
#define MACHINE_SMBUS_IO_BASE 0x1000u

#endif
