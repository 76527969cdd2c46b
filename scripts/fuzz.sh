#!/usr/bin/env bash
# Builds the parser fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer) in build/fuzz and runs each of them.
#
#   scripts/fuzz.sh             the bounded run CI makes: every target runs its corpus, then
#                               FUZZ_RUNS inputs (default 30000, 10000 for the include target,
#                               whose every input is a compile) mutated from it by a generator
#                               seeded with FUZZ_SEED (default 1) that does not follow coverage
#                               (replay_TARGET, fuzz/replay_main.cpp): one commit always runs
#                               the same inputs and gives the same result
#   scripts/fuzz.sh --explore   longer exploratory fuzzing by hand with libFuzzer: FUZZ_SECONDS per
#                               target (default 300) from a random seed; new inputs are kept in
#                               build/fuzz/found/TARGET (minimise them with -merge=1 into
#                               fuzz/corpus/TARGET, where CI's run then replays them)
#
# FUZZ_TARGETS picks targets (default all four: the OBJ and MTL readers, the mesh cache reader,
# the HLSL include handler). Fails on the first crash, sanitizer report, leak, time-out or
# disagreement between the two OBJ readers; the reproducer is left in build/fuzz/artifacts/.
# A crash that exploration finds goes into the corpus once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
explore=0
[ "${1:-}" = "--explore" ] && explore=1
build=build/fuzz
CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
if ! cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1; then
  grep -E 'error|FAILED' "$build/build.log" | head -40 >&2
  echo "fuzz: the fuzz targets did not build (whole log: $build/build.log)" >&2
  exit 1
fi
mkdir -p "$build/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in ${FUZZ_TARGETS:-obj_import mtl_import mesh_cache hlsl_include}; do
  log="$build/$target.log"
  if [ "$explore" -eq 1 ]; then
    # New inputs go to a folder of their own (libFuzzer writes into the first corpus folder).
    found="$build/found/$target"
    mkdir -p "$found"
    echo "fuzz_$target: ${FUZZ_SECONDS:-300}s, random seed, new inputs in $found" >&2
    run=("$build/fuzz_$target" -max_total_time="${FUZZ_SECONDS:-300}" -artifact_prefix="$build/artifacts/$target-"
      -print_final_stats=1 "$found")
  else
    # Each input of the include target is a whole compile in the compiler process (a few ms),
    # so it gets fewer inputs than the parsers (microseconds each).
    runs=${FUZZ_RUNS:-30000}
    [ "$target" = hlsl_include ] && runs=${FUZZ_RUNS:-10000}
    echo "replay_$target: corpus, then $runs inputs from seed ${FUZZ_SEED:-1}" >&2
    run=("$build/replay_$target" -seed="${FUZZ_SEED:-1}" -runs="$runs"
      -current="$build/artifacts/$target-current")
  fi
  "${run[@]}" -max_len=4096 -rss_limit_mb=2048 -timeout=10 "fuzz/corpus/$target" 2>"$log" || {
    tail -n 60 "$log" >&2
    [ "$explore" -eq 1 ] || echo "the input that failed: $build/artifacts/$target-current" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE|^replay:' "$log" | tail -n 2 >&2 || true
done
