#!/usr/bin/env bash
# camera_viewer end to end in a real browser (Debian's chromium, headless),
# against the virtual camera's default rig (2 cameras, 30 frames/s), on
# 127.0.0.1:
#  1. both cameras in one page: latency from the library delivering a frame to
#     the page having drawn it (median and 99th percentile over every view),
#     frames shown per second per view against the camera's own rate;
#  2. one camera in one page: the viewer's CPU per frame (the virtual camera
#     renders inside the same process and is counted);
#  3. the baseline in the same run: frame_poll showing the same camera's
#     depth, amplitude and RGB in windows under Xvfb, its CPU per frame.
# The camera library runs without strict mode (no copies to fresh pages).
# Usage: bench/camera_viewer/browser_run.sh [build dir] [seconds] [warm-up seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-30}
warmup=${3:-5}
viewer="$build/bin/camera_viewer"
frame_poll="$build/bin/frame_poll"
for program in "$viewer" "$frame_poll"; do
  [ -x "$program" ] || { echo "no $program (build camera_viewer and frame_poll)" >&2; exit 2; }
done
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (package xvfb)" >&2; exit 2; }

work=$(mktemp -d)
viewer_pid=
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the viewer with its standard input on a pipe we keep open; sets
# viewer_pid and url.
start_viewer() {
  mkfifo "$work/in"
  (cd "$work" && VCAM_STRICT=0 "$viewer" --listen 127.0.0.1:0 "$@" <"$work/in" >"$work/viewer.out" 2>&1) &
  viewer_pid=$!
  exec 3>"$work/in"
  for _ in $(seq 100); do
    url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/viewer.out" || true)
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || { cat "$work/viewer.out" >&2; exit 1; }
  viewer_pid=$(pgrep -P "$viewer_pid" -x camera_viewer || echo "$viewer_pid")
}
stop_viewer() {
  # Its input is not a terminal, so it reads no q: SIGTERM ends it, as a
  # service manager ends it.
  kill -TERM "$viewer_pid" 2>/dev/null || true
  exec 3>&-
  wait || true
  viewer_pid=
  rm -f "$work/in"
}

echo "== both cameras, one page, $seconds s after $warmup s warm-up"
start_viewer
node "$root/tests/e2e/camera_viewer/page_rate.mjs" "$url" "$viewer_pid" "$seconds" "$warmup" >"$work/two.json"
stop_viewer
node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1]));
  console.log(`latency, every view: median ${r.latencyMedianMs.toFixed(1)} ms, 99th percentile ${r.latencyP99Ms.toFixed(1)} ms`);
  r.cameras.forEach((views, camera) => { for (const [name, v] of Object.entries(views))
    console.log(`camera ${camera} ${name.padEnd(9)}: ${v.shownPerSecond.toFixed(1)} shown/s of ${v.cameraPerSecond.toFixed(1)} delivered/s, latency median ${v.latencyMedianMs.toFixed(1)} ms, p99 ${v.latencyP99Ms.toFixed(1)} ms`); });
' "$work/two.json"

echo "== one camera, one page: the viewer's CPU"
start_viewer --camera 192.168.100.81
node "$root/tests/e2e/camera_viewer/page_rate.mjs" "$url" "$viewer_pid" "$seconds" "$warmup" >"$work/one.json"
stop_viewer
viewer_ms=$(node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1]));
  const frames = r.cameras[0].depth.cameraPerSecond * r.seconds;
  console.log((1000 * r.viewerCpuSeconds / frames).toFixed(2));
  console.error(`viewer: ${r.viewerCpuSeconds.toFixed(2)} s CPU for ${frames.toFixed(0)} frames: ${(1000 * r.viewerCpuSeconds / frames).toFixed(2)} ms per frame`);
' "$work/one.json")

echo "== frame_poll, the same camera in windows under Xvfb"
TIMEFORMAT='%U %S'
cpu=$( { time (cd "$work" && (sleep "$seconds"; printf q) |
  VCAM_STRICT=0 xvfb-run -a -s "-screen 0 1920x1080x24" "$frame_poll" >"$work/poll.out" 2>&1) ; } 2>&1 )
frames=$(grep -c '^depth_frame_id:' "$work/poll.out" || true)
poll_ms=$(awk -v cpu="$cpu" -v n="$frames" 'BEGIN { split(cpu, t, " "); printf "%.2f", 1000 * (t[1] + t[2]) / n }')
echo "frame_poll: $cpu s CPU (user system) for $frames frames: $poll_ms ms per frame"
awk -v v="$viewer_ms" -v p="$poll_ms" 'BEGIN { printf "viewer / frame_poll CPU per frame: %.2f\n", v / p }'
