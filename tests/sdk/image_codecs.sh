#!/usr/bin/env bash
# Usage: image_codecs.sh <bin dir> <program;program;...>
# The image codecs library loads about 140 shared libraries, some 150 ms at
# every start of a program: only the programs that save images (snapshots,
# the viewer's JPEG stream) may link it.
set -uo pipefail
bin_dir=$1
IFS=';' read -r -a programs <<<"$2"
savers=" frame_poll configured_capture camera_viewer "
failures=0
for program in "${programs[@]}"; do
  if ! dynamic=$(readelf -d "$bin_dir/$program"); then
    echo "FAIL: cannot read $bin_dir/$program"
    failures=$((failures + 1))
    continue
  fi
  links=no
  grep -q '(NEEDED).*\[libopencv_imgcodecs' <<<"$dynamic" && links=yes
  case "$savers" in
    *" $program "*) want=yes ;;
    *) want=no ;;
  esac
  if [ "$links" != "$want" ]; then
    echo "FAIL: $program links the image codecs: $links (expected $want)"
    failures=$((failures + 1))
  fi
done
[ "${#programs[@]}" -ge 11 ] || { echo "FAIL: only ${#programs[@]} programs: ${programs[*]}"; failures=$((failures + 1)); }
[ $failures -eq 0 ] && echo "the image codecs are linked by the programs that save images only"
exit $failures
