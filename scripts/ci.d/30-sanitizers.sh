#!/usr/bin/env bash
# The whole test suite again, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer: any out-of-bounds access, use after scope, leak
# or undefined operation in the module, the simulated platform or the tests
# aborts the test that caused it.
set -euo pipefail
cmake --preset asan
cmake --build --preset asan -j6
ctest --preset asan
