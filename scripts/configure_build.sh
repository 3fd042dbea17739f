#!/usr/bin/env bash
# Usage: scripts/configure_build.sh <build dir> [cmake options...]
# Configures the plain build tree that ./run.sh and ./test.sh share, with
# Ninja (it starts the next compile sooner than make and keeps both cores
# busy). A tree that an earlier version of these scripts made with another
# generator is started afresh, since CMake cannot switch a tree's generator.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
shift
cache=$build_dir/CMakeCache.txt
if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
  echo "$build_dir was made with another generator; configuring it afresh with Ninja" >&2
  rm -rf "$cache" "$build_dir/CMakeFiles"
fi
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
