#!/usr/bin/env bash
# Compiles the module's sources for IA-32 freestanding, as they run from flash
# before memory exists, and fails when the result could not: writable data
# (.data, .bss and their kin), static constructors, or undefined symbols beyond
# the platform seam. Run with each IA-32-capable compiler given (default: g++
# and, where installed, clang++).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Symbols the platform layer provides to the module (port I/O, the services
# pointer below the IDT).
seam="GetPeiServicesTablePointer IoRead8 IoWrite8"

compilers=("$@")
if [ ${#compilers[@]} -eq 0 ]; then
  compilers=(g++)
  command -v clang++ >/dev/null && compilers+=(clang++)
fi

flags=(-m32 -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-pic -fno-asynchronous-unwind-tables
       -fno-threadsafe-statics -fno-stack-protector -Os -std=c++20 -Wall -Wextra -Werror
       -I"$root/include" -I"$root/platform" -I"$root/controller" -I"$root/module")

status=0
for cxx in "${compilers[@]}"; do
  name=$(basename "$cxx")
  mkdir -p "$work/$name/module" "$work/$name/platform"
  for src in "$root"/controller/*.cpp "$root"/module/*.cpp; do
    "$cxx" "${flags[@]}" -c "$src" -o "$work/$name/module/$(basename "$src" .cpp).o"
  done
  for src in "$root"/platform/ia32/*.cpp; do
    "$cxx" "${flags[@]}" -c "$src" -o "$work/$name/platform/$(basename "$src" .cpp).o"
  done
  ld -m elf_i386 -r -o "$work/$name/module.o" "$work/$name"/module/*.o
  ld -m elf_i386 -r -o "$work/$name/all.o" "$work/$name/module.o" "$work/$name"/platform/*.o

  # Any allocated, writable section with contents or size is writable data.
  writable=$(readelf -W -S "$work/$name/all.o" | sed -n 's/^ *\[ *[0-9]*\] *//p' |
    while read -r sec type addr off size es flg rest; do
      if [[ $flg == *W* && $flg == *A* ]] && (( 16#$size > 0 )); then echo "$sec ($((16#$size)) bytes)"; fi
    done)
  ctors=$(readelf -W -S "$work/$name/all.o" | grep -E '\.(init_array|ctors|fini_array|dtors)' || true)
  undefined_module=$(nm -u "$work/$name/module.o" | awk '{print $2}' | sort)
  stray=$(comm -23 <(echo "$undefined_module" | grep . || true) <(tr ' ' '\n' <<<"$seam" | sort))
  undefined_all=$(nm -u "$work/$name/all.o" | awk '{print $2}')

  echo "[$name] module undefined: $(echo $undefined_module)"
  if [ -n "$writable" ]; then echo "[$name] FAIL: writable data: $writable"; status=1; fi
  if [ -n "$ctors" ]; then echo "[$name] FAIL: static constructors or destructors: $ctors"; status=1; fi
  if [ -n "$stray" ]; then echo "[$name] FAIL: undefined beyond the platform seam: $(echo $stray)"; status=1; fi
  if [ -n "$undefined_all" ]; then echo "[$name] FAIL: undefined with the IA-32 seam linked: $(echo $undefined_all)"; status=1; fi
  [ $status -eq 0 ] && echo "[$name] ok: no writable data, no constructors, only seam symbols undefined"
done
exit $status
