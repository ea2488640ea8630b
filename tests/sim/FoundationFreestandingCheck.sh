#!/usr/bin/env bash
# Compiles the PPI database as the firmware image builds it (IA-32,
# freestanding, no exceptions, no RTTI, no library) and fails when the object
# needs anything from outside (an undefined symbol), or carries static
# constructors or initialised writable data.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
compilers=("$@")
if [ ${#compilers[@]} -eq 0 ]; then
  compilers=(g++)
  command -v clang++ >/dev/null && compilers+=(clang++)
fi
status=0
for cxx in "${compilers[@]}"; do
  name=$(basename "$cxx")
  "$cxx" -m32 -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-pic -fno-asynchronous-unwind-tables \
    -fno-threadsafe-statics -fno-stack-protector -Os -std=c++20 -Wall -Wextra -Werror -I"$root/include" \
    -c "$root/sim/PpiDatabase.cpp" -o "$work/$name.o"
  undefined=$(nm -u "$work/$name.o" | awk '{print $2}')
  ctors=$(readelf -W -S "$work/$name.o" | grep -E '\.(init_array|ctors)' || true)
  data=$(readelf -W -S "$work/$name.o" | sed -n 's/^ *\[ *[0-9]*\] *//p' |
    while read -r sec type addr off size rest; do
      if [[ $sec == .data* ]] && (( 16#$size > 0 )); then echo "$sec"; fi
    done)
  if [ -n "$undefined" ]; then echo "[$name] FAIL: undefined: $undefined"; status=1; fi
  if [ -n "$ctors" ]; then echo "[$name] FAIL: static constructors"; status=1; fi
  if [ -n "$data" ]; then echo "[$name] FAIL: initialised writable data"; status=1; fi
  [ $status -eq 0 ] && echo "[$name] ok: the PPI database is freestanding"
done
exit $status
