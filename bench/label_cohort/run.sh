#!/bin/sh
# Times the classifier: its phases with label_cohort_bench, and whole runs of build/label_cohort on
# synthetic resources roots of 500 and 20 networks with hyperfine (wall time) and /usr/bin/time -v
# (peak resident memory), pinned to one core. The inputs are made once by make_bench_inputs.py under the work folder.
#   bench/label_cohort/run.sh [build folder] [work folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
work=${2:-${TMPDIR:-/tmp}/label_cohort_bench}
models=$work/resources/src/py/Quorvi_tool_for_app/saved_models/FINALMODEL_NN_evaluation_seeds1_100_folds5_reducedV3.4_removeN5

mkdir -p "$work/out"
/usr/bin/python3 "$here/make_bench_inputs.py" "$work"

QUORVI_BENCH_MODELS=$models "$build/bench/label_cohort/label_cohort_bench"

# Every timed run is pinned to one core (QUORVI_BENCH_CPU, default 2).
pin="taskset -c ${QUORVI_BENCH_CPU:-2}"

# Start-up alone: without arguments the program stops at once (non-zero), after the dynamic
# loader, which every run pays; and the shared objects that it loads.
hyperfine -N -i --warmup 1 --runs 10 "$pin $build/label_cohort"
echo "shared objects loaded by label_cohort: $(LD_DEBUG=libs "$build/label_cohort" 2>&1 |
  grep -c 'calling init:')"

# A resources root with the first 20 of the 500 networks.
models20=$work/resources20/src/py/Quorvi_tool_for_app/saved_models/FINALMODEL_NN_evaluation_seeds1_100_folds5_reducedV3.4_removeN5
mkdir -p "$models20"
for i in $(seq -w 0 19); do ln -sf "$models/net_0$i.pt" "$models20/net_0$i.pt"; done

# Whole runs: start-up, reading and reducing the matrix, loading the networks, evaluating,
# writing the table and the log. The log is restored before each run so that every run does the
# same work.
for run_case in 1000:resources 1000:resources20 10000:resources 100000:resources; do
  n=${run_case%%:*}
  root=$work/${run_case#*:}
  cp "$work/dataset_log.json" "$work/log_run.json"
  run="$build/label_cohort $work/matrix_$n.tsv $work/out BENCH$n $work/log_run.json $root"
  echo "== $n samples, $(ls "$root/src/py/Quorvi_tool_for_app/saved_models/"*/ | wc -l) networks"
  hyperfine -N --warmup 1 --runs 5 --prepare "cp $work/dataset_log.json $work/log_run.json" \
    "$pin $run"
  $pin /usr/bin/time -v $run 2>&1 >/dev/null | grep -E "Maximum resident|Elapsed"
done
