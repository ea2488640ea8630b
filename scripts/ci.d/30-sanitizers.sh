#!/usr/bin/env bash
# The whole test suite again, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer: any out-of-bounds access, use after scope, leak
# or undefined operation in the module, the simulated platform or the tests
# aborts the test that caused it. It is the longest stage, so its build takes
# as many jobs as the build tool gives (one per core and two more), as the host
# stage's does.
set -euo pipefail
cmake --preset asan
cmake --build --preset asan
# One test per core: the tool's runs on the emulator and the real foundation
# are the longest and set the pace.
ctest --preset asan -j "$(nproc)"
