#!/usr/bin/env bash
# Builds everything and runs every test. The stages live in scripts/ci.d and
# run in the order of their names; the first that fails stops the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

for stage in scripts/ci.d/*.sh; do
  echo "=== ${stage##*/}"
  bash "$stage"
done
