# The virtual-machine firmware (Debian packages ovmf-ia32 and ovmf) that the
# real-foundation tests and smbusctl --platform pei boot. Its flash images and
# variable stores are found by firmware/fv/vmfirmware.py from the packages'
# own file lists, the one place that knows their names. Each variable is left
# empty where the package is not installed.
#   smbus_find_vm_firmware(code|vars OUT [FIRMWARE])
# FIRMWARE: a name vmfirmware.py knows (ovmf-ia32, ovmf, ovmf-4m) or ia32 or
# x64, the firmware whose PEI phase runs that architecture; default ovmf-ia32.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(smbus_find_vm_firmware kind out)
  set(firmware ovmf-ia32)
  if(ARGC GREATER 2)
    set(firmware ${ARGV2})
  endif()
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../firmware/fv/vmfirmware.py ${kind}
                          ${firmware}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
