# Toolchain for the IA-32 firmware build: 32-bit protected mode, PE32 images
# (ld's elf_i386 and i386pe emulations). The flags: ia32-freestanding.flags
# beside this file; the rest: FreestandingToolchain.cmake.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SMBUS_FIRMWARE_ARCH ia32)
include(${CMAKE_CURRENT_LIST_DIR}/FreestandingToolchain.cmake)
