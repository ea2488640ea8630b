# The emulator's two machines have one definition each, one argument a line:
# firmware/image/emulator-machine.txt for the firmware test image and
# firmware/companions/emulator-machine.txt for the virtual-machine firmware's
# PEI phase. The Python and shell runners read those files; C++ gets them as
# a generated header declaring kEmulatorMachine and kPeiMachine, arrays of the
# arguments in order, written as INCLUDE_ROOT/generated/firmware/EmulatorMachine.h
# so that users include it path-qualified, "generated/firmware/EmulatorMachine.h",
# with INCLUDE_ROOT on their include path.
#   smbus_emulator_machine_header(INCLUDE_ROOT)

# The C++ initialiser lines of one machine file, in OUT_VAR.
function(smbus_machine_initialiser source out_var)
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
  set(${out_var} "${body}" PARENT_SCOPE)
endfunction()

function(smbus_emulator_machine_header include_root)
  smbus_machine_initialiser(${SMBUS_ROOT}/firmware/image/emulator-machine.txt image_machine)
  smbus_machine_initialiser(${SMBUS_ROOT}/firmware/companions/emulator-machine.txt pei_machine)
  file(CONFIGURE OUTPUT ${include_root}/generated/firmware/EmulatorMachine.h CONTENT
"// Generated from firmware/image/emulator-machine.txt and
// firmware/companions/emulator-machine.txt: edit those files.
#pragma once

namespace smbus::tool {

// The emulator's arguments for the test image's machine, in order.
inline constexpr const char* kEmulatorMachine[] = {
@image_machine@};

// The emulator's arguments for the virtual-machine firmware's machine, in
// order; {code} and {variables} stand for the flash image and the copy of
// the variable store.
inline constexpr const char* kPeiMachine[] = {
@pei_machine@};

}  // namespace smbus::tool
" @ONLY)
endfunction()
