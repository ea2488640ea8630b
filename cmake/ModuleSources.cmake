# The module's sources, shared by the host build, the IA-32 firmware build and
# the freestanding check.
set(SMBUS_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
set(SMBUS_MODULE_INCLUDE_DIRS
    ${SMBUS_ROOT}/include
    ${SMBUS_ROOT}/platform
    ${SMBUS_ROOT}/controller
    ${SMBUS_ROOT}/module)
file(GLOB SMBUS_MODULE_SOURCES CONFIGURE_DEPENDS
     ${SMBUS_ROOT}/controller/*.cpp
     ${SMBUS_ROOT}/module/*.cpp)
file(GLOB SMBUS_PLATFORM_IA32_SOURCES CONFIGURE_DEPENDS ${SMBUS_ROOT}/platform/ia32/*.cpp)
file(GLOB SMBUS_PLATFORM_HOST_SOURCES CONFIGURE_DEPENDS ${SMBUS_ROOT}/platform/host/*.cpp)
set(SMBUS_MODULE_WARNINGS -Wall -Wextra -Werror)
