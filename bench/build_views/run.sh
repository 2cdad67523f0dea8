#!/usr/bin/env bash
# Benchmarks build_views on two cohorts of 1,000 and of 50,000 samples each, phase by phase and as
# the program. Aims: 1,000 + 1,000 under 1 s; 50,000 + 50,000 under 30 s and 2 GB peak.
# Usage: bench/build_views/run.sh [build folder, default: build]
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
cmake --build "$build_dir" --target bench_build_views build_views -j "$(nproc)" >/dev/null
for samples in 1000 50000; do
  "$build_dir/bench/build_views/bench_build_views" "$samples" "$build_dir/build_views"
  echo
done
