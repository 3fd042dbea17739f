#!/bin/sh
# Real-time replay and memory figures (the machine's load is part of them):
#  1. records the default rig (2 cameras, 640x480, depth/amplitude/RGB/IMU) for
#     20 s, then replays it looping for 60 s in real time to replay_timing
#     (2 cameras, callbacks) while multi_camera_monitor replays it too; then
#     the live rig the same way, as the baseline of the same run;
#  2. records 2 GB uncompressed (--compression none) and replays all of it
#     unpaced, reporting peak resident memory.
#   bench/replay/replay_run.sh [build-dir] [seconds]     (needs ~2.5 GB in $TMPDIR)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build"}
seconds=${2:-60}
bin="$build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== recording the rig for 20 s"
sleep 25 | "$bin/camera_recorder" --all --seconds 20 --output "$work/rig.mcap" | tail -1
echo "== real time, ${seconds} s, 2 cameras, multi_camera_monitor replaying beside"
(sleep "$seconds"; echo q) | VCAM_REPLAY="$work/rig.mcap" QT_QPA_PLATFORM=offscreen \
    "$bin/multi_camera_monitor" > /dev/null 2>&1 &
monitor=$!
VCAM_REPLAY="$work/rig.mcap" "$bin/replay_timing" "$seconds"
wait "$monitor" || true
echo "== the live virtual rig measured the same way (baseline), monitor beside"
(sleep "$seconds"; echo q) | QT_QPA_PLATFORM=offscreen \
    "$bin/multi_camera_monitor" > /dev/null 2>&1 &
monitor=$!
"$bin/replay_timing" "$seconds"
wait "$monitor" || true
uptime
rm -f "$work/rig.mcap"

echo "== a 2 GB recording (uncompressed), replayed unpaced once through"
sleep 55 | "$bin/camera_recorder" --all --seconds 30 --compression none \
    --output "$work/big.mcap" | tail -1
ls -l "$work/big.mcap"
# Unpaced for 60 s (the whole file, or as far as the machine gets).
VCAM_REPLAY="$work/big.mcap" VCAM_REPLAY_RATE=0 VCAM_REPLAY_LOOP=0 "$bin/replay_timing" 60
