#!/usr/bin/env bash
# Usage: install_tree.sh <build dir> <work dir> <program;program;...>
# `cmake --install` of a whole build installs what README lists: every sample
# and tool, the layout check, the camera library, its header and CMake
# package, camera_viewer's page; the installed programs find the installed
# library through their RUNPATH.
set -uo pipefail
build_dir=$1
prefix=$2/prefix
IFS=';' read -r -a programs <<<"$3"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

rm -rf "$2"
if ! cmake --install "$build_dir" --prefix "$prefix" >"$2.log" 2>&1; then
  echo "FAIL: cmake --install failed: $(tail -n 20 "$2.log")"
  exit 1
fi
for file in lib/libTqCameraApi.so include/TqCameraApi.h lib/cmake/TqCameraApi/TqCameraApiConfig.cmake \
  lib/cmake/TqCameraApi/TqCameraApiConfigVersion.cmake share/camera_viewer/web/index.html \
  bin/camera_layout_check; do
  [ -s "$prefix/$file" ] || fail "not installed: $file"
done
installed_lib=$(realpath "$prefix/lib/libTqCameraApi.so")
for program in "${programs[@]}"; do
  binary=$prefix/bin/$program
  if [ ! -x "$binary" ]; then
    fail "not installed: bin/$program"
    continue
  fi
  runpath=$(readelf -d "$binary" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN/../lib' ] || fail "installed $program has RUNPATH '$runpath' instead of \$ORIGIN/../lib"
  found=$(env -u LD_LIBRARY_PATH LD_TRACE_LOADED_OBJECTS=1 "$binary" |
    sed -n 's/^[[:space:]]*libTqCameraApi\.so => \([^ ]*\).*/\1/p')
  [ -n "$found" ] && [ "$(realpath "$found")" = "$installed_lib" ] ||
    fail "installed $program resolves libTqCameraApi.so to '$found', not the installed library"
done
out=$(env -u LD_LIBRARY_PATH "$prefix/bin/camera_layout_check" 2>&1) ||
  fail "the installed layout check failed: $out"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed ${#programs[@]} programs, the layout check, the library, header, package and page into $prefix"
