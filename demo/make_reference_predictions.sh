#!/usr/bin/env bash
# Writes the reference cohort's predictions table, demo/resources/files/classifications/
# REFA_noset2_predictions.tsv, with the built programs themselves.
#
# A reference cohort's table is read from the resources root, so it cannot be made by a plain
# one-cohort run on REFA as a reference. Instead REFA is first classified as if a user had
# uploaded it, into a throw-away user-data root, and the one-cohort view run there writes the
# table, which is then copied into the resources root.
#
# Usage: demo/make_reference_predictions.sh [build folder]   (default: build)
set -euo pipefail

build=${1:-build}
demo=$(cd "$(dirname "$0")" && pwd)
resources=$demo/resources
cohort=REFA

for program in label_cohort build_views; do
    if [[ ! -x $build/$program ]]; then
        echo "no executable $build/$program; build the programs first" >&2
        exit 1
    fi
done

user_root=$(mktemp -d)
trap 'rm -rf "$user_root"' EXIT
classified=$user_root/src/py/Quorvi_tool_for_app/classifications
mkdir -p "$classified" "$user_root"/files/{gsms,classifications,data,config,plots}
log=$user_root/dataset_log.json
printf '{"uploaded": {}}' >"$log"

# Each program's console text is kept out of the way and shown only when the program fails.
run() {
    local out
    out=$user_root/$(basename "$1").out
    "$@" >"$out" || { cat "$out"; echo "$1 failed" >&2; exit 1; }
}

# Laid out as the hosting application keeps an upload: the generator reads an uploaded cohort's
# matrix from the user-data root.
cp "$resources/files/gsms/$cohort.tsv" "$user_root/files/gsms/$cohort.tsv"
run "$build/label_cohort" "$user_root/files/gsms/$cohort.tsv" "$classified" "$cohort" "$log" \
    "$resources"
run "$build/build_views" "$cohort" noset2 "$user_root" "$resources" "$log"

cp "$user_root/files/classifications/${cohort}_noset2_predictions.tsv" \
    "$resources/files/classifications/${cohort}_noset2_predictions.tsv"
echo "wrote $resources/files/classifications/${cohort}_noset2_predictions.tsv"
