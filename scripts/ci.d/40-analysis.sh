#!/usr/bin/env bash
# Static analysis with clang-tidy (.clang-tidy) and cppcheck
# (.cppcheck-suppressions) over the project's own sources, and the host-side
# sources' layout against .clang-format. All of it must be
# free of findings: the modules' code (include/, platform/, controller/,
# module/, smbus2/) in the host build and as compiled for IA-32 and for X64,
# the companion modules of the real-foundation runs (firmware/companions/:
# the platform and consumer modules in C, the request module in C++) as
# compiled for IA-32 and for X64, and the host code
# (simulated platform, tool, tests, benchmarks). Any finding fails the stage;
# ANALYSIS_STRICT=0 still lists host-code findings but lets them pass.
# The host build's translation units come from a tree of the default preset
# that is only configured (build/analysis), so the stage runs beside the
# host stage's build of build/default; clang-tidy and cppcheck run one job
# per core (ANALYSIS_JOBS=N for fewer).
set -euo pipefail
root=$(pwd)
jobs=${ANALYSIS_JOBS:-$(nproc)}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

tree=build/analysis
cmake --preset default -B "$tree" >/dev/null
db=$tree/compile_commands.json
module_dirs='include|platform|controller|module|smbus2|firmware/companions'
# The firmware builds' own flags (cmake/ia32-freestanding.flags and
# cmake/x64-freestanding.flags): each module and companion source is analysed
# as each build compiles it, with that build's platform seam. The
# companions see the public headers and the test image's console and request
# language; a consumer is analysed as its first instance (before memory).
companion_includes=(-Ifirmware/companions -Iinclude -I. -Ifirmware/image
                    '-DCONSUMER_PHASE="before memory"' -DCONSUMER_OFFSET=0x00)
firmware_cxx_flags() {  # ARCH
  sed -n 's/^\(common\|c++\) //p' "cmake/$1-freestanding.flags"
}
firmware_c_flags() {  # ARCH
  sed -n 's/^\(common\|c\) //p' "cmake/$1-freestanding.flags"
}

# clang-tidy: every translation unit of the host build, then the module's
# sources (with the platform seam) as each firmware build compiles them.
python3 -c 'import json,sys; print("\n".join(sorted({e["file"] for e in json.load(open(sys.argv[1]))})))' "$db" |
  grep -v "^$root/build/" >"$out/units"
echo "clang-tidy: $(wc -l <"$out/units") host translation units"
xargs -a "$out/units" -P "$jobs" -n 1 clang-tidy -p "$tree" --quiet >"$out/tidy.log" 2>&1 || true
for arch in ia32 x64; do
  # shellcheck disable=SC2207
  cxx_flags=($(firmware_cxx_flags $arch) -Wall -Wextra -Iinclude -I.)
  # shellcheck disable=SC2207
  c_flags=($(firmware_c_flags $arch) -Wall -Wextra "${companion_includes[@]}")
  for src in controller/*.cpp module/*.cpp smbus2/*.cpp platform/$arch/*.cpp; do
    echo "$src"
  done | xargs -P "$jobs" -I{} clang-tidy --quiet {} -- "${cxx_flags[@]}" >>"$out/tidy.log" 2>&1 || true
  clang-tidy --quiet firmware/companions/*.c -- "${c_flags[@]}" >>"$out/tidy.log" 2>&1 || true
  clang-tidy --quiet firmware/companions/*.cpp -- "${cxx_flags[@]}" "${companion_includes[@]}" >>"$out/tidy.log" 2>&1 || true
done

# cppcheck: the module on its own as IA-32 and as X64 compile it, the
# companions, then every host translation unit (the module's among them).
# The language standards are the flags file's -std of its c++ and c lines.
cxx_std=$(sed -n 's/^c++ .*-std=\([^ ]*\).*/\1/p' cmake/ia32-freestanding.flags)
c_std=$(sed -n 's/^c .*-std=\([^ ]*\).*/\1/p' cmake/ia32-freestanding.flags)
cppcheck_flags=(--enable=warning,style,performance,portability --std="$cxx_std" --inline-suppr -q
                --suppressions-list=.cppcheck-suppressions --template='{file}:{line}:{column}: {severity}: {message} [{id}]')
: >"$out/cppcheck.log"
for arch in ia32 x64; do
  define=-D__i386__
  [ $arch = x64 ] && define=-D__x86_64__
  cppcheck "${cppcheck_flags[@]}" --language=c++ $define -Iinclude -I. \
    controller module smbus2 platform/$arch >>"$out/cppcheck.log" 2>&1 || true
  cppcheck "${cppcheck_flags[@]/--std=$cxx_std/--std=$c_std}" --language=c $define "${companion_includes[@]}" \
    firmware/companions/*.c >>"$out/cppcheck.log" 2>&1 || true
  cppcheck "${cppcheck_flags[@]}" --language=c++ $define "${companion_includes[@]}" \
    firmware/companions/*.cpp >>"$out/cppcheck.log" 2>&1 || true
done
cppcheck "${cppcheck_flags[@]}" --library=googletest --project="$db" -j "$jobs" >>"$out/cppcheck.log" 2>&1 || true

# clang-format: the host-side sources against .clang-format.
git ls-files -- 'foundation/*.cpp' 'foundation/*.h' 'hostlib/*.cpp' 'hostlib/*.h' 'sim/*.cpp' 'sim/*.h' \
  'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' >"$out/formatted"
echo "clang-format: $(wc -l <"$out/formatted") host source files"
xargs -a "$out/formatted" clang-format --dry-run --Werror >"$out/format.log" 2>&1 || true

# One line per finding, paths relative to the repository.
cat "$out/tidy.log" "$out/cppcheck.log" "$out/format.log" | sed "s|^$root/||" |
  grep -E '^[^ :]+:[0-9]+:[0-9]+: (warning|error|style|performance|portability|information): .*\[[A-Za-z0-9_.,-]+\]$' |
  sort -u >"$out/findings" || true
grep -E "^($module_dirs)/" "$out/findings" >"$out/module" || true
grep -vE "^($module_dirs)/" "$out/findings" >"$out/host" || true

if [ -s "$out/host" ]; then
  echo "host code findings:"
  cat "$out/host"
fi
echo "analysis: $(wc -l <"$out/module") finding(s) in module code, $(wc -l <"$out/host") in host code"
if [ -s "$out/module" ]; then
  echo "module code findings:"
  cat "$out/module"
  exit 1
fi
if [ "${ANALYSIS_STRICT:-1}" != 0 ] && [ -s "$out/host" ]; then
  exit 1
fi
