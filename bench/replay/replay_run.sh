#!/bin/sh
# Real-time replay and memory figures (the machine's load is part of them):
#  1. records the default rig (2 cameras, 640x480, depth/amplitude/RGB/IMU) for
#     20 s, then replays it looping for 60 s in real time to replay_timing
#     (2 cameras, callbacks) while multi_camera_monitor replays it too; then
#     the live rig the same way, as the baseline of the same run;
#  2. records 2 GB uncompressed (--compression none) and replays all of it
#     unpaced, reporting peak resident memory.
#   bench/replay/replay_run.sh [build-dir] [seconds]     (needs ~2.5 GB in $TMPDIR)
# MONITOR=0 leaves multi_camera_monitor out of step 1, so the figures show the
# pacing itself rather than how two busy cores share their time.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build"}
seconds=${2:-60}
monitor_beside=${MONITOR:-1}
bin="$build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== recording the rig for 20 s"
sleep 25 | "$bin/camera_recorder" --all --seconds 20 --output "$work/rig.mcap" | tail -1
# Measures `seconds` of replay_timing with the given VCAM_REPLAY (empty: the
# live rig), multi_camera_monitor on the same cameras beside it unless MONITOR=0.
timing() {
    monitor=
    if [ "$monitor_beside" != 0 ]; then
        (sleep "$seconds"; echo q) | VCAM_REPLAY="$1" QT_QPA_PLATFORM=offscreen \
            "$bin/multi_camera_monitor" > /dev/null 2>&1 &
        monitor=$!
    fi
    VCAM_REPLAY="$1" "$bin/replay_timing" "$seconds"
    if [ -n "$monitor" ]; then wait "$monitor" || true; fi
}
beside=$([ "$monitor_beside" != 0 ] && echo "multi_camera_monitor beside" || echo "nothing beside")
echo "== real time, ${seconds} s, 2 cameras, replay, $beside"
timing "$work/rig.mcap"
echo "== the live virtual rig measured the same way (baseline), $beside"
timing ""
uptime
rm -f "$work/rig.mcap"

echo "== a 2 GB recording (uncompressed), replayed unpaced once through"
sleep 55 | "$bin/camera_recorder" --all --seconds 30 --compression none \
    --output "$work/big.mcap" | tail -1
ls -l "$work/big.mcap"
# Unpaced for 60 s (the whole file, or as far as the machine gets).
VCAM_REPLAY="$work/big.mcap" VCAM_REPLAY_RATE=0 VCAM_REPLAY_LOOP=0 "$bin/replay_timing" 60
