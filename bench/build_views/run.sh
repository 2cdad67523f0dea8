#!/usr/bin/env bash
# Benchmarks build_views on two cohorts of 1,000, 25,000 and 50,000 samples each, phase by phase
# and as the program, on one core (taskset; BENCH_CORE chooses it, default 0). Aims: 1,000 + 1,000
# within 0.25 s; 25,000 + 25,000 within 3.5 s and 400 MB peak; 50,000 + 50,000 within 9 s and
# 700 MB.
# Usage: bench/build_views/run.sh [build folder, default: build]
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
core=${BENCH_CORE:-0}
cmake --build "$build_dir" --target bench_build_views build_views -j 8 >/dev/null
for samples in 1000 25000 50000; do
  taskset -c "$core" "$build_dir/bench/build_views/bench_build_views" "$samples" \
    "$build_dir/build_views"
  echo
done
