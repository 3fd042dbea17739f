#!/usr/bin/env bash
# Records the virtual camera's default rig (2 cameras x 30 frames/s x 640x480
# depth, amplitude and RGB, IMU at 200 Hz) with camera_recorder for SECONDS
# at each compression, one after the other in the same run, and prints per
# compression: frames dropped, MB/s written, the compression ratio and the
# recorder's CPU time per frame (the virtual camera's rendering, which runs
# in the same process, included).
#
#   bench/recording/rig_run.sh [BUILD_DIR] [SECONDS]      (defaults: build 60)
set -euo pipefail
build=${1:-build}
seconds=${2:-60}
recorder="$build/bin/camera_recorder"
[ -x "$recorder" ] || { echo "no $recorder: build the camera_recorder target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-12s %10s %8s %10s %8s %10s %14s\n' compression frames dropped "file MB" "MB/s" ratio "CPU ms/frame"
for compression in none 1 3; do
  # Standard input stays open for the whole run: end of input would stop it.
  summary=$(sleep $((seconds + 30)) | "$recorder" --all --seconds "$seconds" \
    --compression "$compression" --output "$work/rig_$compression.mcap" 2>/dev/null)
  # "  60 s  depth N  amplitude N  rgb N  imu N  dropped F frames S samples  X MB  Y MB/s"
  # "stopped by time; FILE: X MB, Rx smaller than the M MB of messages; cpu C s"
  frames=$(sed -n 's/.* depth \([0-9]*\) .*/\1/p' <<<"$summary" | head -1)
  dropped=$(sed -n 's/.* dropped \([0-9]*\) frames.*/\1/p' <<<"$summary" | head -1)
  megabytes=$(sed -n 's/.*: \([0-9.]*\) MB, .*/\1/p' <<<"$summary")
  ratio=$(sed -n 's/.* MB, \([0-9.]*\)x smaller.*/\1/p' <<<"$summary")
  cpu=$(sed -n 's/.*; cpu \([0-9.]*\) s$/\1/p' <<<"$summary")
  awk -v c="$compression" -v f="$frames" -v d="$dropped" -v m="$megabytes" -v r="$ratio" \
      -v cpu="$cpu" -v s="$seconds" \
      'BEGIN { printf "%-12s %10d %8d %10.1f %8.1f %10.2f %14.2f\n", c, f, d, m, m / s, r, cpu * 1000 / f }'
  rm -f "$work/rig_$compression.mcap"
done
