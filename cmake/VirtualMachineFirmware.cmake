# The virtual-machine firmware (Debian package ovmf-ia32) that the
# real-foundation tests and smbusctl --platform pei boot. Its flash image and
# variable store are found by firmware/fv/vmfirmware.py from the package's own
# file list, the one place that knows their names. Each variable is left empty
# where the package is not installed.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(smbus_find_vm_firmware kind out)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../firmware/fv/vmfirmware.py ${kind}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
