# Toolchain for the X64 firmware build, for platforms whose PEI phase runs in
# 64-bit long mode: PE32+ images (ld's elf_x86_64 and i386pep emulations).
# The flags: x64-freestanding.flags beside this file; the rest:
# FreestandingToolchain.cmake.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SMBUS_FIRMWARE_ARCH x64)
include(${CMAKE_CURRENT_LIST_DIR}/FreestandingToolchain.cmake)
