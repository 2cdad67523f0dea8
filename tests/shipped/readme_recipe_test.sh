#!/usr/bin/env bash
# The README's recipe for classifying many cohorts from a script, taken from README.md as it
# stands and run from an empty folder with the programs and demo data of a staged install: first
# on two good matrices, then again in the same folder with a broken one added.
# Usage: readme_recipe_test.sh CMAKE BUILD_DIR SOURCE_DIR
cmake_command=$1 build_dir=$2 source_dir=$3
source "$(dirname "$0")/common.sh"

awk '/^### Classifying many cohorts from a script/ { section = 1 }
     section && /^```sh$/ { block = 1; next }
     block && /^```$/ { exit }
     block { print }' "$source_dir/README.md" > "$scratch/recipe.sh"
[ -s "$scratch/recipe.sh" ] || fail "no sh block under the recipe's heading in README.md"

prefix=$scratch/prefix
"$cmake_command" --install "$build_dir" --prefix "$prefix" > /dev/null || fail "cmake --install"
mkdir "$scratch/inputs" "$scratch/empty"
cp "$prefix/share/quorvi/demo/user_data/files/gsms/DEMO.tsv" "$scratch/inputs/"
cp "$prefix/share/quorvi/demo/resources/files/gsms/REFA.tsv" "$scratch/inputs/"
export PATH="$prefix/bin:$PATH" QUORVI_RESOURCES="$prefix/share/quorvi/demo/resources"
export QUORVI_INPUTS="$scratch/inputs"

cd "$scratch/empty"
bash "$scratch/recipe.sh" > "$scratch/first.out" 2> "$scratch/first.err" ||
  fail "the recipe failed on good matrices: $(cat "$scratch/first.err")"
for name in DEMO REFA; do
  grep -qx "$name: $scratch/empty/user_data/files/classifications/${name}_noset2_predictions.tsv" \
    "$scratch/first.out" || fail "the recipe did not report $name: $(cat "$scratch/first.out")"
  for file in files/classifications/${name}_noset2_predictions.tsv \
    files/plots/umap_plotly_${name}_noset2.json \
    src/py/Quorvi_tool_for_app/classifications/${name}_classified_samples.tsv; do
    [ -s "user_data/$file" ] || fail "the recipe did not write $file"
  done
done

printf 'not a matrix\n' > "$scratch/inputs/BAD.tsv"
if bash "$scratch/recipe.sh" > "$scratch/second.out" 2> "$scratch/second.err"; then
  fail "the recipe ended with status 0 although BAD.tsv is no matrix"
fi
grep -q "^BAD: failed with exit status 1 " "$scratch/second.err" ||
  fail "the recipe did not report BAD's failure: $(cat "$scratch/second.err")"
[ "$(grep -c ': /' "$scratch/second.out")" -eq 2 ] ||
  fail "the good cohorts did not go on past the broken one: $(cat "$scratch/second.out")"
grep -q '"DEMO"' user_data/files/dataset_log.json && grep -q '"REFA"' user_data/files/dataset_log.json ||
  fail "the dataset log lacks the classified cohorts"
echo "README recipe: OK"
