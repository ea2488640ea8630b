#!/usr/bin/env bash
# smbusctl's manual page and bash completion against the tool itself: the
# page renders with man -l without a formatter warning, names every option
# the tool's --help lists and has the synopsis tools/README.md shows; the completion offers, for each command, exactly
# the options that command's --help lists, the commands where no command is
# given yet, and the words an option's value is one of.
# Usage: manual_test.sh SMBUSCTL MAN_PAGE BASH_COMPLETION
set -euo pipefail
tool=$1 page=$2 completion=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# The option names of one --help text: the left column of its option lines.
help_options() {
  "$tool" "$@" --help | while IFS= read -r line; do
    [[ $line == "  -"* ]] || continue
    left=${line:2}
    left=${left%%  *}
    for word in $left; do
      word=${word%,}
      [[ $word == -* ]] && echo "$word"
    done
  done | sort -u
}

# The page renders, and the formatter says nothing.
if ! MANWIDTH=80 man -l --warnings "$page" >"$work/page.txt" 2>"$work/warnings"; then
  fail "man -l failed"
fi
if [ -s "$work/warnings" ]; then
  fail "man -l --warnings printed:"; cat "$work/warnings"
fi
col -b <"$work/page.txt" >"$work/plain.txt"
grep -q "^SMBUSCTL(1)" "$work/plain.txt" || fail "no SMBUSCTL(1) header"
grep -qF "$("$tool" -V)" "$work/plain.txt" || fail "the page does not carry the tool's version"

# tools/README.md's synopsis is the page's, which the command table makes.
root=$(cd "$(dirname "$0")/../.." && pwd)
sed -n '/^\.SH SYNOPSIS/,/^\.fi/p' "$page" | sed '1,2d;$d' | sed 's/\\-/-/g' >"$work/synopsis.page"
awk '/^## Synopsis/ { section = 1 } section && /^```$/ { if (inside) exit; inside = 1; next } inside { print }' \
  "$root/tools/README.md" >"$work/synopsis.readme"
if ! diff -u "$work/synopsis.page" "$work/synopsis.readme" >"$work/synopsis.diff"; then
  fail "tools/README.md's synopsis differs from the manual page's:"; cat "$work/synopsis.diff"
fi
[ -s "$work/synopsis.page" ] || fail "no synopsis in the manual page"

commands=$("$tool" --help | sed -n 's/^  smbusctl \[OPTIONS\] \([a-z][a-z]*\).*/\1/p')
[ -n "$commands" ] || fail "no commands in smbusctl --help"
for command in "" $commands; do
  for option in $(help_options $command); do
    grep -qE -- "(^|[ ,])$option([ ,]|$)" "$work/plain.txt" || fail "the page does not name $option (${command:-common})"
  done
done

# The completion, as bash runs it for a line typed so far.
complete_line() {  # WORD... (the last one is the word being completed)
  bash -c 'source "$1"; shift; COMP_WORDS=(smbusctl "$@"); COMP_CWORD=$(($# )); _smbusctl; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$completion" "$@" | sed '/^$/d' | sort -u
}

expect_equal() {  # what expected actual
  if [ "$2" != "$3" ]; then
    fail "$1: expected [$(echo $2)], got [$(echo $3)]"
  fi
}

expect_equal "commands" "$(echo "$commands" | tr ' ' '\n' | sort -u)" "$(complete_line "")"
expect_equal "common options" "$(help_options)" "$(complete_line -)"
for command in $commands; do
  expect_equal "options of $command" "$(help_options $command)" "$(complete_line "$command" -)"
  # No command is offered once one is given.
  expect_equal "after $command" "" "$(complete_line "$command" "")"
done
expect_equal "--platform" "$(printf '%s\n' pei qemu sim)" "$(complete_line --platform "")"
expect_equal "--platform q" "qemu" "$(complete_line detect --platform q)"
expect_equal "--fault endless" "endless-block" "$(complete_line --fault endless)"
expect_equal "a number takes no word" "" "$(complete_line --bus-clock "")"
# -r takes a value in dump only; in detect it is a flag and a word after it is
# an address, not an option value.
expect_equal "dump -r" "" "$(complete_line dump -r "")"
mkdir "$work/files" && touch "$work/files/spd-dump.txt"
expect_equal "--from FILE" "$work/files/spd-dump.txt" "$(complete_line spd --from "$work/files/spd")"

[ $status -eq 0 ] && echo "manual page and completion: ok"
exit $status
