#!/usr/bin/env bash
# cmake --install of the host build into a fresh prefix: the tool, its manual
# page and its bash completion, where a distribution keeps them, and nothing
# else; the installed tool runs.
# Usage: install_test.sh BUILD_DIR MAN_PAGE BASH_COMPLETION
set -euo pipefail
build=$1 page=$2 completion=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
expected=$(printf '%s\n' bin/smbusctl share/bash-completion/completions/smbusctl share/man/man1/smbusctl.1)
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$installed" = "$expected" ] || fail "installed [$(echo $installed)], expected [$(echo $expected)]"
[ -x "$prefix/bin/smbusctl" ] || fail "bin/smbusctl is not executable"
version=$("$prefix/bin/smbusctl" -V) || fail "the installed smbusctl -V failed"
[[ $version == "smbusctl "[0-9]* ]] || fail "smbusctl -V printed '$version'"
"$prefix/bin/smbusctl" detect 50 57 | grep -q "^50: 50 51" || fail "the installed smbusctl does not scan the simulated bus"
cmp -s "$page" "$prefix/share/man/man1/smbusctl.1" || fail "the installed manual page is not the built one"
cmp -s "$completion" "$prefix/share/bash-completion/completions/smbusctl" || fail "the installed completion is not the built one"
[ $status -eq 0 ] && echo "install into $prefix: ok"
exit $status
