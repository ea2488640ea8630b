# The SMBus2 adapter's PE32 image, Smbus2Peim.efi (with Smbus2Peim.te beside
# it), and its firmware file,
# Smbus2Peim.ffs, built like the SMBus module's. Its objects are the adapter's own, the platform's services-pointer
# seam, and the module's GUID definitions (for the SMBus PPI's GUID). They
# are first linked into one relocatable object without the sections nothing
# reaches from the entry point (the GUIDs the adapter does not use), since
# the PE link cannot drop sections of ELF input itself.
# -malign-data=abi: the record template is read once, by a string copy; the
# 32-byte alignment GCC gives such objects by default would only add padding
# after the code.
target_compile_options(smbus2_adapter PRIVATE -fstack-usage -fcallgraph-info=su -ffunction-sections
                       -fdata-sections -malign-data=abi)
# The module's objects are not built with per-symbol sections, so the GUID
# definitions are compiled once more for the adapter.
target_sources(smbus2_adapter PRIVATE ${SMBUS_ROOT}/module/SmbusGuids.cpp)

set(SMBUS2_OBJECTS $<TARGET_OBJECTS:smbus2_adapter>)
set(SMBUS2_SEAM_OBJECTS $<FILTER:${PEIM_OBJECTS},INCLUDE,/platform/${SMBUS_FIRMWARE_ARCH}/PeiServicesTablePointer>)
set(SMBUS2_PRELINKED ${CMAKE_CURRENT_BINARY_DIR}/Smbus2Peim-prelinked.o)
set(SMBUS2_RELOCATABLE ${CMAKE_CURRENT_BINARY_DIR}/Smbus2Peim-module.o)
set(SMBUS2_RELOCATABLE_ALL ${CMAKE_CURRENT_BINARY_DIR}/Smbus2Peim-all.o)
add_custom_command(
  OUTPUT ${SMBUS2_PRELINKED} ${SMBUS2_RELOCATABLE} ${SMBUS2_RELOCATABLE_ALL}
  COMMAND ${SMBUS_FIRMWARE_LD} -m ${SMBUS_ELF_EMULATION} -r --gc-sections -e _ModuleEntryPoint -o ${SMBUS2_PRELINKED}
          ${SMBUS2_OBJECTS} ${SMBUS2_SEAM_OBJECTS}
  COMMAND ${SMBUS_FIRMWARE_LD} -m ${SMBUS_ELF_EMULATION} -r -o ${SMBUS2_RELOCATABLE} ${SMBUS2_OBJECTS}
  COMMAND ${SMBUS_FIRMWARE_LD} -m ${SMBUS_ELF_EMULATION} -r -o ${SMBUS2_RELOCATABLE_ALL} ${SMBUS2_RELOCATABLE}
          ${SMBUS2_SEAM_OBJECTS}
  DEPENDS smbus2_adapter smbus_module ${SMBUS2_OBJECTS} ${PEIM_OBJECTS}
  COMMAND_EXPAND_LISTS)

set(SMBUS2_EFI ${CMAKE_CURRENT_BINARY_DIR}/Smbus2Peim.efi)
set(SMBUS2_FFS ${CMAKE_CURRENT_BINARY_DIR}/Smbus2Peim.ffs)
smbus_link_pe_image(${SMBUS2_EFI} 0 OBJECTS ${SMBUS2_PRELINKED})
smbus_link_pe_image(${CMAKE_CURRENT_BINARY_DIR}/Smbus2Peim-rebased.efi 0x00400000 OBJECTS ${SMBUS2_PRELINKED})

# The firmware file: runs once the SMBus PPI is installed.
set(SMBUS2_PEIM_DEPEX EFI_PEI_SMBUS_PPI_GUID)
smbus_firmware_file(OUTPUT ${SMBUS2_FFS} NAME Smbus2Peim GUID SMBUS2_PEIM_FILE_GUID IMAGE ${SMBUS2_EFI}
                    DEPEX ${SMBUS2_PEIM_DEPEX})

add_custom_target(smbus2_peim_image ALL
  DEPENDS ${SMBUS2_EFI} ${SMBUS2_FFS} ${CMAKE_CURRENT_BINARY_DIR}/Smbus2Peim-rebased.efi ${SMBUS2_RELOCATABLE}
          ${SMBUS2_RELOCATABLE_ALL})

file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/smbus2-report-inputs.txt CONTENT
"arch ${SMBUS_FIRMWARE_ARCH}
title SMBus2 adapter PEI module
execute Smbus2Execute
indirect PEI services and the SMBus PPI, whose own stack the SMBus module's report gives
pe ${SMBUS2_EFI}
rebased ${CMAKE_CURRENT_BINARY_DIR}/Smbus2Peim-rebased.efi
te ${CMAKE_CURRENT_BINARY_DIR}/Smbus2Peim.te
te_rebased ${CMAKE_CURRENT_BINARY_DIR}/Smbus2Peim-rebased.te
image_object ${SMBUS2_PRELINKED}
map ${SMBUS2_EFI}.map
module ${SMBUS2_RELOCATABLE}
all ${SMBUS2_RELOCATABLE_ALL}
objects $<JOIN:${SMBUS2_OBJECTS}, > $<JOIN:${SMBUS2_SEAM_OBJECTS}, >
seam GetPeiServicesTablePointer
ffs ${SMBUS2_FFS}
ffs_guid SMBUS2_PEIM_FILE_GUID
ffs_depex ${SMBUS2_PEIM_DEPEX}
ffs_name Smbus2Peim
")
