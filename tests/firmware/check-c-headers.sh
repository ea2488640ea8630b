#!/usr/bin/env bash
# Compiles every public header on its own (and all of them together, twice,
# for the include guards) as a C module and as C++ would include it: C99 and
# C11 with -Wall -Wextra -Werror -pedantic, and C++20 with the same
# warnings, each for IA-32 (-m32) and as the X64 firmware build compiles
# (-m64 -ffreestanding -fpie). Also proves that a failing layout check fails
# in each language, and that on x86-64 EFIAPI is a calling convention of its
# own (the Microsoft one), not the compiler's default.
# Usage: check-c-headers.sh [INCLUDE_DIR...] (default: the project's include/);
# every *.h of the folders is checked.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dirs=("$@")
[ ${#dirs[@]} -eq 0 ] && dirs=("$root/include")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

includes=()
headers=()
for dir in "${dirs[@]}"; do
  includes+=(-I"$dir")
  for header in "$dir"/*.h; do headers+=("$header"); done
done
[ ${#headers[@]} -gt 0 ] || { echo "FAIL: no headers in ${dirs[*]}"; exit 1; }

languages=("c c99 gcc" "c c11 gcc" "c++ c++20 g++")
targets=("-m32" "-m64 -ffreestanding -fpie")
warnings=(-Wall -Wextra -Werror -pedantic -fsyntax-only)
status=0
compile() {  # language standard compiler source
  # shellcheck disable=SC2086
  "$3" -x "$1" -std="$2" $target "${warnings[@]}" "${includes[@]}" "$4"
}

for target in "${targets[@]}"; do
for language in "${languages[@]}"; do
  read -r lang std cc <<<"$language"
  for header in "${headers[@]}"; do
    printf '#include "%s"\n' "$(basename "$header")" >"$work/one.src"
    if ! compile "$lang" "$std" "$cc" "$work/one.src" 2>"$work/err"; then
      echo "FAIL [$std] $(basename "$header"):"; cat "$work/err"; status=1
    fi
  done
  : >"$work/all.src"
  for pass in 1 2; do
    for header in "${headers[@]}"; do printf '#include "%s"\n' "$(basename "$header")" >>"$work/all.src"; done
  done
  if ! compile "$lang" "$std" "$cc" "$work/all.src" 2>"$work/err"; then
    echo "FAIL [$std] all headers together:"; cat "$work/err"; status=1
  fi
  # The layout checks must still be able to fail in this language.
  if [ -f "${dirs[0]}/EfiTypes.h" ]; then
    printf '#include "EfiTypes.h"\nSMBUS_STATIC_ASSERT(sizeof(UINT32) == 3, "must fail");\n' >"$work/fail.src"
    if compile "$lang" "$std" "$cc" "$work/fail.src" 2>/dev/null; then
      echo "FAIL [$std] a false SMBUS_STATIC_ASSERT compiled"; status=1
    fi
  fi
  # On x86-64 a pointer to an EFIAPI function is not a pointer to a function
  # of the default convention: assigning one to the other must not compile.
  if [ "$target" != "-m32" ] && [ -f "${dirs[0]}/EfiTypes.h" ]; then
    printf '#include "EfiTypes.h"\ntypedef EFI_STATUS (EFIAPI *Member)(VOID);\n%s\n' \
      'EFI_STATUS Plain(VOID); Member Installed = Plain;' >"$work/abi.src"
    if compile "$lang" "$std" "$cc" "$work/abi.src" 2>/dev/null; then
      echo "FAIL [$std $target] EFIAPI is the compiler's default convention on x86-64"; status=1
    fi
  fi
  [ $status -eq 0 ] && echo "[$std $target] ok: ${#headers[@]} headers, alone and together"
done
done
exit $status
