#!/usr/bin/env bash
# Usage: scripts/save_test_costs.sh [build dir]
# Writes the test times CTest measured in the build tree (its own
# Testing/Temporary/CTestCostData.txt) to tests/ctest_costs.txt, from which
# ./test.sh seeds a fresh tree: CTest then starts the longest tests first from
# the first run on, instead of in the order they were defined. Run it after a
# quick suite on a quiet machine when tests were added or got much longer or
# shorter; stale lines only make the order a little worse.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$root/build}
data=$build_dir/Testing/Temporary/CTestCostData.txt
[ -f "$data" ] || { echo "no test times in $build_dir: run the quick suite first" >&2; exit 1; }
# "<name> <runs> <average seconds>" per test; after "---" the last failures.
awk '$0 == "---" { exit } NF == 3 { printf "%s 1 %.2f\n", $1, $3 }' "$data" | sort >"$root/tests/ctest_costs.txt"
echo "$(wc -l <"$root/tests/ctest_costs.txt") test times written to tests/ctest_costs.txt"
