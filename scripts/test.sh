#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test (unit, trace, gl, e2e).
# With --sanitize it also builds the sanitize preset and runs the CPU tests under it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"
if [ "${1:-}" = "--sanitize" ]; then
  cmake --preset sanitize >/dev/null
  cmake --build --preset sanitize -j "$jobs"
  # The SDL window tests are left out here: SDL's video driver, unloaded at SDL_Quit, leaves an
  # allocation LeakSanitizer reports without a symbol to suppress it by.
  ctest --preset sanitize -j "$jobs" -L 'unit|trace' -E '^SdlWindow\.|/SdlNoDisplay\.'
  # The program's exits (Ctrl+Q, the close request) under AddressSanitizer. Reads of the freed
  # window inside SDL are not instrumented: the window layer refuses a destroyed window's use
  # and says so, which the test checks in both builds.
  ctest --preset sanitize -R '^e2e_shell$'
fi
