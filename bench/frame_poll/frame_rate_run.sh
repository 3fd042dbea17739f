#!/usr/bin/env bash
# Runs frame_poll headless against one virtual camera at 60 frames/s for a while
# and checks that it keeps up with the camera:
#  - the depth_frame_id lines it prints follow each other without a gap, and
#  - it handles at least 95% of the frames the camera produces in the run (the
#    virtual camera numbers the frames it hands out and hands a slow reader the
#    next one at once, so falling behind shows as a low count, not as a gap).
# Also prints the program's CPU time per handled frame (camera included: the
# virtual camera renders its frames inside the same process).
# The camera runs in strict mode by default (STRICT=1), so a frame buffer used
# after the next fetch crashes the run; strict mode copies every frame into
# fresh pages and revokes them, which costs far more CPU than the program
# itself. STRICT=0 measures the CPU of the program with a plain camera.
# Usage: [STRICT=0|1] bench/frame_poll/frame_rate_run.sh [build dir] [seconds] [fps]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-30}
fps=${3:-60}
strict=${STRICT:-1}
program="$build/bin/frame_poll"
[ -x "$program" ] || { echo "no frame_poll in $build/bin (build the frame_poll target)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/scenario.json" <<JSON
{ "cameras": [ { "id": "RATE-1", "fps": $fps } ] }
JSON

# 'q' after the run time. The program pauses 1 s after starting the stream, so
# the frame loop runs for about (seconds - 1) s.
status=0
TIMEFORMAT='%U %S'
cpu=$( { time (cd "$work" && (sleep "$seconds"; printf q) |
  env -u DISPLAY QT_QPA_PLATFORM=offscreen VCAM_SCENARIO="$work/scenario.json" VCAM_STRICT="$strict" \
    "$program" >"$work/out.txt" 2>"$work/err.txt") ; } 2>&1 ) || status=$?

awk -v fps="$fps" -v secs="$seconds" -v status="$status" -v cpu="$cpu" -v strict="$strict" '
  /^depth_frame_id:/ {
    id = substr($0, 16) + 0
    if (n > 0 && id != last + 1) { gaps++; skipped += id - last - 1 }
    if (n == 0) first = id
    last = id; n++
  }
  END {
    split(cpu, t, " ")
    loop = secs - 1
    produced = fps * loop
    printf "camera: %d frames/s for about %d s of frame loop (%d frames), strict mode %s\n",
           fps, loop, produced, (strict == "1" ? "on" : "off")
    printf "handled: %d frames (ids %d..%d), %.1f frames/s, %.1f%% of those\n",
           n, first, last, n / loop, (produced > 0 ? 100 * n / produced : 0)
    printf "gaps in frame ids: %d (%d ids skipped); exit status %d\n", gaps + 0, skipped + 0, status
    if (n > 0) printf "CPU: %.2f s user + %.2f s system, %.2f ms per frame\n", t[1], t[2], 1000 * (t[1] + t[2]) / n
    ok = gaps == 0 && n > 0 && status == 0 && (produced == 0 || n >= 0.95 * produced)
    print ok ? "result: kept up" : "result: FELL BEHIND or failed"
    exit ok ? 0 : 1
  }' "$work/out.txt"
if [ -s "$work/err.txt" ]; then
  echo "standard error:" >&2
  head -20 "$work/err.txt" >&2
  exit 1
fi
