#!/usr/bin/env bash
# Compiles each freestanding unit for IA-32 with the firmware build's own
# flags (cmake/ia32-freestanding.flags), as it runs from flash before memory
# exists, and fails when the result could not: writable data (.data, .bss
# and their kin), static constructors, or undefined symbols beyond the
# platform seam. The units: the SMBus module, the SMBus2 adapter, and the
# PEI foundation parts of foundation/ that the test image links. Run with each
# IA-32-capable compiler given (default: g++ and, where installed, clang++).
# ARCH=x64 in the environment checks the X64 build instead: its flags
# (cmake/x64-freestanding.flags), its seam (platform/x64) and ld's elf_x86_64.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

arch=${ARCH:-ia32}
case $arch in
  ia32) emulation=elf_i386 ;;
  x64) emulation=elf_x86_64 ;;
  *) echo "FAIL: ARCH=$arch is not ia32 or x64"; exit 1 ;;
esac
# shellcheck disable=SC2207
flags=($(sed -n 's/^\(common\|c++\) //p' "$root/cmake/$arch-freestanding.flags")
       -Wall -Wextra -Werror
       -I"$root/include" -I"$root")

compilers=("$@")
if [ ${#compilers[@]} -eq 0 ]; then
  compilers=(g++)
  command -v clang++ >/dev/null && compilers+=(clang++)
fi

status=0
# check CXX NAME SEAM SOURCES...: compiles one unit's sources, links them with
# the IA-32 platform seam, and checks the result. SEAM lists the symbols the
# platform layer provides to that unit (port I/O, the services pointer
# below the IDT); "-" means no seam at all: nothing may stay undefined.
check() {
  local cxx=$1 unit=$2 seam=$3
  shift 3
  local name dir
  name=$(basename "$cxx")
  dir="$work/$name/$unit"
  mkdir -p "$dir/module" "$dir/platform"
  for src in "$@"; do
    "$cxx" "${flags[@]}" -c "$src" -o "$dir/module/$(basename "$src" .cpp).o"
  done
  local seam_sources=("$root"/platform/"$arch"/*.cpp)
  [ "$seam" = "-" ] && seam_sources=()
  for src in "${seam_sources[@]}"; do
    "$cxx" "${flags[@]}" -c "$src" -o "$dir/platform/$(basename "$src" .cpp).o"
  done
  ld -m $emulation -r -o "$dir/module.o" "$dir"/module/*.o
  ld -m $emulation -r -o "$dir/all.o" "$dir/module.o" $(compgen -G "$dir/platform/*.o" || true)

  # Any allocated, writable section with contents or size is writable data.
  local writable ctors undefined_module stray undefined_all
  writable=$(readelf -W -S "$dir/all.o" | sed -n 's/^ *\[ *[0-9]*\] *//p' |
    while read -r sec type addr off size es flg rest; do
      # .data.rel.ro: read-only data that holds addresses, which
      # position-independent code marks writable for a dynamic loader; the
      # image keeps it read-only and its base relocations move it.
      [[ $sec == .data.rel.ro* ]] && continue
      if [[ $flg == *W* && $flg == *A* ]] && (( 16#$size > 0 )); then echo "$sec ($((16#$size)) bytes)"; fi
    done)
  ctors=$(readelf -W -S "$dir/all.o" | grep -E '\.(init_array|ctors|fini_array|dtors)' || true)
  undefined_module=$(nm -u "$dir/module.o" | awk '{print $2}' | sort)
  stray=$(comm -23 <(echo "$undefined_module" | grep . || true) <(tr ' ' '\n' <<<"${seam#-}" | sort))
  undefined_all=$(nm -u "$dir/all.o" | awk '{print $2}')

  local failed=0
  echo "[$arch $name $unit] module undefined: $(echo $undefined_module)"
  if [ -n "$writable" ]; then echo "[$arch $name $unit] FAIL: writable data: $writable"; failed=1; fi
  if [ -n "$ctors" ]; then echo "[$arch $name $unit] FAIL: static constructors or destructors: $ctors"; failed=1; fi
  if [ -n "$stray" ]; then echo "[$arch $name $unit] FAIL: undefined beyond the platform seam: $(echo $stray)"; failed=1; fi
  if [ -n "$undefined_all" ]; then echo "[$arch $name $unit] FAIL: undefined with the IA-32 seam linked: $(echo $undefined_all)"; failed=1; fi
  if [ $failed -eq 0 ]; then
    echo "[$arch $name $unit] ok: no writable data, no constructors, only seam symbols undefined"
  else
    status=1
  fi
}

for cxx in "${compilers[@]}"; do
  check "$cxx" smbus "GetPeiServicesTablePointer IoRead8 IoWrite8" "$root"/controller/*.cpp "$root"/module/*.cpp
  # The SMBus2 adapter, a module of its own: it takes the SMBus PPI's GUID
  # from the module's definitions and needs only the services pointer.
  check "$cxx" smbus2 "GetPeiServicesTablePointer" "$root"/smbus2/*.cpp "$root"/module/SmbusGuids.cpp
  # The PEI foundation parts the test image is built on (foundation/):
  # they need nothing from outside (SEAM "-": no platform seam linked).
  check "$cxx" foundation - "$root"/foundation/*.cpp
done
exit $status
