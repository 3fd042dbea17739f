#!/bin/sh
# The tqcamera package's three figures, each against a baseline measured in
# the same run (README.md, Performance):
#  1. the unpaced fetch loop in Python on a replay (VCAM_REPLAY_RATE=0) against
#     the same loop in C++ (bench/common/frame_fetch.h), same recording, same
#     core, taken in turn five times (medians): a recording of the default rig's first
#     camera at 640x480, as the recorder writes it by default (zstd level 1)
#     and uncompressed;
#  2. a frame's arrays against a memcpy of the same bytes;
#  3. callbacks of 8 cameras x 30 frames/s with a trivial callback.
#   bench/python/run.sh [build-dir] [seconds]      (needs ~1 GB in $TMPDIR)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build"}
seconds=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PYTHONPATH="$build/python"
python=/usr/bin/python3
bench="$root/bench/python/python_bench.py"

for compression in 1 none; do
    echo "== recording the rig's first camera for 4 s (compression $compression)"
    sleep 8 | "$build/bin/camera_recorder" --seconds 4 --compression "$compression" \
        --streams depth,amplitude,rgb --output "$work/rig.mcap" --overwrite | tail -1
    echo "== unpaced fetch, one core, C++ and Python in turn, five times"
    VCAM_REPLAY="$work/rig.mcap" VCAM_REPLAY_RATE=0 taskset -c 1 \
        "$python" "$bench" compare "$seconds" "$build/bin/python_fetch_baseline" 5
done

echo "== a frame's arrays against memcpy, one core"
echo '{"cameras": [{"fps": 0}, {"fps": 0, "depth": {"width": 8, "height": 6},
  "amp": {"width": 8, "height": 6}, "rgb": {"width": 8, "height": 6, "type": 0, "channels": 3}}]}' \
    > "$work/unpaced.json"
VCAM_SCENARIO="$work/unpaced.json" taskset -c 1 "$python" "$bench" arrays "$seconds"

echo "== callbacks: 8 cameras x 30 frames/s"
VCAM_SCENARIO="$root/virtual_camera/scenarios/eight_cameras.json" "$python" "$bench" callbacks "$seconds"
uptime
