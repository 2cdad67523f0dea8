# Shared by the tests of the shipped forms: a scratch folder, failing with a message, and the demo
# job run with one set of programs on a copy of one demo tree.
set -euo pipefail

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvi_shipped.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# linked_libraries PROGRAM: one line "name<TAB>path" per shared library that the loader finds for
# PROGRAM, as ldd reports it ("not found" for a missing one). Paths may hold spaces.
linked_libraries() {
  ldd "$1" | sed -n -E 's/^[[:space:]]*([^[:space:]]+) => (.*) \(0x[0-9a-f]+\)$/\1\t\2/p;
                        s/^[[:space:]]*([^[:space:]]+) => not found$/\1\tnot found/p'
}

# run_demo BIN_DIR DEMO_DIR RUN_DIR: copies DEMO_DIR/user_data to RUN_DIR/user_data, classifies the
# uploaded demo cohort and builds the views that compare it with the reference cohort, all with
# the programs in BIN_DIR and the resources root DEMO_DIR/resources.
run_demo() {
  local bin=$1 demo=$2 run=$3
  mkdir -p "$run"
  cp -r "$demo/user_data" "$run/user_data"
  local user_data=$run/user_data log=$run/user_data/files/dataset_log.json
  "$bin/label_cohort" "$user_data/files/gsms/DEMO.tsv" \
    "$user_data/src/py/Quorvi_tool_for_app/classifications" "DEMO demo cohort" "$log" \
    "$demo/resources" > "$run/label_cohort.out" || fail "$bin/label_cohort on the demo"
  "$bin/build_views" DEMO REFA "$user_data" "$demo/resources" "$log" > "$run/build_views.out" ||
    fail "$bin/build_views on the demo"
  "$bin/view_report" "$user_data" DEMO REFA "$run/report.html" > "$run/view_report.out" ||
    fail "$bin/view_report on the demo"
}

# The files the demo job writes, relative to the user-data root.
demo_outputs=(
  files/dataset_log.json
  src/py/Quorvi_tool_for_app/classifications/DEMO_classified_samples.tsv
  files/classifications/DEMO_REFA_predictions.tsv
  files/data/dlbcl_DEMO_REFA_data.json
  files/config/config_DEMO_REFA.json
  files/plots/umap_plotly_DEMO_REFA.json
)

# expect_same_demo_outputs RUN_DIR REFERENCE_RUN_DIR
expect_same_demo_outputs() {
  local file
  for file in "${demo_outputs[@]}"; do
    cmp -s "$1/user_data/$file" "$2/user_data/$file" ||
      fail "$file differs from the build tree's ($1 against $2)"
  done
}
