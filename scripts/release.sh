#!/usr/bin/env bash
# Builds everything a release holds and writes dist/smbus-peim-VERSION.tar.gz
# (VERSION from CMakeLists.txt):
#   firmware/ARCH/  SmbusPeim.efi, SmbusPeim.ffs, SmbusPeim-te.ffs, Smbus2Peim.efi
#                   and Smbus2Peim.ffs, for each architecture whose firmware
#                   preset the project has (ARCH_PRESETS below)
#   include/        the public headers
#   bin/smbusctl, share/man/man1/smbusctl.1, share/bash-completion/completions/smbusctl
#                   as cmake --install of the host build puts them
#   README.md, CHANGELOG.md, and SHA256SUMS over every other file.
# The archive is reproducible: sorted names, owner and group 0, fixed modes,
# every time stamp SOURCE_DATE_EPOCH (default: the last commit's time), and
# gzip without a name or time, so two runs on the same tree give the same
# bytes. Prints the archive's path.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022

version=$(sed -n 's/^project(smbus_peim VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no VERSION in CMakeLists.txt" >&2; exit 1; }
name=smbus-peim-$version
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}

# The firmware presets, one per architecture; those the project defines are
# built and shipped.
ARCH_PRESETS=(ia32 x64)
FIRMWARE_FILES=(SmbusPeim.efi SmbusPeim.ffs SmbusPeim-te.ffs Smbus2Peim.efi Smbus2Peim.ffs)
presets=$(cmake --list-presets 2>/dev/null | sed -n 's/^  "\([^"]*\)".*/\1/p')
arches=()
for arch in "${ARCH_PRESETS[@]}"; do
  if grep -qx "$arch" <<<"$presets"; then arches+=("$arch"); fi
done
[ ${#arches[@]} -gt 0 ] || { echo "release: no firmware preset" >&2; exit 1; }

# Each firmware tree as the host build builds it: configured when it is not
# yet, under the tree's lock.
for arch in "${arches[@]}"; do
  cmake -DPRESET="$arch" -DSOURCE_DIR="$PWD" -P cmake/BuildFirmwareTree.cmake >/dev/null
done
cmake --preset default >/dev/null
cmake --build --preset default --target smbusctl smbusctl_manual_files >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/$name
mkdir -p "$stage"
for arch in "${arches[@]}"; do
  mkdir -p "$stage/firmware/$arch"
  for file in "${FIRMWARE_FILES[@]}"; do
    cp "build/$arch/firmware/$file" "$stage/firmware/$arch/$file"
  done
done
cp -r include "$stage/include"
cmake --install build/default --prefix "$stage" --strip >/dev/null
cp README.md CHANGELOG.md "$stage/"
(cd "$stage" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)

chmod -R u=rwX,go=rX "$stage"
mkdir -p dist
LC_ALL=C tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
  -C "$work" -cf - "$name" | gzip -9 -n >"dist/$name.tar.gz.tmp"
mv "dist/$name.tar.gz.tmp" "dist/$name.tar.gz"
echo "dist/$name.tar.gz"
