#!/usr/bin/env bash
# Usage: ./run.sh <program> [args]
# Installs what is missing, builds, and runs one program against the virtual camera.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ]; then
  echo "usage: ./run.sh <program> [args]" >&2
  echo "programs: $(ls "$root/samples" | tr '\n' ' ')" >&2
  exit 2
fi
program=$1
shift
if [ ! -d "$root/samples/$program" ]; then
  echo "no such program: $program (programs: $(ls "$root/samples" | tr '\n' ' '))" >&2
  exit 2
fi
"$root/scripts/install_deps.sh" >&2
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target "$program" >&2
# Files the program writes land in the directory it was started from.
exec "$root/build/bin/$program" "$@"
