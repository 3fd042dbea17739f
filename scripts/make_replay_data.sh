#!/bin/sh
# Regenerates tests/data/replay_rig.mcap, the small recording the replay tests
# run every program on: the virtual rig's two cameras at 160x120 (depth,
# amplitude, RGB and IMU), recorded by camera_recorder for 4 s at the highest
# zstd level so that it stays well under 2 MB.
#
#   scripts/make_replay_data.sh [build-dir]     (default: build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
recorder="$build/bin/camera_recorder"
if [ ! -x "$recorder" ]; then
    echo "make_replay_data.sh: no $recorder; build the project first" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
small='{"width": 160, "height": 120}'
cat > "$work/rig.json" <<JSON
{ "cameras": [
    { "depth": $small, "amp": $small, "rgb": {"width": 160, "height": 120, "type": 0, "channels": 3} },
    { "depth": $small, "amp": $small, "rgb": {"width": 160, "height": 120, "type": 0, "channels": 3} } ] }
JSON
# The recorder stops at the end of its input: keep it open past --seconds.
sleep 9 | VCAM_SCENARIO="$work/rig.json" "$recorder" --all --seconds 4 --compression 19 \
    --output "$work/replay_rig.mcap" --overwrite
mv "$work/replay_rig.mcap" "$root/tests/data/replay_rig.mcap"
ls -l "$root/tests/data/replay_rig.mcap"
