#!/usr/bin/env bash
# The README's consumer example, taken from README.md as it stands there,
# must compile and link on its own: for IA-32, freestanding, linked alone
# with no library at all (so every symbol it uses, its GUID included, is its
# own or the headers'); and on the host, linked with a driver that gives it a
# services table and an SMBus PPI and checks what it asks of them and what it
# returns.
# Usage: check-readme-example.sh [README]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
readme=${1:-$root/README.md}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The first C block after the heading "## Using the SMBus PPI".
awk '/^## Using the SMBus PPI/ { section = 1 }
     section && /^```c$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$readme" >"$work/example.c"
[ -s "$work/example.c" ] || { echo "FAIL: no C example under '## Using the SMBus PPI' in $readme"; exit 1; }

flags=(-std=c99 -Wall -Wextra -Werror -pedantic -I"$root/include")
status=0
if ! gcc -m32 -ffreestanding -fno-pic -nostdlib -static "${flags[@]}" -Wl,-e,ReadByteExample -Wl,--no-undefined \
    -o "$work/example-ia32" "$work/example.c" 2>"$work/err"; then
  echo "FAIL: the example does not compile and link alone for IA-32:"; cat "$work/err"; status=1
fi
if ! gcc "${flags[@]}" -o "$work/example-host" "$work/example.c" "$root/tests/firmware/readme-example-driver.c" \
    2>"$work/err"; then
  echo "FAIL: the example does not compile and link with the host driver:"; cat "$work/err"; status=1
elif ! "$work/example-host"; then
  status=1
fi
exit $status
