#!/usr/bin/env bash
# Installs the dependencies, builds, and runs Penumbrix on its default scene, the City.
#
#   scripts/run.sh                        the window when a display is there, else as --headless
#   scripts/run.sh --headless [OPTION]... the headless runner: renders the City, writes a
#                                         screenshot and the shadow mask, runs the default
#                                         benchmark (BVHStackSize) and plots its CSV files
#
# Headless results go to artifacts/run/ (city.png, city-mask.png, plots/); the CSV files are
# written under Stats/ as the program writes them. Extra options go to penumbrix-run after the
# defaults, so they win: scripts/run.sh --headless --size 1920x1080 --benchmark StackMode
set -euo pipefail
cd "$(dirname "$0")/.."

headless=0
if [ "${1:-}" = "--headless" ]; then
  headless=1
  shift
fi

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
bin=build/release

if [ $headless -eq 0 ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  if [ ! -x "$bin/penumbrix" ]; then
    echo "run.sh: $bin/penumbrix was not built (see the build output above)" >&2
    exit 1
  fi
  exec "$bin/penumbrix"
fi

if [ ! -x "$bin/penumbrix-run" ]; then
  echo "run.sh: $bin/penumbrix-run was not built (see the build output above)" >&2
  exit 1
fi
out=artifacts/run
mkdir -p "$out"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
echo "No display: rendering the City headless at 960x540, then the BVHStackSize benchmark" \
     "(606 frames; a few minutes on a software renderer)." >&2
"$bin/penumbrix-run" --scene City --size 960x540 --frames 30 --screenshot "$out/city.png" \
  --mask "$out/city-mask.png" --timings --benchmark "$@" | tee "$log"

mapfile -t csv < <(sed -n 's/^benchmark file: //p' "$log")
if [ ${#csv[@]} -gt 0 ]; then
  echo "Plots:"
  tools/plot-stats/plot-stats --out "$(pwd)/$out/plots" "${csv[@]}"
fi
echo "Screenshot: $(pwd)/$out/city.png"
echo "Shadow mask: $(pwd)/$out/city-mask.png"
