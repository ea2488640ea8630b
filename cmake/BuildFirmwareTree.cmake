# Builds the firmware tree of one configure preset, under a lock on the tree:
#   cmake -DPRESET=ia32 -DSOURCE_DIR=<source> -P cmake/BuildFirmwareTree.cmake
# The tree is configured with the preset when it has not been yet (a tree
# already configured reconfigures itself when its inputs change) and built
# with the preset's build preset. Whoever holds the lock builds; a second
# caller waits and then finds the tree up to date.
foreach(var PRESET SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "BuildFirmwareTree: ${var} not given")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/PresetBinaryDir.cmake)
smbus_preset_binary_dir(${SOURCE_DIR} ${PRESET} TREE)
file(MAKE_DIRECTORY ${TREE})
# Long enough for a whole firmware build on a slow machine.
file(LOCK ${TREE} DIRECTORY GUARD PROCESS TIMEOUT 1800 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "BuildFirmwareTree: no lock on ${TREE}: ${locked}")
endif()

if(NOT EXISTS ${TREE}/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset ${PRESET} WORKING_DIRECTORY ${SOURCE_DIR}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "BuildFirmwareTree: configuring preset ${PRESET} failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build --preset ${PRESET} WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "BuildFirmwareTree: building preset ${PRESET} failed")
endif()
