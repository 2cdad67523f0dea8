#!/usr/bin/env bash
# Benchmarks view_report on a comparison of two synthetic cohorts (default 50,000 samples each):
# the time and peak memory of writing the page, its size, and how long headless Chromium takes to
# open it, and the time of the tested differences between the cohorts that the page shows. Aims at
# 50,000 + 50,000: page written in under 10 s, opened in under 10 s, under 200 MB, and at most
# 0.5 s of it for the differences.
# Usage: bench/view_report/run.sh [build folder, default: build] [samples per cohort]
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
samples=${2:-50000}
cmake --build "$build_dir" --target make_comparison differences_bench build_views view_report \
  -j "$(nproc)" >/dev/null
work=$(mktemp -d /tmp/bench_view_report.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "two cohorts of $samples samples: the view files, made by build_views"
user_data=$("$build_dir/bench/view_report/make_comparison" "$samples" "$work" "$build_dir/build_views")
du -h "$user_data"/files/{classifications,data,config,plots}/*Trial_REFA2* | sed 's/^/  /'

page="$work/report.html"
/usr/bin/time -o "$work/time.txt" -f "view_report: %e s wall, %M KiB peak resident" \
  "$build_dir/view_report" "$user_data" Trial REFA2 "$page"
cat "$work/time.txt"
echo "page: $(stat -c %s "$page" | awk '{printf "%.1f MB", $1 / 1e6}')"
echo "the differences between the cohorts, within that run:"
"$build_dir/bench/view_report/differences_bench" "$user_data" Trial REFA2 5 | sed 's/^/  /'

chromium=$(command -v chromium || true)
if [ -z "$chromium" ]; then
  echo "chromium is not installed: the page is not opened"
  exit 0
fi
# Opening is timed as Chromium starts, loads the page, runs its script (the scatter, the heat map,
# the table) and paints it into a screenshot; an empty page gives Chromium's own share.
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
open_page() {
  rm -rf "$work/profile"
  local start end
  start=$(date +%s.%N)
  timeout 120 "$chromium" --headless --disable-gpu "${sandbox[@]}" --no-first-run \
    --disable-background-networking --user-data-dir="$work/profile" --window-size=1400,2600 \
    --screenshot="$work/screenshot.png" "file://$1" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
echo '<!doctype html><title>empty</title>' > "$work/empty.html"
echo "chromium: empty page $(open_page "$work/empty.html") s, report $(open_page "$page") s" \
  "to the screenshot"
