# Toolchain for the IA-32 firmware build: the module runs in place from flash
# in the PEI phase, before memory, the FPU or any runtime exists, so it is
# compiled freestanding for 32-bit protected mode with no exceptions, no RTTI,
# no unwind tables, no guarded statics, no stack protector, no
# position-independent code (a PE32 image carries base relocations instead)
# and for size. GCC is used because its -fstack-usage and -fcallgraph-info
# give the per-function frames and the call graph that the firmware report
# turns into the deepest stack use. Linking is done by the firmware CMake
# with the machine's binutils (ld's elf_i386 and i386pe emulations).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)

find_program(SMBUS_IA32_CXX NAMES g++ REQUIRED)
find_program(SMBUS_IA32_CC NAMES gcc REQUIRED)
find_program(SMBUS_IA32_LD NAMES ld.bfd ld REQUIRED)
set(CMAKE_CXX_COMPILER ${SMBUS_IA32_CXX})
# C for the companion modules of the real-foundation test, which are written
# against the public headers as a platform's C modules are.
set(CMAKE_C_COMPILER ${SMBUS_IA32_CC})

# Nothing can be linked into an executable without the firmware's own link
# rules, so CMake's compiler checks build a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -march=i686 -mgeneral-regs-only: PEI code may not assume that the x87 or
# SSE units have been set up, so the compiler must not use them even for
# block copies.
set(SMBUS_IA32_COMMON_FLAGS
    "-m32 -march=i686 -mgeneral-regs-only -ffreestanding"
    "-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector"
    "-fno-pic -fno-pie -nostdlib -Os")
string(JOIN " " SMBUS_IA32_COMMON_FLAGS ${SMBUS_IA32_COMMON_FLAGS})
set(CMAKE_CXX_FLAGS_INIT "${SMBUS_IA32_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_C_FLAGS_INIT "${SMBUS_IA32_COMMON_FLAGS}")
# The optimisation level is part of what the figures measure: no build type
# may replace -Os.
foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_CXX_FLAGS_${config}_INIT "")
  set(CMAKE_C_FLAGS_${config}_INIT "")
endforeach()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
