#!/usr/bin/env bash
# The release archive: built twice, the same bytes both times, and checked as
# a user receives it (tests/release/check_release.py: listing, modes, sums,
# every firmware file read back). It builds in the host stage's tree, so
# scripts/test.sh starts it once that stage has finished.
# needs: 10-host
set -euo pipefail
archive=$(scripts/release.sh)
first=$(mktemp)
trap 'rm -f "$first"' EXIT
cp "$archive" "$first"
scripts/release.sh >/dev/null
if ! cmp -s "$archive" "$first"; then
  echo "release: two runs gave different archives" >&2
  exit 1
fi
echo "release: two runs, the same $(stat -c %s "$archive") bytes, sha256 $(sha256sum "$archive" | cut -d' ' -f1)"
python3 tests/release/check_release.py "$archive"
