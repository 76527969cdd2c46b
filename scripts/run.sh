#!/usr/bin/env bash
# Installs the dependencies, builds, and runs Penumbrix on its default scene: the window
# when a display is there, otherwise the headless runner, which renders the City and writes
# a screenshot, the default benchmark's CSV files and their plots.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
bin=build/release
if [ -n "${DISPLAY:-}" ] && [ -x "$bin/penumbrix" ]; then
  exec "$bin/penumbrix"
fi
if [ -x "$bin/penumbrix-run" ]; then
  mkdir -p artifacts
  "$bin/penumbrix-run" --scene City --frames 60 --screenshot artifacts/city.png --benchmark
  if [ -x tools/plot-stats/plot-stats ]; then
    tools/plot-stats/plot-stats Stats artifacts/plots
  fi
  echo "Screenshot: artifacts/city.png"
  exit 0
fi
echo "The program is not built yet; the tests run with scripts/test.sh." >&2
