#!/usr/bin/env bash
# Usage: scripts/camera_check.sh [--side-by-side] [bin dir] [work dir]
# The first thing to run after connecting a camera: runs every sample (and
# camera_recorder) briefly against whatever camera library the programs load
# (their RUNPATH, or LD_LIBRARY_PATH when set), types keys as a user would,
# with pauses, and prints a table judged only from what the programs print and
# the files they write: camera opened, frames received, files written and
# well-formed, clean end, exit status. Exit status 0 when every row passes.
# Windows stay closed (QT_QPA_PLATFORM=offscreen); each program runs in a
# fresh folder under the work dir (default: build/camera_check).
#
#   scripts/camera_check.sh --check-file FILE...   only judges the files given
#
# --side-by-side runs all programs at once instead of one after the other: for
# the virtual camera, which gives every process cameras of its own (the test
# suite runs the check so). A real camera serves one program at a time.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# --- File checks: each prints what it found and returns 1 when malformed.

# A binary PGM (P5) as the programs write it: width, height, maxval, and
# exactly width x height samples (two bytes each above maxval 255).
check_pgm() {
  local file=$1 magic dims maxval width height bytes header_size expected
  {
    IFS= read -r magic
    IFS= read -r dims
    IFS= read -r maxval
  } <"$file"
  read -r width height <<<"$dims"
  if [ "$magic" != P5 ] || ! [[ "$width" =~ ^[0-9]+$ && "$height" =~ ^[0-9]+$ && "$maxval" =~ ^[0-9]+$ ]]; then
    echo "$(basename "$file") not a binary PGM"
    return 1
  fi
  bytes=1
  [ "$maxval" -gt 255 ] && bytes=2
  header_size=$((${#magic} + ${#dims} + ${#maxval} + 3))
  expected=$((header_size + width * height * bytes))
  if [ "$(stat -c %s "$file")" -ne "$expected" ]; then
    echo "$(basename "$file") ${width}x${height} size $(stat -c %s "$file") != $expected"
    return 1
  fi
  echo "$(basename "$file") ${width}x${height}x$((bytes * 8))bit"
}

# A PNG: signature, IHDR with its size, IEND at the end.
check_png() {
  local file=$1 signature width height
  signature=$(od -An -tx1 -N8 "$file" | tr -d ' \n')
  if [ "$signature" != 89504e470d0a1a0a ]; then
    echo "$(basename "$file") not a PNG"
    return 1
  fi
  read -r width height <<<"$(od -An -tu4 --endian=big -j16 -N8 "$file")"
  if [ "$(tail -c 8 "$file" | head -c 4)" != IEND ] || [ "${width:-0}" -eq 0 ] || [ "${height:-0}" -eq 0 ]; then
    echo "$(basename "$file") truncated PNG"
    return 1
  fi
  echo "$(basename "$file") ${width}x${height}"
}

# A PCD file: its header's POINTS against WIDTH x HEIGHT and against the data
# (ascii: one line per point; binary: points x the bytes of one point).
check_pcd() {
  local file=$1 name header_lines points width height data sizes counts point_bytes actual
  name=$(basename "$file")
  header_lines=$(grep -a -n -m1 '^DATA ' "$file" | cut -d: -f1)
  if [ -z "$header_lines" ]; then
    echo "$name no PCD header"
    return 1
  fi
  points=$(head -n "$header_lines" "$file" | sed -n 's/^POINTS \([0-9]*\).*/\1/p')
  width=$(head -n "$header_lines" "$file" | sed -n 's/^WIDTH \([0-9]*\).*/\1/p')
  height=$(head -n "$header_lines" "$file" | sed -n 's/^HEIGHT \([0-9]*\).*/\1/p')
  data=$(sed -n "${header_lines}s/^DATA \([a-z_]*\).*/\1/p" "$file")
  if [ -z "$points" ] || [ -z "$width" ] || [ -z "$height" ] || [ "$points" -ne $((width * height)) ]; then
    echo "$name POINTS ${points:-?} != WIDTH x HEIGHT"
    return 1
  fi
  case "$data" in
    ascii)
      actual=$(tail -n +"$((header_lines + 1))" "$file" | grep -c .)
      ;;
    binary)
      sizes=$(head -n "$header_lines" "$file" | sed -n 's/^SIZE //p')
      counts=$(head -n "$header_lines" "$file" | sed -n 's/^COUNT //p')
      read -r -a size_list <<<"$sizes"
      read -r -a count_list <<<"${counts:-}"
      point_bytes=0
      for i in "${!size_list[@]}"; do
        point_bytes=$((point_bytes + size_list[i] * ${count_list[i]:-1}))
      done
      local header_bytes
      header_bytes=$(head -n "$header_lines" "$file" | wc -c)
      actual=$((($(stat -c %s "$file") - header_bytes) / (point_bytes > 0 ? point_bytes : 1)))
      ;;
    *)
      echo "$name DATA ${data:-?} not checked"
      return 0
      ;;
  esac
  if [ "$actual" -ne "$points" ]; then
    echo "$name $actual of $points points"
    return 1
  fi
  echo "$name $points points"
}

# A zip archive: its signature and, with unzip at hand, every member's CRC.
check_zip() {
  local file=$1 signature
  signature=$(od -An -tx1 -N4 "$file" | tr -d ' \n')
  if [ "$signature" != 504b0304 ] && [ "$signature" != 504b0506 ]; then
    echo "$(basename "$file") not a zip archive"
    return 1
  fi
  if command -v unzip >/dev/null && ! unzip -tq "$file" >/dev/null 2>&1; then
    echo "$(basename "$file") damaged zip archive"
    return 1
  fi
  echo "$(basename "$file") zip"
}

# An MCAP recording: the magic at both ends.
check_mcap() {
  local file=$1
  if [ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' \n')" != 894d434150300d0a ] ||
    [ "$(tail -c 8 "$file" | od -An -tx1 | tr -d ' \n')" != 894d434150300d0a ]; then
    echo "$(basename "$file") not a complete MCAP file"
    return 1
  fi
  echo "$(basename "$file") mcap"
}

# check_file <file>: the check its name calls for.
check_file() {
  case "$1" in
    *.pgm) check_pgm "$1" ;;
    *.png) check_png "$1" ;;
    *.pcd) check_pcd "$1" ;;
    *.zip) check_zip "$1" ;;
    *.mcap) check_mcap "$1" ;;
    *)
      echo "$(basename "$1") unknown kind"
      return 1
      ;;
  esac
}

if [ "${1:-}" = --check-file ]; then
  shift
  verdicts=0
  for file in "$@"; do
    check_file "$file" || verdicts=1
  done
  exit $verdicts
fi

side_by_side=no
if [ "${1:-}" = --side-by-side ]; then
  side_by_side=yes
  shift
fi
bin_dir=$(realpath "${1:-$root/build/bin}")
work_dir=${2:-$root/build/camera_check}
export QT_QPA_PLATFORM=offscreen
rm -rf "$work_dir"
mkdir -p "$work_dir"
work_dir=$(realpath "$work_dir")

# --- Running one program.

# run_program <program> <steps> [args...]: starts the program in its own
# folder, then follows the steps: a number sleeps that many seconds, INT sends
# Ctrl-C's signal, anything else is typed as a line (the key and Enter). Input
# stays open until the program ends by itself or 60 s after the last step,
# when it gets SIGINT, then SIGKILL. Sets status and ended_by_itself.
run_program() {
  local program=$1 steps=$2
  shift 2
  local dir=$work_dir/$program
  mkdir -p "$dir"
  mkfifo "$dir/.keys"
  (cd "$dir" && exec "$bin_dir/$program" "$@" <"$dir/.keys" >"$dir/output.txt" 2>"$dir/errors.txt") &
  local pid=$!
  local keys
  exec {keys}>"$dir/.keys"
  local step
  for step in $steps; do
    if [[ "$step" =~ ^[0-9]+$ ]]; then
      sleep "$step"
    elif [ "$step" = INT ]; then
      kill -INT "$pid" 2>/dev/null
    else
      # A key typed after the program has ended must not end this script;
      # SIGPIPE is ignored in this subshell only, never in the programs.
      (
        trap '' PIPE
        printf '%s\n' "$step" 1>&"$keys"
      ) 2>/dev/null
    fi
  done
  local waited=0
  while kill -0 "$pid" 2>/dev/null && [ $waited -lt 600 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  ended_by_itself=yes
  if kill -0 "$pid" 2>/dev/null; then
    ended_by_itself=no
    kill -INT "$pid" 2>/dev/null
    sleep 5
    kill -KILL "$pid" 2>/dev/null
  fi
  exec {keys}>&-
  wait "$pid"
  status=$?
  rm -f "$dir/.keys"
}

# Largest number of lines that match any one of the patterns (one pattern per
# stream, so a frame with three streams counts once).
count_frames() {
  local file=$1 best=0 pattern count
  shift
  for pattern in "$@"; do
    count=$(grep -a -c -e "$pattern" "$file")
    [ "$count" -gt "$best" ] && best=$count
  done
  echo "$best"
}

row_format='%-21s %-7s %-14s %-10s %-12s %s'
# check_program <program> <opened pattern> <frame patterns, |-separated or -> <file globs or -> <steps> [args...]
# Runs the program and adds its row (and a pointer to its output when it did
# not pass) to `rows`; sets `failed` to 1 when it did not pass.
check_program() {
  local program=$1 opened_pattern=$2 frame_patterns=$3 file_globs=$4 steps=$5
  shift 5
  if [ ! -x "$bin_dir/$program" ]; then
    rows+=("$(printf "$row_format" "$program" - - - - "not built")")
    failed=1
    return
  fi
  echo "running $program ($steps)" >&2
  run_program "$program" "$steps" "$@"
  local dir=$work_dir/$program out=$work_dir/$program/output.txt errors=$work_dir/$program/errors.txt
  local ok=1 opened frames files="" clean
  if grep -a -q -e "$opened_pattern" "$out" "$errors" &&
    ! grep -a -q -e 'not found any device' -e 'found no any device' -e 'open device failed' "$out"; then
    opened=yes
  else
    opened=no
    ok=0
  fi
  if [ "$frame_patterns" = - ]; then
    frames=-
  elif [ "$frame_patterns" = recorder ]; then
    # The last progress line: "<n> s  depth <frames>  amplitude ...".
    frames=$(grep -a -o ' depth [0-9]*' "$out" | tail -n 1 | tr -dc '0-9')
    [ "${frames:-0}" -gt 0 ] || ok=0
    frames="${frames:-0} frames"
  elif [ "$frame_patterns" = rate ]; then
    # The monitor's rate lines: "  Camera  <ip>  Depth FPS:   <rate>"; the lowest last rate of a camera.
    frames=$(grep -a 'Depth FPS:' "$out" | awk '{ last[$2] = $NF } END { for (c in last) if (min == "" || last[c] < min) min = last[c]; print min + 0 }')
    awk -v rate="$frames" 'BEGIN { exit !(rate > 0) }' || ok=0
    frames="$frames fps"
  else
    local unit=${frame_patterns%%:*}
    IFS='|' read -r -a patterns <<<"${frame_patterns#*:}"
    frames=$(count_frames "$out" "${patterns[@]}")
    [ "$frames" -gt 0 ] || ok=0
    frames="$frames $unit"
  fi
  if [ "$file_globs" != - ]; then
    local glob file found=0 verdict
    for glob in $file_globs; do
      for file in "$dir"/$glob; do
        [ -e "$file" ] || continue
        found=1
        verdict=$(check_file "$file") || {
          verdict="BAD $verdict"
          ok=0
        }
        files+="${files:+, }$verdict"
      done
    done
    if [ $found -eq 0 ]; then
      files="none written"
      ok=0
    fi
  else
    files=-
  fi
  clean=yes
  if [ "$ended_by_itself" != yes ] || [ "$status" -ne 0 ] || grep -a -q 'press any key to exit!' "$out"; then
    clean=no
    ok=0
  fi
  [ $ok -eq 1 ] || failed=1
  rows+=("$(printf "$row_format" "$program" "$opened" "$frames" "$clean" "$status" "$files")")
  [ $ok -eq 1 ] || rows+=("    see $dir/output.txt")
}

# The library the programs load, as the loader resolves it.
library=$(env LD_TRACE_LOADED_OBJECTS=1 "$bin_dir/frame_poll" 2>/dev/null |
  sed -n 's/^[[:space:]]*libTqCameraApi\.so[^ ]* => \([^ ]*\).*/\1/p')
echo "camera library: ${library:-not found}" >&2

# check <same arguments as check_program>: checks one program, one after the
# other or, side by side, in the background; its rows go to <its folder>/.rows
# and a failure leaves <its folder>/.failed.
programs=()
check() {
  local program=$1
  programs+=("$program")
  mkdir -p "$work_dir/$program"
  if [ "$side_by_side" = yes ]; then
    check_one "$@" &
  else
    check_one "$@"
  fi
}
check_one() {
  local rows=() failed=0
  check_program "$@"
  printf '%s\n' "${rows[@]}" >"$work_dir/$1/.rows"
  [ $failed -eq 0 ] || touch "$work_dir/$1/.failed"
}

# Keys as a user types them: a pause for the camera to start, a key and
# Enter, another pause, q and Enter. `s` in frame_poll writes the snapshot
# files on every frame until the next key (the line end, a second later).
check frame_poll '^device_info' 'frames:^depth_sensor_time:|^amp_sensor_time:|^rgb_sensor_time:' \
  'depth.pgm amp.pgm rgb.png xyz.pcd' '3 s 3 q'
check configured_capture '^device_info' - 'depth.pgm rgb.png xyz.pcd' '3 s 3 q'
check frame_callback_pcd '^device_info' \
  'frames:^depth sensor_timestamp:|^amp sensor_timestamp:|^rgb sensor_timestamp:' 'SavePointCloudToPCD_*.pcd' '3 s 4 q'
check app_mode_callback '^device_info' \
  'frames:^depth sensor_timestamp:|^amp sensor_timestamp:|^rgb sensor_timestamp:' - '4 q'
check obstacle_avoidance '^device_info' 'frames:^ obstacle io result:' - '4 q'
check pallet_detection '^device_info' 'results:palletdata ret:' - '4 INT'
check multi_camera_monitor '^dev cameraid:' rate - '8 q'
check imu_stream '^device_info' 'samples:^Timestamp: ' - '3 q'
check device_log 'success get device log\|get device log file error' - '*_camera_log.zip' ''
check camera_recorder '^camera_recorder: recording' recorder '*.mcap' '' --seconds 3
wait

echo
echo "camera library: ${library:-not found}"
printf "$row_format\n" program opened received "clean end" "exit status" "files written"
failed=0
for program in "${programs[@]}"; do
  cat "$work_dir/$program/.rows"
  [ ! -e "$work_dir/$program/.failed" ] || failed=1
done
if [ $failed -ne 0 ]; then
  echo "Some programs did not pass; their output is in $work_dir/<program>/."
  exit 1
fi
echo "Every program opened the camera, received frames, wrote well-formed files and ended cleanly."
