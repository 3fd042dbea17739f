#!/usr/bin/env bash
# Usage: drop_in.sh <bin dir> <our library dir> <maker-style library dir> <work dir> <program;program;...>
# Every program must ask the loader for libTqCameraApi.so by that plain name,
# find ours through a RUNPATH (never an RPATH, which LD_LIBRARY_PATH cannot
# override), and load the maker-style copy instead when its folder comes first
# on LD_LIBRARY_PATH. Two programs then run on the copy for real.
set -uo pipefail
bin_dir=$1
our_lib=$(realpath "$2/libTqCameraApi.so")
maker_lib=$(realpath "$3/libTqCameraApi.so")
work_dir=$4
IFS=';' read -r -a programs <<<"$5"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The premise: the copy is maker-style (no SONAME), ours carries the plain name.
if grep -q SONAME <<<"$(readelf -d "$maker_lib")"; then
  fail "the maker-style copy $maker_lib has a SONAME"
fi
our_soname=$(readelf -d "$our_lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$our_soname" = libTqCameraApi.so ] || fail "our library's SONAME is '$our_soname', not libTqCameraApi.so"
[ "${#programs[@]}" -ge 11 ] || fail "only ${#programs[@]} programs to check: ${programs[*]}"

# resolved <env arguments...> <binary>: where the loader resolves
# libTqCameraApi.so for the binary, without running it.
resolved() {
  env "${@:1:$#-1}" LD_TRACE_LOADED_OBJECTS=1 "${@: -1}" </dev/null |
    sed -n 's/^[[:space:]]*libTqCameraApi\.so => \([^ ]*\).*/\1/p'
}

for program in "${programs[@]}"; do
  binary=$bin_dir/$program
  dynamic=$(readelf -d "$binary")
  needed=$(sed -n 's/.*(NEEDED).*\[\(.*TqCameraApi.*\)\]/\1/p' <<<"$dynamic")
  [ "$needed" = libTqCameraApi.so ] || fail "$program needs '$needed' instead of libTqCameraApi.so"
  grep -q '(RPATH)' <<<"$dynamic" && fail "$program carries an RPATH, which LD_LIBRARY_PATH cannot override"
  # Exactly this folder: an empty entry would make the loader search the
  # current directory.
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
  [ "$runpath" = '$ORIGIN/../lib' ] || fail "$program has RUNPATH '$runpath' instead of \$ORIGIN/../lib"

  by_default=$(resolved -u LD_LIBRARY_PATH "$binary")
  [ -n "$by_default" ] && [ "$(realpath "$by_default")" = "$our_lib" ] ||
    fail "$program resolves libTqCameraApi.so to '$by_default' instead of $our_lib"
  swapped=$(resolved LD_LIBRARY_PATH="$(dirname "$maker_lib")" "$binary")
  [ -n "$swapped" ] && [ "$(realpath "$swapped")" = "$maker_lib" ] ||
    fail "$program with LD_LIBRARY_PATH resolves libTqCameraApi.so to '$swapped' instead of $maker_lib"
done

# Two real runs on the copy: the loader's own trace names the file it
# initialised, and the programs work on it.
rm -rf "$work_dir"
mkdir -p "$work_dir"
run_on_copy() {
  local program=$1 input=$2
  (cd "$work_dir" && printf '%b' "$input" |
    timeout 60 env -u VCAM_SCENARIO -u VCAM_CALL_LOG -u DISPLAY QT_QPA_PLATFORM=offscreen \
      LD_LIBRARY_PATH="$(dirname "$maker_lib")" LD_DEBUG=libs LD_DEBUG_OUTPUT="$work_dir/$program.ld" \
      "$bin_dir/$program" >"$work_dir/$program.out" 2>&1)
  local status=$?
  [ $status -eq 0 ] || fail "$program on the copy ended with $status: $(tail -n 5 "$work_dir/$program.out")"
  grep -hq "calling init: $maker_lib\$" "$work_dir/$program.ld".* ||
    fail "$program did not initialise $maker_lib"
  grep -hq "calling init: $our_lib\$" "$work_dir/$program.ld".* && fail "$program also loaded $our_lib"
}
run_on_copy device_log ''
compgen -G "$work_dir/*_camera_log.zip" >/dev/null || fail "device_log on the copy wrote no log archive"
run_on_copy frame_poll 'q\n'
grep -q '^call api version: ' "$work_dir/frame_poll.out" || fail "frame_poll on the copy printed no version line"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all ${#programs[@]} programs name libTqCameraApi.so, find ours through RUNPATH and load the maker-style copy through LD_LIBRARY_PATH"
