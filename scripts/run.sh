#!/usr/bin/env bash
# Installs the dependencies, builds, and runs Penumbrix on its default scene, the City.
#
#   scripts/run.sh                        the window when a display is there, else as --headless
#   scripts/run.sh --headless [OPTION]... the headless runner: renders the City, writes a
#                                         screenshot and the shadow mask and, when OPTION
#                                         asks for no mode of its own, prints the GPU timings
#                                         and runs the default benchmark (BVHStackSize); plots
#                                         the CSV files of any benchmark
#
# Headless results go to artifacts/run/ (<scene>.png, <scene>-mask.png, plots/, the scene's name
# in lower case); the CSV files are written under Stats/ as the program writes them. Extra
# options go to penumbrix-run after the defaults, so they win; a mode of their own (--benchmark,
# --timings, --screenshot, --mask, --print-camera) replaces the default timings and benchmark,
# --report replaces every default:
#   scripts/run.sh --headless --scene SingleHouse --size 1920x1080 --benchmark StackMode
#   scripts/run.sh --headless --obj ../shared/assets/models/teapot.obj --scale 40 --timings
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
# What the runner will do. The last --scene or the first --obj names the images (as in the
# runner); --size's last value wins. A mode (--benchmark, --timings, --screenshot, --mask,
# --print-camera, --report) given by the caller replaces the default benchmark; --report
# replaces every default. Options may be given as "--name value" or "--name=value".
scene=City
size=960x540
benchmark=
mode=0
report=0
previous=
for arg in "$@"; do
  value=
  case "$previous" in
    --scene | --obj | --size | --benchmark) value="$arg" ;;
  esac
  case "$previous" in
    --scene) scene="$value" ;;
    --obj) [ -n "${obj:-}" ] || obj="$value" ;;
    --size) size="$value" ;;
    --benchmark) case "$value" in --*) ;; *) benchmark="$value" ;; esac ;;
  esac
  case "$arg" in
    --scene=*) scene="${arg#--scene=}" ;;
    --obj=*) [ -n "${obj:-}" ] || obj="${arg#--obj=}" ;;
    --size=*) size="${arg#--size=}" ;;
    --benchmark=*) benchmark="${arg#--benchmark=}"; mode=1 ;;
    --benchmark) mode=1; benchmark="${benchmark:-the selected one}" ;;
    --timings | --screenshot | --screenshot=* | --mask | --mask=* | --print-camera) mode=1 ;;
    --report | --report=*) report=1 ;;
  esac
  previous="$arg"
done

if [ $report -eq 1 ]; then
  echo "No display: the runner's report, as asked (penumbrix-run $*)." >&2
  exec "$bin/penumbrix-run" "$@"
fi
if [ -n "${obj:-}" ]; then
  scene="$(basename "$obj")"
  scene="${scene%.*}"
fi
name="$(printf '%s' "$scene" | tr '[:upper:]' '[:lower:]' | tr -c 'a-z0-9._-' '-')"

out=artifacts/run
mkdir -p "$out"
rm -f "$out/$name.png" "$out/$name-mask.png"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
defaults=(--size 960x540 --frames 30 --screenshot "$out/$name.png" --mask "$out/$name-mask.png")
if [ -n "${obj:-}" ]; then
  scene_options=()
else
  scene_options=(--scene City)
fi
if [ $mode -eq 0 ]; then
  defaults+=(--timings --benchmark)
  plan="then its GPU timings and the default benchmark (BVHStackSize, 606 frames: a few minutes on a software renderer)"
elif [ -n "$benchmark" ]; then
  plan="then the benchmark $benchmark"
else
  plan="then what was asked"
fi
echo "No display: rendering $scene headless at $size (screenshot and shadow mask), $plan." >&2
"$bin/penumbrix-run" "${scene_options[@]}" "${defaults[@]}" "$@" | tee "$log"

mapfile -t csv < <(sed -n 's/^benchmark \(file\|summary\): //p' "$log")
if [ ${#csv[@]} -gt 0 ]; then
  echo "Plots:"
  tools/plot-stats/plot-stats --out "$(pwd)/$out/plots" "${csv[@]}"
fi
# Only what this run wrote.
if grep -q "^screenshot: " "$log" && [ -f "$out/$name.png" ]; then echo "Screenshot: $(pwd)/$out/$name.png"; fi
if grep -q "^shadow mask: " "$log" && [ -f "$out/$name-mask.png" ]; then
  echo "Shadow mask: $(pwd)/$out/$name-mask.png"
fi
