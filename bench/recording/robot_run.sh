#!/usr/bin/env bash
# camera_recorder unattended, at full scale, as on a robot (standard input
# /dev/null, stopped by signals), on the virtual camera's default rig:
#  1. 60 s with --split-seconds 10 --keep-mb 500, stopped by SIGTERM: every
#     piece left opens in the independent reader (@mcap/core), together they
#     hold a continuous run of frame numbers, their size is at most 500 MB and
#     one piece, and the recorder's memory (RSS) at 60 s is within 10 % of
#     that at 10 s; /metrics scraped twice, one second apart, at 30 s: every
#     frame counter rose by about the camera's rate;
#  2. a 64 MB tmpfs as output with --min-free-mb 16: the recorder stops with
#     its message and status 1, and every file left reads whole;
#  3. a scenario whose second camera stops after 150 frames: how long after
#     its last frame /healthz answers 503.
# Needs root (the tmpfs), node, and the independent reader's packages in the
# build tree (ctest -R recording_js_npm_ci installs them).
#
#   bench/recording/robot_run.sh [BUILD_DIR]      (default: build)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
recorder="$build/bin/camera_recorder"
readers="$build/tests/e2e/camera_recorder/recording_js"
[ -x "$recorder" ] || { echo "no $recorder: build camera_recorder first" >&2; exit 2; }
[ -d "$readers/node_modules/@mcap/core" ] ||
  { echo "no independent reader in $readers: run ctest -R recording_js_npm_ci" >&2; exit 2; }
work=$(mktemp -d)
disk=
cleanup() {
  [ -n "$disk" ] && umount "$disk" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp "$root/bench/recording/read_pieces.mjs" "$readers/read_pieces.mjs"
py=/usr/bin/python3

rss_kb() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$1/status"; }
scrape() { $py -c "import urllib.request,sys; print(urllib.request.urlopen(sys.argv[1], timeout=5).read().decode())" "$1"; }
# The value of sample $2 on page $1.
sample() { grep -F "$2 " <<<"$1" | awk '{print $NF}'; }

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) (2 cores)"
echo "== 1. 60 s, pieces of 10 s, black box of 500 MB, /dev/null, SIGTERM"
(cd "$work" && exec "$recorder" --all --split-seconds 10 --keep-mb 500 --metrics 127.0.0.1:0 \
  --output box.mcap </dev/null >box.out 2>box.err) &
pid=$!
for _ in $(seq 100); do grep -q healthz "$work/box.err" 2>/dev/null && break; sleep 0.1; done
url=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/box.err" | head -1)
rss=()
sleep 10; rss+=($(rss_kb $pid))
sleep 10; rss+=($(rss_kb $pid))
sleep 10; rss+=($(rss_kb $pid))
page1=$(scrape "$url/metrics"); t1=$(date +%s.%N)
sleep 1
page2=$(scrape "$url/metrics"); t2=$(date +%s.%N)
health=$($py -c "import urllib.request,sys; print(urllib.request.urlopen(sys.argv[1], timeout=5).status)" "$url/healthz")
for _ in 1 2 3; do sleep 9.7; rss+=($(rss_kb $pid)); done
kill -TERM $pid; status=0; wait $pid || status=$?
echo "exit status $status"
tail -n 2 "$work/box.out"
echo "RSS at 10, 20, ... 60 s (kB): ${rss[*]}; 60 s against 10 s: $(awk -v a="${rss[0]}" -v b="${rss[5]}" 'BEGIN { printf "%+.1f %%", (b - a) * 100 / a }')"
echo "/healthz during the run: $health"
echo "frame counters over $(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.2f", b - a }') s between two scrapes:"
while read -r name; do
  a=$(sample "$page1" "$name"); b=$(sample "$page2" "$name")
  awk -v n="$name" -v a="$a" -v b="$b" -v t1="$t1" -v t2="$t2" \
    'BEGIN { printf "  %s: %d -> %d, %.1f per second\n", n, a, b, (b - a) / (t2 - t1) }'
done < <(grep -o '^camera_frames_delivered_total{[^}]*stream="\(depth\|imu\)"}' <<<"$page1")
total=0; largest=0
for piece in "$work"/box_*.mcap; do
  size=$(stat -c %s "$piece"); total=$((total + size)); [ $size -gt $largest ] && largest=$size
done
echo "pieces left: $(ls "$work" | grep -c '^box_.*\.mcap$') ($(ls "$work" | grep '^box_.*\.mcap$' | head -1) to $(ls "$work" | grep '^box_.*\.mcap$' | tail -1)), $((total / 1000000)) MB; limit 500 MiB + the largest piece ($((largest / 1000000)) MB) = $(((500 * 1048576 + largest) / 1000000)) MB"
(cd "$readers" && node read_pieces.mjs "$work"/box_*.mcap) >"$work/pieces.json"
$py - "$work/pieces.json" <<'PY'
import json, sys
files = [json.loads(line) for line in open(sys.argv[1])]
print("independent reader: %d of %d pieces open with their summary" % (sum(f["ok"] for f in files), len(files)))
for camera in sorted({c for f in files if f["ok"] for c in f["cameras"]}):
    runs = [f["cameras"][camera] for f in files if f["ok"] and camera in f["cameras"]]
    joined = all(a["last"] + 1 == b["first"] for a, b in zip(runs, runs[1:]))
    print("  camera %s: frames %d to %d, continuous within each piece: %s, across pieces: %s"
          % (camera, runs[0]["first"], runs[-1]["last"], all(r["continuous"] for r in runs), joined))
PY
rm -f "$work"/box_*.mcap

echo "== 2. a 64 MB tmpfs with --min-free-mb 16"
disk="$work/disk"; mkdir -p "$disk"
mount -t tmpfs -o size=64m tmpfs "$disk"
status=0
"$recorder" --all --split-seconds 10 --min-free-mb 16 --output "$disk/low.mcap" </dev/null \
  >"$work/low.out" 2>"$work/low.err" || status=$?
echo "exit status $status"
grep '^camera_recorder: the free space' "$work/low.err"
tail -n 1 "$work/low.out"
df -k "$disk" | awk 'NR == 2 { printf "free on the tmpfs afterwards: %.1f MB\n", $4 / 1024 }'
(cd "$readers" && node read_pieces.mjs "$disk"/*) | $py -c '
import json, sys
for line in sys.stdin:
    f = json.loads(line)
    print("  %s: %s" % (f["path"].rsplit("/", 1)[1], "opens with its summary, %d messages" % f["messages"] if f["ok"] else f["error"]))'
umount "$disk"; disk=

echo "== 3. /healthz when the second camera stops after 150 frames"
frames=$(printf '{},%.0s' $(seq 149))
printf '{"cameras": [{"id": "LIVE-0", "ip": "10.0.0.1"}, {"id": "STOPS-1", "ip": "10.0.0.2", "frames": [%s{}], "then": "none"}]}' \
  "$frames" >"$work/stops.json"
(cd "$work" && VCAM_SCENARIO="$work/stops.json" exec "$recorder" --all --metrics 127.0.0.1:0 \
  --output stops.mcap </dev/null >stops.out 2>stops.err) &
pid=$!
for _ in $(seq 100); do grep -q healthz "$work/stops.err" 2>/dev/null && break; sleep 0.1; done
url=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/stops.err" | head -1)
$py - "$url" <<'PY'
import sys, time, urllib.request, urllib.error
url = sys.argv[1]
def get(path):
    try:
        with urllib.request.urlopen(url + path, timeout=5) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()
name = 'camera_frames_delivered_total{camera="1",ip="10.0.0.2",stream="depth"}'
last_count, last_change = -1, None
while True:
    page = get("/metrics")[1]
    count = next(int(l.rsplit(" ", 1)[1]) for l in page.splitlines() if l.startswith(name))
    if count != last_count:
        last_count, last_change = count, time.monotonic()
    status, body = get("/healthz")
    if status == 503:
        print("/healthz 503 %.2f s after camera 1's last frame (frame %d); it said:" % (time.monotonic() - last_change, count))
        print("  " + body.strip().replace("\n", "\n  "))
        break
    time.sleep(0.02)
PY
kill -TERM $pid; wait $pid || true
rm -f "$readers/read_pieces.mjs"
