# Toolchain for the IA-32 firmware build: the module runs in place from flash
# in the PEI phase, before memory, the FPU or any runtime exists, so it is
# compiled freestanding for 32-bit protected mode (the flags and why:
# ia32-freestanding.flags beside this file). GCC is used because its -fstack-usage and -fcallgraph-info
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

# The flags themselves: cmake/ia32-freestanding.flags, which the freestanding
# check and the analysis stage read too.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/ia32-freestanding.flags SMBUS_IA32_COMMON_FLAGS REGEX "^common ")
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/ia32-freestanding.flags SMBUS_IA32_C_FLAGS REGEX "^c ")
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/ia32-freestanding.flags SMBUS_IA32_CXX_FLAGS REGEX "^c\\+\\+ ")
string(REGEX REPLACE "^common " "" SMBUS_IA32_COMMON_FLAGS "${SMBUS_IA32_COMMON_FLAGS}")
string(REGEX REPLACE "^c " "" SMBUS_IA32_C_FLAGS "${SMBUS_IA32_C_FLAGS}")
string(REGEX REPLACE "^c\\+\\+ " "" SMBUS_IA32_CXX_FLAGS "${SMBUS_IA32_CXX_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${SMBUS_IA32_COMMON_FLAGS} ${SMBUS_IA32_CXX_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${SMBUS_IA32_COMMON_FLAGS}")
# The file, not a build directory's cache, says what the flags are: they are
# set again on every configure, and a change of the file configures again, so
# a build directory made before the change measures the same code as a fresh
# one.
set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS_INIT}" CACHE STRING "IA-32 C++ flags (cmake/ia32-freestanding.flags)" FORCE)
set(CMAKE_C_FLAGS "${CMAKE_C_FLAGS_INIT}" CACHE STRING "IA-32 C flags (cmake/ia32-freestanding.flags)" FORCE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/ia32-freestanding.flags)
# The C line is the companion modules' own: their CMakeLists.txt adds it to
# their targets.
separate_arguments(SMBUS_IA32_C_FLAGS UNIX_COMMAND "${SMBUS_IA32_C_FLAGS}")
# The optimisation level is part of what the figures measure: no build type
# may replace -Oz.
foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_CXX_FLAGS_${config}_INIT "")
  set(CMAKE_C_FLAGS_${config}_INIT "")
endforeach()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
