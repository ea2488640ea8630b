#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine, as
# root, with apt-get; packages already present are left alone.
set -euo pipefail

packages=(
  cmake ninja-build g++ make binutils python3
  libgtest-dev libgmock-dev libbenchmark-dev
  clang lld llvm libclang-rt-14-dev clang-tidy cppcheck
  qemu-system-x86 ovmf-ia32 ovmf
  man-db groff-base bsdextrautils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: not root; install these first: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
