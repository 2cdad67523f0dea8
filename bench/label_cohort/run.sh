#!/bin/sh
# Times the classifier: its phases with label_cohort_bench, and whole runs of build/label_cohort on
# a synthetic resources root of 500 networks with hyperfine (wall time) and /usr/bin/time -v (peak
# resident memory). The inputs are made once by make_bench_inputs.py under the work folder.
#   bench/label_cohort/run.sh [build folder] [work folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
work=${2:-${TMPDIR:-/tmp}/label_cohort_bench}
models=$work/resources/src/py/Quorvi_tool_for_app/saved_models/FINALMODEL_NN_evaluation_seeds1_100_folds5_reducedV3.4_removeN5

mkdir -p "$work/out"
/usr/bin/python3 "$here/make_bench_inputs.py" "$work"

QUORVI_BENCH_MODELS=$models "$build/bench/label_cohort/label_cohort_bench"

# Start-up alone: without arguments the program stops at once (non-zero), after the dynamic loader
# and the tensor library's static initialisation, which every run pays.
hyperfine -N -i --warmup 1 --runs 10 "$build/label_cohort"

# Whole runs: start-up, reading and reducing the matrix, loading 500 networks, evaluating,
# writing the table and the log. The log is restored before each run so that every run does the
# same work.
for n in 1000 10000 100000; do
  cp "$work/dataset_log.json" "$work/log_run.json"
  run="$build/label_cohort $work/matrix_$n.tsv $work/out BENCH$n $work/log_run.json $work/resources"
  hyperfine --warmup 1 --runs 5 --prepare "cp $work/dataset_log.json $work/log_run.json" \
    "$run > /dev/null"
  /usr/bin/time -v $run 2>&1 >/dev/null | grep -E "Maximum resident|Elapsed"
done
