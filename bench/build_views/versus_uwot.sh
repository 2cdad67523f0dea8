#!/usr/bin/env bash
# Times build_views at 25,000 + 25,000 samples beside uwot's single-threaded embedding of the same
# 50,000 rows: uwot runs ROUNDS times on one core while the named builds take turns on another,
# so that both see the same load, and the medians and their ratio are printed at the end.
# Needs the Debian package r-cran-uwot, which nothing else needs.
#   bench/build_views/versus_uwot.sh ROUNDS BUILD_FOLDER...
# BENCH_CORE (default 0) and UWOT_CORE (default 1) choose the cores.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 ROUNDS BUILD_FOLDER..." >&2
  exit 2
fi
rounds=$1
shift
bench_core=${BENCH_CORE:-0}
uwot_core=${UWOT_CORE:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The rows that the embedding takes, as the first build's benchmark writes them.
"$1/bench/build_views/bench_build_views" 25000 "$1/build_views" "$work/points.csv" >/dev/null
cat >"$work/uwot.R" <<'R'
args <- commandArgs(trailingOnly = TRUE)
x <- as.matrix(read.csv(args[1], header = FALSE))
set.seed(1)
start <- proc.time()[["elapsed"]]
y <- uwot::umap(x, n_neighbors = 15, min_dist = 0.1, n_threads = 1, n_sgd_threads = 1)
cat(proc.time()[["elapsed"]] - start, "\n")
R
(for ((i = 0; i < rounds; ++i)); do
  taskset -c "$uwot_core" Rscript "$work/uwot.R" "$work/points.csv" 2>/dev/null
done) >"$work/uwot.txt" &
uwot=$!
declare -A times
while kill -0 "$uwot" 2>/dev/null; do
  for folder in "$@"; do
    seconds=$(taskset -c "$bench_core" "$folder/bench/build_views/bench_build_views" 25000 \
      "$folder/build_views" | awk '/^build_views program/ { print $3 }')
    times[$folder]="${times[$folder]:-} $seconds"
  done
done
wait "$uwot"
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
uwot_median=$(median <"$work/uwot.txt")
echo "uwot: $(tr '\n' ' ' <"$work/uwot.txt")s, median $uwot_median s"
for folder in "$@"; do
  ours=$(echo "${times[$folder]}" | median)
  echo "$folder:${times[$folder]} s, median $ours s, ratio $(awk -v a="$ours" -v b="$uwot_median" 'BEGIN { printf "%.3f", a / b }')"
done
