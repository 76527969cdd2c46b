#!/usr/bin/env bash
# Builds the parser fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer) in build/fuzz and runs each for a bounded time on a copy of its seed corpus.
# FUZZ_SECONDS sets the time per target (default 25), FUZZ_TARGETS which ones (default all four: the OBJ and MTL readers,
# the mesh cache reader, the HLSL include handler). Fails on the first crash,
# sanitizer report, leak or disagreement between the two OBJ readers; the reproducer is left
# in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-25}
build=build/fuzz
CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
mkdir -p "$build/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in ${FUZZ_TARGETS:-obj_import mtl_import mesh_cache hlsl_include}; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  cp fuzz/corpus/$target/* "$corpus/"
  echo "fuzz_$target: ${seconds}s" >&2
  "$build/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 "$corpus" 2>"$build/$target.log" || {
    tail -n 60 "$build/$target.log" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$build/$target.log" | tail -n 2 >&2 || true
done
