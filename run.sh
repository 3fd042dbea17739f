#!/usr/bin/env bash
# Usage: ./run.sh <program> [args]
#        ./run.sh python/samples/<sample>.py [args]
# Installs what is missing, builds, and runs one program (a sample or a tool)
# against the virtual camera, or, with TQ_CAMERA_SDK_DIR=<the maker's SDK
# folder> in the environment, built against the maker's header and library.
# A Python sample runs with Debian's /usr/bin/python3 and the tqcamera package
# of the build (build/python).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
# tools/common is what the tools share, not a program.
programs() {
  ls "$root/samples" "$root/tools" 2>/dev/null | grep -v -e ':$' -e '^$' -e CMakeLists.txt -e '^common$' | sort | tr '\n' ' '
}
if [ $# -lt 1 ]; then
  echo "usage: ./run.sh <program> [args]   or   ./run.sh python/samples/<sample>.py [args]" >&2
  echo "programs: $(programs)" >&2
  exit 2
fi
program=$1
shift
case "$program" in
  *.py)
    script=$(realpath -m "$program")
    if [ ! -f "$script" ]; then
      echo "no such Python sample: $program (samples: $(ls "$root/python/samples" | tr '\n' ' '))" >&2
      exit 2
    fi
    "$root/scripts/install_deps.sh" >&2
    sdk_dir=${TQ_CAMERA_SDK_DIR:+$(realpath -m "$TQ_CAMERA_SDK_DIR")}
    "$root/scripts/configure_build.sh" "$root/build" -DTQ_CAMERA_SDK_DIR="$sdk_dir" >/dev/null
    cmake --build "$root/build" -j"$(nproc)" --target tqcamera >&2
    # Debian's interpreter: the one the package is built for.
    PYTHONPATH="$root/build/python${PYTHONPATH:+:$PYTHONPATH}" exec /usr/bin/python3 "$script" "$@"
    ;;
esac
if [ "$program" = common ] || { [ ! -d "$root/samples/$program" ] && [ ! -d "$root/tools/$program" ]; }; then
  echo "no such program: $program (programs: $(programs))" >&2
  exit 2
fi
"$root/scripts/install_deps.sh" >&2
if [ "$program" = camera_viewer ]; then
  # The page's three.js comes from npm, pinned by its package-lock.json.
  "$root/scripts/prepare_web.sh" >&2
fi
# The environment decides the library every time, so a build once made for
# the maker's SDK goes back to the virtual camera when the variable is unset.
sdk_dir=${TQ_CAMERA_SDK_DIR:+$(realpath -m "$TQ_CAMERA_SDK_DIR")}
"$root/scripts/configure_build.sh" "$root/build" -DTQ_CAMERA_SDK_DIR="$sdk_dir" >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target "$program" >&2
# Files the program writes land in the directory it was started from.
exec "$root/build/bin/$program" "$@"
