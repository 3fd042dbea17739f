#!/usr/bin/env bash
# Usage: scripts/slowest.sh [build dir] [count]
# The slowest compile and link steps of the last build (from Ninja's log, wall
# time of each step while the build ran its jobs side by side) and the
# slowest tests of the CTest runs in that tree (CTest's own timing data), to keep
# ./test.sh fast: see docs/testing.md.
set -euo pipefail
build_dir=${1:-build}
count=${2:-10}

echo "slowest build steps (seconds, $build_dir/.ninja_log):"
if [ -f "$build_dir/.ninja_log" ]; then
  # A step built again appears again: its last line counts.
  awk -F'\t' 'NR > 1 { took[$4] = ($2 - $1) / 1000 } END { for (o in took) printf "%8.1f  %s\n", took[o], o }' \
    "$build_dir/.ninja_log" | sort -rn | head -n "$count"
else
  echo "  no Ninja log in $build_dir"
fi

echo
echo "slowest tests (seconds, $build_dir/Testing/Temporary/CTestCostData.txt):"
# CTest's own timing data: "<name> <runs> <average seconds>" per test, then a
# line "---" and the tests that failed last time.
costs=$build_dir/Testing/Temporary/CTestCostData.txt
if [ -f "$costs" ]; then
  awk '$0 == "---" { exit } NF >= 3 { printf "%8.1f  %s\n", $NF, $1 }' "$costs" | sort -rn | head -n "$count"
else
  echo "  no test run in $build_dir"
fi
