#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs them side by side, each for the given time, starting from the committed seeds.
# Usage: fuzz/run.sh [seconds per target, default 60] [target ...]
#   FUZZ_BUILD  build folder (default build-fuzz)
# Every input that makes a target fail is left in $FUZZ_BUILD/findings/<target>/; copy it into
# fuzz/regressions/<target>/ with the fix, so that the replay tests keep it from coming back.
# Exits non-zero when a target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=${FUZZ_BUILD:-build-fuzz}

CXX=clang++ cmake -S fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

all_targets=(tsv_fuzz json_fuzz reduction_fuzz state_dict_fuzz unpickler_fuzz)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

# Inputs up to these sizes reach every branch of each reader; larger ones only slow the search.
declare -A max_len=([tsv_fuzz]=8192 [json_fuzz]=8192 [reduction_fuzz]=16384
                    [state_dict_fuzz]=16384 [unpickler_fuzz]=4096)
# Committed fixtures that seed each target besides fuzz/corpus/<target>.
declare -A fixtures=([state_dict_fuzz]="Quorvi_tool_for_app/tests/fixtures/params/*.pt"
                     [unpickler_fuzz]="Quorvi_tool_for_app/tests/fixtures/params/*.pkl")

pids=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  mkdir -p "$corpus" "$build/findings/$t" "$build/logs"
  for seed in fuzz/corpus/"$t"/* fuzz/regressions/"$t"/* ${fixtures[$t]:-}; do
    [ -f "$seed" ] && cp "$seed" "$corpus/"
  done
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  "$build/$t" "$corpus" "${dict[@]}" \
    -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t/" >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  wait "${pids[$i]}" || status=1
  log=$build/logs/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  findings=$(find "$build/findings/$t" -type f | wc -l)
  printf '%-16s %6ss  executions %-10s coverage %-6s features %-6s findings %s\n' \
    "$t" "$seconds" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$findings"
  [ "$findings" -eq 0 ] || status=1
done
exit $status
