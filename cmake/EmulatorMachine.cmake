# The emulator's machine for the firmware test image has one definition,
# firmware/image/emulator-machine.txt (one argument a line). The Python and
# shell runners read that file; C++ gets it as a generated header declaring
# kEmulatorMachine, an array of the arguments in order.
#   smbus_emulator_machine_header(OUTPUT_DIR)
function(smbus_emulator_machine_header output_dir)
  set(source ${SMBUS_ROOT}/firmware/image/emulator-machine.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(STRINGS ${source} lines)
  set(body "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REPLACE "\\" "\\\\" line "${line}")
    string(REPLACE "\"" "\\\"" line "${line}")
    string(APPEND body "    \"${line}\",\n")
  endforeach()
  file(CONFIGURE OUTPUT ${output_dir}/EmulatorMachine.h CONTENT
"// Generated from firmware/image/emulator-machine.txt: edit that file.
#pragma once

namespace smbusctl {

// The emulator's arguments for the test image's machine, in order.
inline constexpr const char* kEmulatorMachine[] = {
@body@};

}  // namespace smbusctl
" @ONLY)
endfunction()
