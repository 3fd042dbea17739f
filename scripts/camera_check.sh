#!/usr/bin/env bash
# Usage: scripts/camera_check.sh [bin dir] [work dir]
# The first thing to run after connecting a camera: runs every sample (and
# camera_recorder) briefly against whatever camera library the programs load
# (their RUNPATH, or LD_LIBRARY_PATH when set), types keys as a user would,
# with pauses, and prints a table judged only from what the programs print and
# the files they write: camera opened, frames received, files written and
# well-formed, clean end, exit status. Exit status 0 when every row passes.
# Windows stay closed (QT_QPA_PLATFORM=offscreen); each program runs in a
# fresh folder under the work dir (default: build/camera_check).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin_dir=$(realpath "${1:-$root/build/bin}")
work_dir=${2:-$root/build/camera_check}
export QT_QPA_PLATFORM=offscreen
rm -rf "$work_dir"
mkdir -p "$work_dir"
work_dir=$(realpath "$work_dir")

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
