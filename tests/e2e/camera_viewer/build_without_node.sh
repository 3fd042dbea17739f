#!/usr/bin/env bash
# A tree without camera_viewer's npm packages, as a clone on a robot or a C++
# user's machine without Node.js has it: configuring says in one line that
# camera_viewer is left out and how to get it, camera_viewer is no target,
# every other program is one, and the build's commands link every other
# program and never copy the page (listed, not run: a real build of
# everything would take minutes).
# Usage: build_without_node.sh <source dir> <scratch dir>
set -euo pipefail
src=$(cd "$1" && pwd) work=$2
rm -rf "$work" && mkdir -p "$work/src"
# The sources without node_modules, build folders or git's own files.
tar -C "$src" --exclude=node_modules --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$work/src"

# The default options, tests included: nothing else may need the viewer.
args=(-S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQ_CAMERA_SDK_DIR=)
args+=(-G Ninja)
if ! cmake "${args[@]}" >"$work/configure.log" 2>&1; then
  echo "FAIL: configuring without node_modules failed:"
  tail -n 30 "$work/configure.log"
  exit 1
fi
failed=0
expected='camera_viewer is left out: its page needs three.js from npm (run scripts/prepare_web.sh, then configure again)'
count=$(grep -c -F "$expected" "$work/configure.log" || true)
[ "$count" = 1 ] || { echo "FAIL: the line about camera_viewer came $count times:"; cat "$work/configure.log"; failed=1; }

targets=$(cmake --build "$work/build" --target help | sed -n 's/^\([A-Za-z0-9_]*\): .*/\1/p')
if grep -qx camera_viewer <<<"$targets"; then
  echo "FAIL: camera_viewer is still a target"
  failed=1
fi
programs=$(ls "$src/samples"; ls "$src/tools" | grep -v -e '^common$' -e '^camera_viewer$')
for program in $programs; do
  [ -d "$src/samples/$program" ] || [ -d "$src/tools/$program" ] || continue
  grep -qx "$program" <<<"$targets" || { echo "FAIL: $program is no target"; failed=1; }
done
# Every command the whole build runs: the other programs are linked, and
# nothing copies the page or links the viewer (the page's copy was what
# stopped the build without npm).
if ! ninja -C "$work/build" -t commands all >"$work/build.log" 2>&1; then
  echo "FAIL: the build's commands cannot be listed:"
  tail -n 30 "$work/build.log"
  failed=1
fi
for program in camera_recorder frame_poll device_log; do
  grep -q -- "-o bin/$program " "$work/build.log" || { echo "FAIL: the build links no $program"; failed=1; }
done
if grep -q -e 'copy_page.cmake' -e '-o bin/camera_viewer ' "$work/build.log"; then
  echo "FAIL: the build still copies the page or links camera_viewer"
  failed=1
fi
[ $failed -eq 0 ] && echo "configured without node_modules: camera_viewer left out, every other program in the build"
exit $failed
