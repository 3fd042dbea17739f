#!/usr/bin/env bash
# How much a reader must follow to understand each program.
#
#   scripts/reader_lines.sh          the working tree
#   scripts/reader_lines.sh REV      the tree at a git revision (e.g. main, 6d8a8fa)
#
# Per program: the files and lines of its folder (samples/<program>/), and the
# files and lines a reader must follow: the folder plus every support header it
# includes, directly or through other support files, with that header's .cpp.
# Blank lines count; the camera interface (<TqCameraApi.h>) and system headers
# do not.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

root=$repo
if [ $# -gt 0 ]; then
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  git -C "$repo" archive "$1" samples support | tar -x -C "$root"
fi

# Quoted includes of the given files, one name a line.
includes_of() {
  grep -ho '^#include "[^"]*"' "$@" 2>/dev/null | sed 's/^#include "\(.*\)"/\1/' | sort -u
}

lines_of() {
  cat "$@" | wc -l
}

printf '| %-22s | %13s | %13s | %15s | %15s |\n' program "folder files" "folder lines" "reader files" "reader lines"
printf '|%s|%s|%s|%s|%s|\n' ------------------------ --------------- --------------- ----------------- -----------------
for dir in "$root"/samples/*/; do
  program=$(basename "$dir")
  mapfile -t folder < <(find "$dir" -type f | sort)
  # Support files reached from the folder, followed until nothing new turns up.
  declare -A seen=()
  pending=("${folder[@]}")
  while [ ${#pending[@]} -gt 0 ]; do
    mapfile -t names < <(includes_of "${pending[@]}")
    pending=()
    for name in "${names[@]}"; do
      header=$root/support/$name
      [ -f "$header" ] || continue
      [ -z "${seen[$header]:-}" ] || continue
      seen[$header]=1
      pending+=("$header")
      source=${header%.h}.cpp
      if [ -f "$source" ] && [ -z "${seen[$source]:-}" ]; then
        seen[$source]=1
        pending+=("$source")
      fi
    done
  done
  support_files=("${!seen[@]}")
  folder_lines=$(lines_of "${folder[@]}")
  reader_lines=$folder_lines
  if [ ${#support_files[@]} -gt 0 ]; then
    reader_lines=$((folder_lines + $(lines_of "${support_files[@]}")))
  fi
  printf '| %-22s | %13d | %13d | %15d | %15d |\n' "\`$program\`" "${#folder[@]}" "$folder_lines" \
    "$((${#folder[@]} + ${#support_files[@]}))" "$reader_lines"
  unset seen
done
