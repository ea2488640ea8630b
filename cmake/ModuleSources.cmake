# The module's sources, shared by the host build, the firmware builds and the
# freestanding check.
set(SMBUS_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
# The public headers of include/ are included by their names, as a consumer
# writes them; the module's own headers by their path from the root.
set(SMBUS_MODULE_INCLUDE_DIRS ${SMBUS_ROOT}/include ${SMBUS_ROOT})
file(GLOB SMBUS_MODULE_SOURCES CONFIGURE_DEPENDS
     ${SMBUS_ROOT}/controller/*.cpp
     ${SMBUS_ROOT}/module/*.cpp)
# The firmware build's platform seam: platform/ia32 or platform/x64, as the
# toolchain file's SMBUS_FIRMWARE_ARCH says.
if(SMBUS_FIRMWARE_ARCH)
  file(GLOB SMBUS_PLATFORM_FIRMWARE_SOURCES CONFIGURE_DEPENDS ${SMBUS_ROOT}/platform/${SMBUS_FIRMWARE_ARCH}/*.cpp)
endif()
file(GLOB SMBUS_PLATFORM_HOST_SOURCES CONFIGURE_DEPENDS ${SMBUS_ROOT}/platform/host/*.cpp)
set(SMBUS_MODULE_WARNINGS -Wall -Wextra -Werror)

# The SMBus2 adapter, a module of its own (smbus2/). Its IA-32 entry point has
# the same name as the SMBus module's, so only the firmware image links it.
set(SMBUS2_ADAPTER_INCLUDE_DIRS ${SMBUS_ROOT}/include ${SMBUS_ROOT})
set(SMBUS2_ADAPTER_SOURCES ${SMBUS_ROOT}/smbus2/Smbus2Adapter.cpp ${SMBUS_ROOT}/smbus2/Smbus2Guids.cpp)
set(SMBUS2_ADAPTER_ENTRY_SOURCE ${SMBUS_ROOT}/smbus2/ModuleEntryPoint.cpp)
