#!/usr/bin/env bash
# Usage: file_checks.sh <camera_check.sh> <a PNG file> <work dir>
# The camera check's file judgements on a table of well-formed files and the
# damaged ones a failing camera, library or program leaves: truncated images,
# wrong magic, a PCD header whose point count the data does not hold, a cut
# zip archive or recording.
set -uo pipefail
check=$1
good_png=$2
dir=$3
rm -rf "$dir"
mkdir -p "$dir/good" "$dir/bad"

# PGM: 4x2 16-bit, and 4x2 8-bit.
{ printf 'P5\n4 2\n65535\n'; head -c 16 /dev/zero; } >"$dir/good/depth16.pgm"
{ printf 'P5\n4 2\n255\n'; head -c 8 /dev/zero; } >"$dir/good/amp8.pgm"
{ printf 'P5\n4 2\n65535\n'; head -c 15 /dev/zero; } >"$dir/bad/truncated.pgm"
{ printf 'P2\n4 2\n65535\n'; head -c 16 /dev/zero; } >"$dir/bad/ascii_magic.pgm"
printf 'P5\n' >"$dir/bad/header_only.pgm"

# PNG: a real one, the same cut short, and text.
cp "$good_png" "$dir/good/rgb.png"
head -c -20 "$good_png" >"$dir/bad/truncated.png"
echo "not an image" >"$dir/bad/text.png"

# PCD: ascii and binary, each whole and short of a point.
header() { # <points> <data kind>
  printf '# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\n'
  printf 'TYPE F F F\nCOUNT 1 1 1\nWIDTH %s\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS %s\nDATA %s\n' "$1" "$1" "$2"
}
{ header 3 ascii; printf '1 2 3\n4 5 6\n7 8 9\n'; } >"$dir/good/cloud_ascii.pcd"
{ header 3 binary; head -c 36 /dev/zero; } >"$dir/good/cloud_binary.pcd"
{ header 0 ascii; } >"$dir/good/empty.pcd"
{ header 3 ascii; printf '1 2 3\n4 5 6\n'; } >"$dir/bad/short_ascii.pcd"
{ header 3 binary; head -c 35 /dev/zero; } >"$dir/bad/short_binary.pcd"
{ header 3 ascii | sed 's/^WIDTH 3/WIDTH 2/'; printf '1 2 3\n4 5 6\n7 8 9\n'; } >"$dir/bad/width_mismatch.pcd"
printf 'VERSION 0.7\nPOINTS 3\n' >"$dir/bad/no_data_line.pcd"

# zip: one member, the same cut in half, and text.
echo "log line" >"$dir/camera.log"
(cd "$dir" && cmake -E tar cf good/VC_camera_log.zip --format=zip camera.log)
head -c $(($(stat -c %s "$dir/good/VC_camera_log.zip") / 2)) "$dir/good/VC_camera_log.zip" >"$dir/bad/cut_camera_log.zip"
echo "not an archive" >"$dir/bad/text_camera_log.zip"

# MCAP: magic at both ends, and a file cut before its closing magic.
magic() { printf '\x89MCAP0\r\n'; }
{ magic; head -c 64 /dev/zero; magic; } >"$dir/good/recording.mcap"
{ magic; head -c 64 /dev/zero; } >"$dir/bad/cut_recording.mcap"

failures=0
for file in "$dir"/good/*; do
  verdict=$(bash "$check" --check-file "$file") || {
    echo "FAIL: well-formed $(basename "$file") judged bad: $verdict"
    failures=$((failures + 1))
  }
done
for file in "$dir"/bad/*; do
  if verdict=$(bash "$check" --check-file "$file"); then
    echo "FAIL: damaged $(basename "$file") judged well-formed: $verdict"
    failures=$((failures + 1))
  fi
done
if [ $failures -ne 0 ]; then
  echo "$failures judgement(s) wrong"
  exit 1
fi
echo "every well-formed file passed and every damaged one was caught"
