#!/usr/bin/env bash
# Builds the release benchmarks and runs them: all registered ones, or those named.
#   scripts/bench.sh [NAME...]
# Every benchmark prints figure lines "name: ours=… peer=… ratio=…" on stdout, where the
# ratio is ours / peer for throughputs and peer / ours for times, so above 1 means we are
# ahead; notes go to stderr. The benchmarks are built with the release preset (build/release,
# the flags users run), together with the scene files of Data/OBJ they read; the flags are
# printed first. The shared models under ../shared/assets (outside the repository, or
# $PENUMBRIX_SHARED_ASSETS) are optional: when some are missing the script says so once, at the top, and the benchmarks
# measure the others. PENUMBRIX_JOBS sets the build's parallel jobs (default: nproc).
#
# Adding a benchmark: put its sources and a CMakeLists.txt in bench/<folder>/ (bench/ adds
# every such folder), then append one line to the registry below:
#   "<name> <target> [arguments...]"
# <name> is what this script is called with, <target> the CMake executable target.
set -euo pipefail
cd "$(dirname "$0")/.."

registry=(
  "bvh bench_bvh"
  "vertex_cache bench_vertex_cache"
  "import bench_import"
  "raycast bench_raycast"
  "gfx bench_gfx"
  "mesh bench_mesh"
  "renderer bench_renderer"
  "renderer_gl bench_renderer_gl"
)

declare -A target args
names=()
for entry in "${registry[@]}"; do
  read -r name tgt rest <<<"$entry"
  names+=("$name")
  target[$name]=$tgt
  args[$name]=${rest:-}
done

selected=("$@")
[ ${#selected[@]} -eq 0 ] && selected=("${names[@]}")
for name in "${selected[@]}"; do
  if [ -z "${target[$name]:-}" ]; then
    echo "Unknown benchmark '$name'; known: ${names[*]}" >&2
    exit 2
  fi
done

scripts/install-deps.sh
build=build/release
cmake --preset release -DPENUMBRIX_BENCH=ON >/dev/null
targets=(scene_assets)
for name in "${selected[@]}"; do targets+=("${target[$name]}"); done
cmake --build --preset release -j "${PENUMBRIX_JOBS:-$(nproc)}" --target "${targets[@]}" >/dev/null
flags=$(sed -n 's/^CMAKE_CXX_FLAGS_RELWITHDEBINFO:[A-Z]*=//p' "$build/CMakeCache.txt")
echo "bench.sh: $build, RelWithDebInfo: ${flags} -ffp-contract=off -fno-fast-math, $(nproc) hardware threads" >&2

# The shared models the benchmarks read when they are there (PENUMBRIX_SHARED_ASSETS, when set,
# names another folder, e.g. for a checkout that is not next to them); the benchmarks stay
# quiet about the missing ones.
assets=${PENUMBRIX_SHARED_ASSETS:-$(cd .. && pwd)/shared/assets}
export PENUMBRIX_SHARED_ASSETS=$assets PENUMBRIX_ASSETS_NOTED=1
missing=()
for model in sponza/sponza.obj city/city.obj bench/bench.obj models/teapot.obj models/suzanne.obj \
  models/spot.obj models/cow.obj; do
  [ -f "$assets/$model" ] || missing+=("$model")
done
if [ ${#missing[@]} -eq 7 ]; then
  echo "bench.sh: the shared models are missing ($assets): only the generated meshes and scenes are measured" >&2
elif [ ${#missing[@]} -gt 0 ]; then
  echo "bench.sh: shared models missing under $assets: ${missing[*]}" >&2
fi

status=0
for name in "${selected[@]}"; do
  exe=$(find "$build/bench" -type f -name "${target[$name]}" -perm -u+x | head -n 1)
  if [ -z "$exe" ]; then
    echo "$name: executable ${target[$name]} not found under $build/bench" >&2
    status=1
    continue
  fi
  # shellcheck disable=SC2086
  "$exe" ${args[$name]} || status=1
done
exit $status
