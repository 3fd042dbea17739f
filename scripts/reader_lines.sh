#!/usr/bin/env bash
# How much a reader must follow to understand each program.
#
#   scripts/reader_lines.sh                  the working tree
#   scripts/reader_lines.sh REV              the tree at a git revision (e.g. main, 6d8a8fa)
#   scripts/reader_lines.sh --compare REV    REV and the working tree side by side
#   scripts/reader_lines.sh --update FILE    rewrites the generated table in FILE
#   scripts/reader_lines.sh --check FILE     exit 1 when that table is out of date
#
# Per program: the files and lines of its folder (samples/<program>/), and the
# files and lines a reader must follow: the folder plus every support header it
# includes, directly or through other support files, with that header's .cpp.
# Blank lines count; the camera interface (<TqCameraApi.h>) and system headers
# do not.
#
# The generated table in FILE (docs/testing.md) stands between the lines
#   <!-- begin: scripts/reader_lines.sh --compare REV -->
#   <!-- end: scripts/reader_lines.sh -->
# and is what --compare REV prints. --check exits 77 when REV is not in this
# clone (a shallow clone or an exported tree cannot say).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

# Quoted includes of the given files, one name a line.
includes_of() {
  grep -ho '^#include "[^"]*"' "$@" 2>/dev/null | sed 's/^#include "\(.*\)"/\1/' | sort -u
}

lines_of() {
  cat "$@" | wc -l
}

# One line per program of the tree under $1:
#   program folder_files folder_lines reader_files reader_lines
measure() {
  local root=$1
  for dir in "$root"/samples/*/; do
    local program folder_lines reader_lines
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
    echo "$program ${#folder[@]} $folder_lines $((${#folder[@]} + ${#support_files[@]})) $reader_lines"
    unset seen
  done
}

# The tree at git revision $1, unpacked into a temporary folder; prints its path.
unpack_revision() {
  local tree
  tree=$(mktemp -d)
  git -C "$repo" archive "$1" samples support | tar -x -C "$tree"
  echo "$tree"
}

# The table of one tree.
print_table() {
  printf '| %-22s | %13s | %13s | %15s | %15s |\n' program "folder files" "folder lines" "reader files" "reader lines"
  printf '|%s|%s|%s|%s|%s|\n' ------------------------ --------------- --------------- ----------------- -----------------
  while read -r program folder_files folder_lines reader_files reader_lines; do
    printf '| %-22s | %13d | %13d | %15d | %15d |\n' "\`$program\`" "$folder_files" "$folder_lines" \
      "$reader_files" "$reader_lines"
  done
}

# The tree at revision $1 ("before") beside the working tree ("now"); programs
# that exist in only one of them show "-" on the other side.
print_comparison() {
  local before_tree
  before_tree=$(unpack_revision "$1")
  declare -A before=()
  while read -r program folder_files folder_lines reader_files reader_lines; do
    before[$program]="$folder_lines $reader_files $reader_lines"
  done < <(measure "$before_tree")
  rm -rf "$before_tree"
  echo "| program | folder lines, before | now | files to follow, before | now | lines to follow, before | now |"
  echo "|---|---|---|---|---|---|---|"
  while read -r program folder_files folder_lines reader_files reader_lines; do
    local old_folder=- old_files=- old_lines=-
    if [ -n "${before[$program]:-}" ]; then
      read -r old_folder old_files old_lines <<<"${before[$program]}"
    fi
    echo "| \`$program\` | $old_folder | $folder_lines | $old_files | $reader_files | $old_lines | $reader_lines |"
  done < <(measure "$repo")
}

begin_pattern='^<!-- begin: scripts/reader_lines.sh --compare ([^ ]+) -->$'
end_line='<!-- end: scripts/reader_lines.sh -->'

# The revision named in FILE's begin marker.
baseline_of() {
  local marker
  marker=$(grep -E "$begin_pattern" "$1" | head -n 1 || true)
  if [ -z "$marker" ] || ! grep -qxF "$end_line" "$1"; then
    echo "$1 has no generated table (no begin and end markers of scripts/reader_lines.sh)" >&2
    exit 1
  fi
  [[ $marker =~ $begin_pattern ]]
  echo "${BASH_REMATCH[1]}"
}

# FILE with the lines between the markers replaced by standard input.
replace_table() {
  awk -v table="$(cat)" -v end_line="$end_line" '
    /^<!-- begin: scripts\/reader_lines.sh --compare [^ ]+ -->$/ { print; print table; skipping = 1; next }
    $0 == end_line { skipping = 0 }
    !skipping { print }
  ' "$1"
}

case "${1:-}" in
  --compare)
    [ $# -eq 2 ] || { echo "usage: $0 --compare REV" >&2; exit 2; }
    print_comparison "$2"
    ;;
  --update | --check)
    [ $# -eq 2 ] || { echo "usage: $0 $1 FILE" >&2; exit 2; }
    file=$2
    baseline=$(baseline_of "$file")
    if ! git -C "$repo" cat-file -e "$baseline^{commit}" 2>/dev/null; then
      echo "revision $baseline is not in this clone: the table in $file cannot be checked" >&2
      exit 77
    fi
    expected=$(print_comparison "$baseline" | replace_table "$file")
    if [ "$1" = --update ]; then
      printf '%s\n' "$expected" >"$file.tmp" && mv "$file.tmp" "$file"
    elif ! diff -u "$file" <(printf '%s\n' "$expected"); then
      echo "the table in $file is out of date: run scripts/reader_lines.sh --update $file" >&2
      exit 1
    fi
    ;;
  -*)
    echo "usage: $0 [REV | --compare REV | --update FILE | --check FILE]" >&2
    exit 2
    ;;
  *)
    root=$repo
    if [ $# -gt 0 ]; then
      root=$(unpack_revision "$1")
      trap 'rm -rf "$root"' EXIT
    fi
    measure "$root" | print_table
    ;;
esac
