#!/usr/bin/env bash
# Usage: sdk_dir.sh <source dir> <maker-style library dir> <work dir> <TQ_SANITIZE value>
# Configures the project with TQ_CAMERA_SDK_DIR as a user with the maker's SDK
# would, building only the layout check:
#   1. a maker-style folder (our library without SONAME, our header without its
#      layout asserts): configures, links the library by name, RUNPATH is the
#      folder's lib/, the check runs on that library;
#   2. the same header with TqFrameData.ext_info moved: the configuration stops
#      and names that field;
#   3. a folder without include/: the configuration stops and names the file.
set -uo pipefail
source_dir=$1
maker_lib_dir=$2
work_dir=$3
sanitize=${4:-}
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

rm -rf "$work_dir"
mkdir -p "$work_dir"

# A maker's header carries none of our asserts: drop the layout-check block
# (from its banner comment to the closing #undef), or our own asserts, not the
# check under test, would catch the moved field.
make_sdk() {
  local dir=$1
  mkdir -p "$dir/include" "$dir/lib"
  cp "$maker_lib_dir/libTqCameraApi.so" "$dir/lib/"
  local banner
  banner=$(grep -n '^ \* Layout checks' "$source_dir/camera/TqCameraApi.h" | cut -d: -f1)
  awk -v from=$((banner - 1)) 'NR >= from && !done { if (/^#undef TQ_STATIC_ASSERT/) done = 1; next } { print }' \
    "$source_dir/camera/TqCameraApi.h" >"$dir/include/TqCameraApi.h"
  if grep -q 'static_assert\|TQ_STATIC_ASSERT' "$dir/include/TqCameraApi.h" ||
    ! grep -q '^#endif /\* TQ_CAMERA_API_H \*/' "$dir/include/TqCameraApi.h"; then
    fail "could not strip the layout asserts from the header copy"
  fi
}

configure() {
  local sdk=$1 build=$2
  env -u CMAKE_CXX_COMPILER_LAUNCHER -u CMAKE_C_COMPILER_LAUNCHER \
    cmake -S "$source_dir" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTQ_CAMERA_SDK_DIR="$sdk" -DTQ_BUILD_TESTS=OFF -DTQ_BUILD_BENCHMARKS=OFF \
    -DTQ_SANITIZE="$sanitize" >"$build.log" 2>&1
}

# 1. The maker-style folder.
sdk=$work_dir/sdk
make_sdk "$sdk"
if ! configure "$sdk" "$work_dir/build"; then
  fail "configuring against the maker-style folder failed: $(tail -n 20 "$work_dir/build.log")"
else
  grep -q 'every record and constant matches' "$work_dir/build.log" ||
    fail "the configuration did not report the layout check"
  cmake --build "$work_dir/build" --target camera_layout_check -j2 >"$work_dir/build_check.log" 2>&1 ||
    fail "building the layout check failed: $(tail -n 20 "$work_dir/build_check.log")"
  check=$work_dir/build/bin/camera_layout_check
  dynamic=$(readelf -d "$check")
  grep -q '(NEEDED).*\[libTqCameraApi\.so\]' <<<"$dynamic" || fail "the check does not need libTqCameraApi.so by name"
  grep -q '(NEEDED).*\[/' <<<"$dynamic" && fail "an absolute path in NEEDED: $(grep NEEDED <<<"$dynamic")"
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
  [ "$runpath" = "$sdk/lib" ] || fail "RUNPATH is '$runpath', not $sdk/lib"
  out=$(env -u LD_LIBRARY_PATH LD_DEBUG=libs "$check" 2>&1)
  grep -q "calling init: $sdk/lib/libTqCameraApi.so\$" <<<"$out" || fail "the check did not load the SDK's library: $out"
  grep -q '^camera library: TqCameraApi' <<<"$out" || fail "the check printed no version line: $out"
  # Only the check is built: an install names what is missing and how to build it.
  if cmake --install "$work_dir/build" --prefix "$work_dir/prefix" >"$work_dir/install.log" 2>&1; then
    fail "cmake --install of a tree with one program built succeeded"
  else
    grep -q 'Not built yet' "$work_dir/install.log" && grep -q 'bin/frame_poll' "$work_dir/install.log" &&
      grep -q "cmake --build $work_dir/build" "$work_dir/install.log" ||
      fail "cmake --install did not say what is missing: $(tail -n 20 "$work_dir/install.log")"
  fi
  # Every program links the same way: by name, from the SDK's lib folder.
  link=$work_dir/build/samples/frame_poll/CMakeFiles/frame_poll.dir/link.txt
  grep -q -- "-lTqCameraApi" "$link" || fail "frame_poll is not linked with -lTqCameraApi: $(cat "$link")"
  grep -q -- "-L$sdk/lib" "$link" || fail "frame_poll's link line does not search $sdk/lib: $(cat "$link")"
  grep -q "libTqCameraApi\.so" "$link" && fail "frame_poll's link line names the library by path: $(cat "$link")"
  grep -q "$source_dir/camera" "$work_dir/build/samples/frame_poll/CMakeFiles/frame_poll_parts.dir/flags.make" &&
    fail "frame_poll still compiles against our header"
fi

# 2. One field moved: ext_info placed before the reserved block at 160.
moved=$work_dir/sdk_moved
make_sdk "$moved"
sed -i -e '/TqFrameExtInfo\* ext_info;/d' \
  -e 's/^\( *\)uint8_t reserved2\[16\];\(.*160.*\)$/\1TqFrameExtInfo* ext_info;\n\1uint8_t reserved2[16];\2/' \
  "$moved/include/TqCameraApi.h"
grep -q 'TqFrameExtInfo\* ext_info;' "$moved/include/TqCameraApi.h" && ! cmp -s "$sdk/include/TqCameraApi.h" "$moved/include/TqCameraApi.h" ||
  fail "could not move ext_info in the header copy"
if configure "$moved" "$work_dir/build_moved"; then
  fail "the configuration accepted a header with TqFrameData.ext_info moved"
else
  grep -q 'TqFrameData.ext_info: the programs expect it at offset 176' "$work_dir/build_moved.log" ||
    fail "the failure does not name TqFrameData.ext_info: $(tail -n 30 "$work_dir/build_moved.log")"
  named=$(grep -c 'the programs expect' "$work_dir/build_moved.log")
  [ "$named" -eq 1 ] || fail "the failure names $named fields, not just the moved one: $(cat "$work_dir/build_moved.log")"
fi

# 3. A folder without the header.
bare=$work_dir/sdk_bare
mkdir -p "$bare/lib"
cp "$maker_lib_dir/libTqCameraApi.so" "$bare/lib/"
if configure "$bare" "$work_dir/build_bare"; then
  fail "the configuration accepted a folder without include/TqCameraApi.h"
else
  grep -q "$bare/include/TqCameraApi.h is missing" "$work_dir/build_bare.log" ||
    fail "the failure does not name the missing header: $(tail -n 20 "$work_dir/build_bare.log")"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "TQ_CAMERA_SDK_DIR: the maker-style folder builds and links by name; a moved field and a missing header stop the configuration"
