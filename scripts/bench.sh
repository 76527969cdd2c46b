#!/usr/bin/env bash
# Builds the release benchmarks and runs them: all registered ones, or those named.
#   scripts/bench.sh [NAME...]
# Every benchmark prints figure lines "name: ours=… peer=… ratio=…" on stdout, where the
# ratio is ours / peer for throughputs and peer / ours for times, so above 1 means we are
# ahead; notes go to stderr. The build lives in build/bench (Release, no tests).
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
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPENUMBRIX_TESTS=OFF -DPENUMBRIX_BENCH=ON >/dev/null
targets=()
for name in "${selected[@]}"; do targets+=("${target[$name]}"); done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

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
