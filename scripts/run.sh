#!/usr/bin/env bash
# Installs the dependencies, builds, and runs Penumbrix on its default scene, the City.
#
#   scripts/run.sh                        the window when a display is there, else as --headless
#   scripts/run.sh --headless [OPTION]... the headless runner: renders the City, writes a
#                                         screenshot and the shadow mask, runs the default
#                                         benchmark (BVHStackSize) and plots its CSV files
#
# Headless results go to artifacts/run/ (<scene>.png, <scene>-mask.png, plots/, the scene's name
# in lower case); the CSV files are written under Stats/ as the program writes them. Extra
# options go to penumbrix-run after the defaults, so they win:
#   scripts/run.sh --headless --scene SingleHouse --size 1920x1080 --benchmark StackMode
# scripts/run.sh --headless --help (or --list) prints the runner's text only.
# PENUMBRIX_NO_BUILD=1 skips the installation and the build (the binaries must exist).
set -euo pipefail
cd "$(dirname "$0")/.."

headless=0
if [ "${1:-}" = "--headless" ]; then
  headless=1
  shift
fi

bin=build/release
if [ $headless -eq 1 ]; then
  for arg in "$@"; do
    case "$arg" in
      --help | -h | --list)
        # Only the runner's text on stdout: the build talks on stderr.
        [ -n "${PENUMBRIX_NO_BUILD:-}" ] || { scripts/install-deps.sh && cmake --preset release >/dev/null &&
          cmake --build --preset release -j "$(nproc)" --target penumbrix-run; } >&2
        exec "$bin/penumbrix-run" "$@"
        ;;
    esac
  done
fi

if [ -z "${PENUMBRIX_NO_BUILD:-}" ]; then
  scripts/install-deps.sh
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)"
fi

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
# The scene the runner will render: the last --scene given wins, as in the runner.
scene=City
previous=
for arg in "$@"; do
  case "$arg" in
    --scene=*) scene="${arg#--scene=}" ;;
  esac
  [ "$previous" = "--scene" ] && scene="$arg"
  previous="$arg"
done
name="$(printf '%s' "$scene" | tr '[:upper:]' '[:lower:]' | tr -c 'a-z0-9._-' '-')"

out=artifacts/run
mkdir -p "$out"
rm -f "$out/$name.png" "$out/$name-mask.png"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
echo "No display: rendering $scene headless at 960x540, then the selected benchmark" \
     "(606 frames for BVHStackSize; a few minutes on a software renderer)." >&2
"$bin/penumbrix-run" --scene City --size 960x540 --frames 30 --screenshot "$out/$name.png" \
  --mask "$out/$name-mask.png" --timings --benchmark "$@" | tee "$log"

mapfile -t csv < <(sed -n 's/^benchmark file: //p' "$log")
if [ ${#csv[@]} -gt 0 ]; then
  echo "Plots:"
  tools/plot-stats/plot-stats --out "$(pwd)/$out/plots" "${csv[@]}"
fi
# Only what this run wrote.
if grep -q "^screenshot: " "$log" && [ -f "$out/$name.png" ]; then echo "Screenshot: $(pwd)/$out/$name.png"; fi
if grep -q "^shadow mask: " "$log" && [ -f "$out/$name-mask.png" ]; then
  echo "Shadow mask: $(pwd)/$out/$name-mask.png"
fi
