# smbus_preset_binary_dir(SOURCE PRESET OUT): the build tree of configure
# preset PRESET, its binaryDir as CMakePresets.json in SOURCE names it (the
# one place that does), with ${sourceDir} replaced.
function(smbus_preset_binary_dir source preset out)
  file(READ ${source}/CMakePresets.json presets)
  string(JSON count LENGTH "${presets}" configurePresets)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${presets}" configurePresets ${i} name)
    if(name STREQUAL preset)
      string(JSON dir GET "${presets}" configurePresets ${i} binaryDir)
      string(REPLACE "\${sourceDir}" "${source}" dir "${dir}")
      set(${out} "${dir}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${source}/CMakePresets.json has no configure preset ${preset}")
endfunction()
