# The firmware builds' common toolchain, included by cmake/ia32-freestanding.cmake
# and cmake/x64-freestanding.cmake after they set SMBUS_FIRMWARE_ARCH (ia32 or
# x64) and CMAKE_SYSTEM_PROCESSOR. The module runs in place from flash in the
# PEI phase, before memory, the FPU or any runtime exists, so it is compiled
# freestanding (the flags and why: cmake/<arch>-freestanding.flags). GCC is
# used because its -fstack-usage and -fcallgraph-info give the per-function
# frames and the call graph that the firmware report turns into the deepest
# stack use. Linking is done by the firmware CMake with the machine's
# binutils: ld's ELF emulation for relocatable objects and its PE emulation
# for the images, named here per architecture.
set(CMAKE_SYSTEM_NAME Generic)
if(SMBUS_FIRMWARE_ARCH STREQUAL "ia32")
  set(SMBUS_FIRMWARE_TITLE IA-32)
  set(SMBUS_ELF_EMULATION elf_i386)
  set(SMBUS_PE_EMULATION i386pe)
elseif(SMBUS_FIRMWARE_ARCH STREQUAL "x64")
  set(SMBUS_FIRMWARE_TITLE X64)
  set(SMBUS_ELF_EMULATION elf_x86_64)
  set(SMBUS_PE_EMULATION i386pep)
else()
  message(FATAL_ERROR "SMBUS_FIRMWARE_ARCH '${SMBUS_FIRMWARE_ARCH}': expected ia32 or x64")
endif()

find_program(SMBUS_FIRMWARE_CXX NAMES g++ REQUIRED)
find_program(SMBUS_FIRMWARE_CC NAMES gcc REQUIRED)
find_program(SMBUS_FIRMWARE_LD NAMES ld.bfd ld REQUIRED)
set(CMAKE_CXX_COMPILER ${SMBUS_FIRMWARE_CXX})
# C for the companion modules of the real-foundation test, which are written
# against the public headers as a platform's C modules are.
set(CMAKE_C_COMPILER ${SMBUS_FIRMWARE_CC})

# Nothing can be linked into an executable without the firmware's own link
# rules, so CMake's compiler checks build a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The flags themselves: cmake/<arch>-freestanding.flags, which the
# freestanding check and the analysis stage read too.
set(SMBUS_FIRMWARE_FLAGS_FILE ${CMAKE_CURRENT_LIST_DIR}/${SMBUS_FIRMWARE_ARCH}-freestanding.flags)
file(STRINGS ${SMBUS_FIRMWARE_FLAGS_FILE} SMBUS_FIRMWARE_COMMON_FLAGS REGEX "^common ")
file(STRINGS ${SMBUS_FIRMWARE_FLAGS_FILE} SMBUS_FIRMWARE_C_FLAGS REGEX "^c ")
file(STRINGS ${SMBUS_FIRMWARE_FLAGS_FILE} SMBUS_FIRMWARE_CXX_FLAGS REGEX "^c\\+\\+ ")
string(REGEX REPLACE "^common " "" SMBUS_FIRMWARE_COMMON_FLAGS "${SMBUS_FIRMWARE_COMMON_FLAGS}")
string(REGEX REPLACE "^c " "" SMBUS_FIRMWARE_C_FLAGS "${SMBUS_FIRMWARE_C_FLAGS}")
string(REGEX REPLACE "^c\\+\\+ " "" SMBUS_FIRMWARE_CXX_FLAGS "${SMBUS_FIRMWARE_CXX_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${SMBUS_FIRMWARE_COMMON_FLAGS} ${SMBUS_FIRMWARE_CXX_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${SMBUS_FIRMWARE_COMMON_FLAGS}")
# The file, not a build directory's cache, says what the flags are: they are
# set again on every configure, and a change of the file configures again, so
# a build directory made before the change measures the same code as a fresh
# one.
set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS_INIT}" CACHE STRING "${SMBUS_FIRMWARE_TITLE} C++ flags (${SMBUS_FIRMWARE_FLAGS_FILE})" FORCE)
set(CMAKE_C_FLAGS "${CMAKE_C_FLAGS_INIT}" CACHE STRING "${SMBUS_FIRMWARE_TITLE} C flags (${SMBUS_FIRMWARE_FLAGS_FILE})" FORCE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SMBUS_FIRMWARE_FLAGS_FILE})
# The C line is the companion modules' own: their CMakeLists.txt adds it to
# their targets.
separate_arguments(SMBUS_FIRMWARE_C_FLAGS UNIX_COMMAND "${SMBUS_FIRMWARE_C_FLAGS}")
# The optimisation level is part of what the figures measure: no build type
# may replace -Oz.
foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_CXX_FLAGS_${config}_INIT "")
  set(CMAKE_C_FLAGS_${config}_INIT "")
endforeach()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
