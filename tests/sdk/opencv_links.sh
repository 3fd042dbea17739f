#!/usr/bin/env bash
# Usage: opencv_links.sh <bin dir> <program;program;...> <library> <program;...>
# Checks that of the programs in <bin dir>, exactly the listed ones load
# <library> (the start of its file name), the others not at all. OpenCV's
# image codecs load about 140 shared libraries, some 150 ms at every start
# of a program; its window library brings the GUI toolkit, 30 ms more at
# every start and libraries a headless robot should not need installed.
set -uo pipefail
bin_dir=$1
IFS=';' read -r -a programs <<<"$2"
library=$3
allowed=" ${4//;/ } "
failures=0
for program in "${programs[@]}"; do
  if ! dynamic=$(readelf -d "$bin_dir/$program"); then
    echo "FAIL: cannot read $bin_dir/$program"
    failures=$((failures + 1))
    continue
  fi
  links=no
  grep -q "(NEEDED).*\[$library" <<<"$dynamic" && links=yes
  case "$allowed" in
    *" $program "*) want=yes ;;
    *) want=no ;;
  esac
  if [ "$links" != "$want" ]; then
    echo "FAIL: $program links $library: $links (expected $want)"
    failures=$((failures + 1))
  fi
done
[ "${#programs[@]}" -ge 11 ] || { echo "FAIL: only ${#programs[@]} programs: ${programs[*]}"; failures=$((failures + 1)); }
[ $failures -eq 0 ] && echo "$library is linked by exactly:$allowed"
exit $failures
