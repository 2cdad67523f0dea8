#!/usr/bin/env bash
# Repeats the SIGKILL tests of both programs many more times than the suite does (40 each).
# Usage: tests/hardening/kill_runs.sh [runs per program, default 400] [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/../.."
QUORVI_KILL_RUNS=${1:-400} "${2:-build}/tests/hardening/hardening_test" \
  --gtest_filter='*AKilledRun*'
