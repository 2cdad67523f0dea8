#!/usr/bin/env bash
# Times one step benchmark in two or more builds of umap_steps_bench, the builds taking turns on one
# core, and prints each build's times sorted (the smallest is the least disturbed). On a shared,
# busy machine the time of one run swings by a third from minute to minute; builds run side by side
# in turns see the same swings, so only their comparison means anything.
#   bench/umap/interleaved.sh BENCHMARK ROUNDS BUILD_FOLDER...
#   e.g. bench/umap/interleaved.sh OptimizeLayout/20000 4 build-before/bench/umap build/bench/umap
# BENCH_CORE chooses the core (default 0).
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 BENCHMARK ROUNDS BUILD_FOLDER..." >&2
  exit 2
fi
benchmark=$1
rounds=$2
shift 2
core=${BENCH_CORE:-0}
declare -A times
for ((round = 0; round < rounds; ++round)); do
  for folder in "$@"; do
    time=$(taskset -c "$core" "$folder/umap_steps_bench" --benchmark_filter="^BM_$benchmark\$" \
      --benchmark_min_time=0.01 2>/dev/null | awk '/^BM_/ { print $2 }')
    times[$folder]="${times[$folder]:-} $time"
  done
done
for folder in "$@"; do
  echo "$folder:$(echo ${times[$folder]} | tr ' ' '\n' | sort -n | tr '\n' ' ') ms"
done
