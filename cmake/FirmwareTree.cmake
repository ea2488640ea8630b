# The firmware trees: each firmware build (a configure preset of
# CMakePresets.json with its own toolchain) has one build tree, the preset's,
# and every host tree that tests firmware uses that one tree instead of
# building a copy of its own. smbus_firmware_tree(PRESET OUT BYPRODUCTS...)
# adds the target smbus_firmware_<PRESET>, built with the host tree's default
# targets, which configures the preset's tree when it is not configured yet
# and builds it (cmake/BuildFirmwareTree.cmake); OUT is set to the tree's
# firmware folder, where the tests and the tool find the images. Trees built
# at the same time (the host and sanitizer builds of scripts/test.sh) take
# turns on the firmware tree through a lock, so it is built once and the
# others find it up to date.

include(${CMAKE_CURRENT_LIST_DIR}/PresetBinaryDir.cmake)

function(smbus_firmware_tree preset out)
  smbus_preset_binary_dir(${PROJECT_SOURCE_DIR} ${preset} tree)
  set(firmware ${tree}/firmware)
  set(byproducts)
  foreach(file ${ARGN})
    list(APPEND byproducts ${firmware}/${file})
  endforeach()
  add_custom_target(smbus_firmware_${preset} ALL
    COMMAND ${CMAKE_COMMAND} -DPRESET=${preset} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/BuildFirmwareTree.cmake
    BYPRODUCTS ${byproducts}
    COMMENT "Building the firmware tree of preset ${preset} (${tree})"
    VERBATIM)
  set(${out} ${firmware} PARENT_SCOPE)
endfunction()
