#!/usr/bin/env bash
# Runs frame_poll headless against one virtual camera at 60 frames/s for a while
# and checks that it handles every frame: the depth_frame_id lines it prints
# must follow each other without a gap.
# Usage: bench/frame_poll/frame_rate_run.sh [build dir] [seconds] [fps]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build"}
seconds=${2:-30}
fps=${3:-60}
program="$build/bin/frame_poll"
[ -x "$program" ] || { echo "no frame_poll in $build/bin (build the frame_poll target)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/scenario.json" <<JSON
{ "cameras": [ { "id": "RATE-1", "fps": $fps } ] }
JSON

# 'q' after the run time; the program's own one-second start pause comes first.
start=$(date +%s.%N)
(cd "$work" && (sleep "$seconds"; printf q) |
  env -u DISPLAY QT_QPA_PLATFORM=offscreen VCAM_SCENARIO="$work/scenario.json" VCAM_STRICT=1 \
    "$program" >"$work/out.txt" 2>"$work/err.txt") || status=$?
end=$(date +%s.%N)
status=${status:-0}

awk -v fps="$fps" -v secs="$seconds" -v status="$status" -v start="$start" -v end="$end" '
  /^depth_frame_id:/ {
    id = substr($0, 16) + 0
    if (n > 0 && id != last + 1) { gaps++; skipped += id - last - 1 }
    if (n == 0) first = id
    last = id; n++
  }
  END {
    wall = end - start
    printf "frames handled: %d (ids %d..%d) in %.1f s wall, %.1f frames/s over the %d s run\n",
           n, first, last, wall, n / (secs - 1), secs
    printf "gaps: %d, frame ids skipped: %d, exit status: %d\n", gaps + 0, skipped + 0, status
    exit (gaps > 0 || n == 0 || status != 0) ? 1 : 0
  }' "$work/out.txt"
if [ -s "$work/err.txt" ]; then
  echo "standard error:" >&2
  head -20 "$work/err.txt" >&2
  exit 1
fi
