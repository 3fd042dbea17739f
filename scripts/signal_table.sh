#!/usr/bin/env bash
# The signal table of docs/reliability.md: every program sent SIGINT and
# SIGTERM while it streams, with what the call log and the exit status show.
#
#   scripts/signal_table.sh            uses build/ (built already)
#   scripts/signal_table.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
echo "| program | signal | stream stopped | camera closed | exit status | time to end |"
echo "|---|---|---|---|---|---|"
"$build/tests/signals_e2e" --gtest_filter='every_program/*' | sed -n 's/^signal-table: //p'
